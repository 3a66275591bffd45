// The only translation unit that sees Beast: one request per connection on a private
// io_context, so a command pays for nothing it does not use (no TLS, no proxy lookup).
#include "client/http.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/verb.hpp>
#include <boost/beast/http/write.hpp>
#include <fmt/format.h>
#include <cstdint>
#include <exception>
#include <optional>
#include <string_view>
#include <vector>

#include "util/text.h"

namespace zefra {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// A response larger than these is refused rather than held in memory.
constexpr std::uint64_t kMaxResponseBodyBytes = std::uint64_t{64} << 20;
// 64 shifted by 10 is 64 KiB for the headers, and by 20 is 64 MiB for the body above. Past either
// limit the parser ends the read with an error, which run() returns.
constexpr std::uint32_t kMaxResponseHeaderBytes = std::uint32_t{64} << 10;

struct Target {
  std::string host;  // as the resolver wants it: no brackets around IPv6
  std::string port = "80";
  std::string host_header;  // as the Host header wants it
  std::string path = "/";   // path and query sent on the request line
};

bool is_control_or_space(char c) {
  // Where char is signed, a byte from 0x80 up would be negative and count as a control character
  // without this cast.
  const auto b = static_cast<unsigned char>(c);
  return b <= 0x20 || b == 0x7F;
}

// http://host[:port][/path][?query]; host is a name, an IPv4 address or [IPv6]. The URL is
// never echoed back in an error, since a user may have put credentials into it.
Result<Target> parse_url(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) {
    return Error("invalid URL: expected http://host[:port][/path]");
  }
  const std::string scheme = ascii_lower(url.substr(0, scheme_end));
  if (scheme == "https") {
    return Error("https is not supported for the loopback local API: use an http:// base URL");
  }
  if (scheme != "http") {
    return Error("unsupported URL scheme: use an http:// base URL");
  }
  // The whole URL is scanned, because its path goes onto the request line unchanged, where a space
  // or line break would end the target early.
  for (char c : url) {
    if (is_control_or_space(c))
      return Error("invalid URL: it contains a space or control character");
  }
  if (url.find('#') != std::string_view::npos) {
    return Error("invalid URL: a fragment ('#') cannot be sent");
  }

  const std::string_view rest = url.substr(scheme_end + 3);
  // A query may follow the host directly, so '?' ends the authority as '/' does. With neither,
  // npos makes the substr below take all that is left.
  const auto authority_end = rest.find_first_of("/?");
  const std::string_view authority = rest.substr(0, authority_end);
  Target target;
  if (authority_end != std::string_view::npos) {
    const std::string_view path = rest.substr(authority_end);
    target.path = path.front() == '?' ? "/" + std::string(path) : std::string(path);
  }
  // Just the authority is searched, so an '@' in the path or query is accepted.
  if (authority.find('@') != std::string_view::npos) {
    return Error("invalid URL: user information is not supported");
  }

  std::string_view host;
  std::string_view port_text;
  bool bracketed = false;
  // Brackets are handled first, since the colons inside an IPv6 address would otherwise be taken
  // for the port separator.
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return Error("invalid URL: unterminated IPv6 address");
    host = authority.substr(1, close - 1);
    bracketed = true;
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return Error("invalid URL: unexpected text after the IPv6 address");
      port_text = after.substr(1);
      if (port_text.empty()) return Error("invalid URL: empty port");
    }
  } else {
    // The first colon splits host from port, so an IPv6 address without brackets is not accepted:
    // "::1" leaves an empty host and ends in "missing host".
    const auto colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      port_text = authority.substr(colon + 1);
      if (port_text.empty()) return Error("invalid URL: empty port");
    }
  }
  if (host.empty()) return Error("invalid URL: missing host");

  if (bracketed) {
    // The parse is a syntax check alone; the error_code overload reports bad text without
    // throwing.
    boost::system::error_code ec;
    const auto address = asio::ip::make_address_v6(std::string(host), ec);
    if (ec) return Error("invalid URL: bad IPv6 address");
    (void)address;
  }
  // Empty here means that no port was given, as a colon with nothing after it has already been
  // refused; the default "80" then stays.
  if (!port_text.empty()) {
    unsigned long port = 0;
    for (char c : port_text) {
      // The range test runs before the multiplication, so port can't exceed 655359 however many
      // digits follow. "99999" leaves the loop as 99999 and is caught by the test after it.
      if (c < '0' || c > '9' || port > 65535) return Error("invalid URL: bad port");
      port = port * 10 + static_cast<unsigned long>(c - '0');
    }
    if (port == 0 || port > 65535) return Error("invalid URL: bad port");
    // Written back from the number, so leading zeros are gone: "0080" becomes "80" and counts as
    // the default port below.
    target.port = std::to_string(port);
  }

  target.host = std::string(host);
  target.host_header = bracketed ? "[" + target.host + "]" : target.host;
  // The default port is left out of the Host header: port 8081 gives "localhost:8081", port 80
  // plain "localhost".
  if (target.port != "80") target.host_header += ":" + target.port;
  return target;
}

// The characters HTTP allows in a field name. Explicit ranges keep the answer independent of the
// locale.
bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_safe_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!is_token_char(c)) return false;
  }
  return true;
}

// One request and its response, driven by callbacks on one io_context. A single deadline
// covers name resolution, connecting, writing and reading.
class Exchange {
 public:
  // The deadline is a fixed point in time, so a slow step leaves less for the next one instead of
  // starting a fresh timeout.
  Exchange(Target target, http::request<http::string_body> request,
           std::chrono::milliseconds timeout)
      : target_(std::move(target)),
        request_(std::move(request)),
        deadline_(std::chrono::steady_clock::now() + timeout) {}

  // Starts the first step, then blocks in ioc_.run() while each handler starts the next. The loop
  // ends when no operation is pending, and by then a refusal, an error or the answer is stored.
  // Meant for one call per object, since the request, the deadline and the results are members.
  Result<HttpResponse> run() {
    boost::system::error_code ec;
    // An error here is no failure: it means the host is a name and has to be resolved.
    const auto address = asio::ip::make_address(target_.host, ec);
    if (!ec) {
      // Literal addresses skip the resolver and its helper thread.
      ZEFRA_TRY(check_loopback(target_.host, {address.to_string()}));
      // parse_url has limited the port to 1 to 65535, so stoul can't throw and the cast loses
      // nothing.
      const auto port = static_cast<unsigned short>(std::stoul(target_.port));
      // The single address is wrapped as a resolver result so that both paths go through the same
      // connect().
      connect(tcp::resolver::results_type::create(tcp::endpoint(address, port), target_.host,
                                                  target_.port));
    } else {
      resolve();
    }
    ioc_.run();
    // The refusal is returned as it is, not rebuilt from its text, so callers can still tell it by
    // is_not_loopback().
    if (refusal_) return std::move(*refusal_);
    if (error_) return Error(error_->message());
    return HttpResponse{status_, std::move(body_)};
  }

 private:
  void fail(const boost::system::error_code& ec) {
    // The first error is kept as the cause; one that follows from closing the socket would hide
    // it.
    if (!error_) error_ = ec;
    boost::system::error_code ignored;
    stream_.socket().close(ignored);
  }

  void resolve() {
    // The stream's expiry doesn't cover the resolver, so a timer with the same deadline runs
    // beside it.
    resolve_timer_.expires_at(deadline_);
    resolve_timer_.async_wait([this](const boost::system::error_code& ec) {
      if (ec) return;  // resolution finished first
      // Set before the cancel, so the resolver's handler can report a timeout instead of a
      // cancelled operation.
      resolve_timed_out_ = true;
      resolver_.cancel();
    });
    resolver_.async_resolve(
        target_.host, target_.port,
        [this](const boost::system::error_code& ec, tcp::resolver::results_type results) {
          // A timer left pending would keep ioc_.run() blocked until the deadline, even after the
          // answer has arrived.
          resolve_timer_.cancel();
          if (resolve_timed_out_) return fail(beast::error::timeout);
          if (ec) return fail(ec);
          // The addresses checked are the ones connected to: a name is resolved once.
          std::vector<std::string> addresses;
          for (const auto& entry : results) {
            addresses.push_back(entry.endpoint().address().to_string());
          }
          if (auto loopback = check_loopback(target_.host, addresses); !loopback) {
            // Returning without starting another operation leaves the io_context out of work, so
            // run() returns with the refusal.
            refusal_ = std::move(loopback).error();
            return;
          }
          connect(std::move(results));
        });
  }

  void connect(tcp::resolver::results_type endpoints) {
    // Set once for connecting, writing and reading. When it passes, the pending operation fails
    // with Beast's timeout error and reaches fail().
    stream_.expires_at(deadline_);
    stream_.async_connect(endpoints,
                          [this](const boost::system::error_code& ec, const tcp::endpoint&) {
                            if (ec) return fail(ec);
                            write();
                          });
  }

  void write() {
    http::async_write(stream_, request_, [this](const boost::system::error_code& ec, std::size_t) {
      if (ec) return fail(ec);
      read();
    });
  }

  void read() {
    // A parser takes a single message, so each pass builds a new one. buffer_ is kept, as it may
    // already hold the start of the next message.
    parser_.emplace();
    parser_->body_limit(kMaxResponseBodyBytes);
    parser_->header_limit(kMaxResponseHeaderBytes);
    http::async_read(stream_, buffer_, *parser_,
                     [this](const boost::system::error_code& ec, std::size_t) {
                       if (ec) return fail(ec);
                       // The number as received, also for a code that Beast has no name for. 101
                       // counts as final below, since no further HTTP answer has to follow it.
                       const int status = parser_->get().result_int();
                       // An interim answer (100 Continue and the like) precedes the real one.
                       if (status >= 100 && status < 200 && status != 101) return read();
                       status_ = status;
                       body_ = std::move(parser_->get().body());
                       // The answer is complete at this point, so an error while closing must not
                       // turn it into a failure.
                       boost::system::error_code ignored;
                       stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
                       stream_.socket().close(ignored);
                     });
  }

  Target target_;
  http::request<http::string_body> request_;
  std::chrono::steady_clock::time_point deadline_;
  // Declared before the resolver, timer and stream, which are built on it and must be destroyed
  // before it. One thread runs it, so the handlers share the members without locks.
  asio::io_context ioc_{1};
  tcp::resolver resolver_{ioc_};
  asio::steady_timer resolve_timer_{ioc_};
  bool resolve_timed_out_ = false;
  beast::tcp_stream stream_{ioc_};
  beast::flat_buffer buffer_;
  std::optional<http::response_parser<http::string_body>> parser_;
  std::optional<boost::system::error_code> error_;
  std::optional<Error> refusal_;  // the host resolved to an address that is not loopback
  int status_ = 0;
  std::string body_;
};

// Checks the URL, method and headers before an Exchange exists, so bad input fails without a
// connection. A null body sends no Content-Length, while an empty string sends a length of 0.
Result<HttpResponse> do_request(const std::string& method, const std::string& url,
                                const HeaderList& headers, const std::string* body,
                                std::chrono::milliseconds timeout) {
  ZEFRA_TRY_ASSIGN(Target target, parse_url(url));

  // The match is case-sensitive: "GET" is known, "get" is not.
  const http::verb verb = http::string_to_verb(method);
  if (verb == http::verb::unknown) return Error("unsupported HTTP method");

  http::request<http::string_body> request;
  request.method(verb);
  request.target(target.path);
  // Beast writes HTTP/1.1 as the number 11.
  request.version(11);
  request.set(http::field::host, target.host_header);
  for (const auto& [name, value] : headers) {
    if (!is_safe_header_name(name)) return Error("invalid header name");
    if (!is_valid_header_value(value)) return Error("invalid header value");
    // insert adds a field where set would replace it, so a name listed twice is sent twice.
    request.insert(name, value);
  }
  if (body != nullptr) {
    request.body() = *body;
    request.content_length(body->size());
  }

  Exchange exchange(std::move(target), std::move(request), timeout);
  return exchange.run();
}

}  // namespace

Result<HttpResponse> http_request(const std::string& method, const std::string& url,
                                  const HeaderList& headers, const std::string* body,
                                  std::chrono::milliseconds timeout) {
  // Turns exceptions from Asio, Beast or a failed allocation into an Error, so callers have the
  // Result alone to look at.
  try {
    return do_request(method, url, headers, body, timeout);
  } catch (const std::exception& e) {
    return Error(e.what());
  } catch (...) {
    return Error("unexpected failure in the HTTP client");
  }
}

Result<void> check_base_url(std::string_view base_url) {
  ZEFRA_TRY_ASSIGN(const Target target, parse_url(base_url));
  // parse_url keeps the query in path, so this finds one also when the URL has no path of its own.
  if (target.path.find('?') != std::string::npos) {
    return Error("invalid URL: a query ('?') cannot be part of the base URL");
  }
  return {};
}

bool is_loopback_address(std::string_view address) {
  boost::system::error_code ec;
  const auto parsed = asio::ip::make_address(std::string(address), ec);
  if (ec) return false;
  if (parsed.is_v4()) return parsed.to_v4().is_loopback();
  const auto v6 = parsed.to_v6();
  // The IPv6 test knows ::1 alone, so a mapped address is unwrapped and judged by the IPv4 rule.
  if (v6.is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).is_loopback();
  }
  return v6.is_loopback();
}

Result<void> check_loopback(std::string_view host, const std::vector<std::string>& addresses) {
  constexpr std::string_view kWhatToDo = "use a base URL on 127.0.0.0/8 or ::1";
  boost::system::error_code ec;
  (void)asio::ip::make_address(std::string(host), ec);
  // Affects the wording only: for an address, "resolves to" would repeat the host.
  const bool literal = !ec;
  // Without this an empty list would pass the loop below with nothing checked.
  if (addresses.empty()) {
    return Error::not_loopback(
        Error(fmt::format("host {} resolves to no address: {}", host, kWhatToDo)));
  }
  for (const auto& address : addresses) {
    if (is_loopback_address(address)) continue;
    if (literal) {
      return Error::not_loopback(
          Error(fmt::format("host {} is not a loopback address: {}", host, kWhatToDo)));
    }
    return Error::not_loopback(Error(fmt::format(
        "host {} resolves to {}, not a loopback address: {}", host, address, kWhatToDo)));
  }
  return {};
}

bool is_valid_header_value(std::string_view value) {
  for (char c : value) {
    // Unsigned, so that bytes from 0x80 up, as in UTF-8 text, are accepted.
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t') || b == 0x7F) return false;
  }
  return true;
}

std::string status_with_reason(int status) {
  std::string_view reason = "<unknown status code>";
  // Codes with a well-known phrase that Beast's table lacks.
  if (status == 418) return "418 I'm a teapot";
  if (status == 425) return "425 Too Early";
  // Beast also names a few codes that no standard defines (444, 499, 599); those stay
  // unknown, like every other code without a registered phrase.
  if (status >= 100 && status <= 999 && status != 444 && status != 499 && status != 599) {
    // Beast answers a code it doesn't know with a marker text, which is replaced by this program's
    // own: 404 gives "404 Not Found", 299 gives "299 <unknown status code>".
    const auto phrase = http::obsolete_reason(static_cast<http::status>(status));
    if (phrase != "<unknown-status>") reason = std::string_view(phrase.data(), phrase.size());
  }
  return std::to_string(status) + " " + std::string(reason);
}

}  // namespace zefra
