#include "client/http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/idle_listener.h"
#include "support/scripted_server.h"

namespace zefra {
namespace {

using namespace std::chrono_literals;
using testing::RecordedRequest;
using testing::Reply;
using testing::ScriptedServer;

constexpr auto kShort = 200ms;

std::string outcome(const Result<HttpResponse>& r) {
  if (!r) return "error: " + r.error().full_text();
  return std::to_string(r->status) + " " + r->body;
}

TEST(StatusWithReason, StandardPhrasesAndUnknownCodes) {
  const std::vector<std::pair<int, std::string>> cases = {
      {200, "200 OK"},
      {204, "204 No Content"},
      {308, "308 Permanent Redirect"},
      {401, "401 Unauthorized"},
      {403, "403 Forbidden"},
      {404, "404 Not Found"},
      // Registered phrases the HTTP library has no name for.
      {418, "418 I'm a teapot"},
      {425, "425 Too Early"},
      {451, "451 Unavailable For Legal Reasons"},
      {500, "500 Internal Server Error"},
      {502, "502 Bad Gateway"},
      {511, "511 Network Authentication Required"},
      {299, "299 <unknown status code>"},
      {444, "444 <unknown status code>"},
      {499, "499 <unknown status code>"},
      {599, "599 <unknown status code>"},
      {999, "999 <unknown status code>"},
  };
  for (const auto& [status, text] : cases) {
    EXPECT_EQ(status_with_reason(status), text) << status;
  }
}

// Malformed URLs fail before any connection is attempted, with a text that says what to fix
// and never repeats the URL (it may hold credentials).
TEST(HttpRequest, RefusesUrlsItCannotSend) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://127.0.0.1:1/healthz",
       "https is not supported for the loopback local API: use an http:// base URL"},
      {"HTTPS://127.0.0.1:1/healthz",
       "https is not supported for the loopback local API: use an http:// base URL"},
      {"127.0.0.1:8081/healthz", "invalid URL: expected http://host[:port][/path]"},
      {"", "invalid URL: expected http://host[:port][/path]"},
      {"ftp://127.0.0.1/x", "unsupported URL scheme: use an http:// base URL"},
      {"http:///healthz", "invalid URL: missing host"},
      {"http://:8081/healthz", "invalid URL: missing host"},
      {"http://127.0.0.1:/healthz", "invalid URL: empty port"},
      {"http://127.0.0.1:80a/healthz", "invalid URL: bad port"},
      {"http://127.0.0.1:0/healthz", "invalid URL: bad port"},
      {"http://127.0.0.1:65536/healthz", "invalid URL: bad port"},
      {"http://127.0.0.1:99999999999999999999/x", "invalid URL: bad port"},
      {"http://[::1/healthz", "invalid URL: unterminated IPv6 address"},
      {"http://[::1]x/healthz", "invalid URL: unexpected text after the IPv6 address"},
      {"http://[nothing]/healthz", "invalid URL: bad IPv6 address"},
      {"http://admin:hunter2@127.0.0.1/x", "invalid URL: user information is not supported"},
      {"http://127.0.0.1/a b", "invalid URL: it contains a space or control character"},
      {"http://127.0.0.1/a\r\nX-Forged: 1",
       "invalid URL: it contains a space or control character"},
      {"http://127.0.0.1/#frag/healthz", "invalid URL: a fragment ('#') cannot be sent"},
  };
  for (const auto& [url, message] : cases) {
    EXPECT_EQ(outcome(http_request("GET", url, {}, nullptr, kShort)), "error: " + message) << url;
  }
}

// A base URL is a URL that a path can be appended to: a query may be sent by http_request, but
// never as part of a base.
TEST(CheckBaseUrl, RefusesWhatAnAppendedPathWouldLandIn) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://127.0.0.1:8081", "ok"},
      {"http://127.0.0.1:8081/zefra", "ok"},
      {"http://[::1]:8081", "ok"},
      {"http://localhost", "ok"},
      {"http://127.0.0.1:8081/?x=1", "invalid URL: a query ('?') cannot be part of the base URL"},
      {"http://127.0.0.1:8081?x=1", "invalid URL: a query ('?') cannot be part of the base URL"},
      {"http://127.0.0.1:8081/#x", "invalid URL: a fragment ('#') cannot be sent"},
      {"http://me@127.0.0.1:8081", "invalid URL: user information is not supported"},
      {"https://127.0.0.1:8081",
       "https is not supported for the loopback local API: use an http:// base URL"},
      {"127.0.0.1:8081", "invalid URL: expected http://host[:port][/path]"},
  };
  for (const auto& [base, expected] : cases) {
    const auto r = check_base_url(base);
    EXPECT_EQ(r ? "ok" : r.error().full_text(), expected) << base;
  }
}

const std::string kUseLoopback = "use a base URL on 127.0.0.0/8 or ::1";

// Requests go to 127.0.0.0/8 and ::1 only, the IPv4 ones also in their IPv6 form; nothing
// else counts, not even what reaches this machine some other way (0.0.0.0, its own
// interfaces' addresses).
TEST(IsLoopbackAddress, OnlyTheLoopbackNetworks) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"127.0.0.1", true},
      {"127.0.0.2", true},
      {"127.0.0.0", true},
      {"127.255.255.255", true},
      {"127.1.2.3", true},
      {"::1", true},
      {"0:0:0:0:0:0:0:1", true},
      {"::ffff:127.0.0.1", true},
      {"::FFFF:7f00:2", true},
      {"::ffff:127.255.255.255", true},
      {"126.255.255.255", false},
      {"128.0.0.1", false},
      {"0.0.0.0", false},
      {"192.0.2.2", false},
      {"10.0.0.1", false},
      {"169.254.0.1", false},
      {"255.255.255.255", false},
      {"::", false},
      {"::2", false},
      {"::ffff:192.0.2.2", false},
      {"::ffff:0.0.0.0", false},
      // The deprecated IPv4-compatible form and NAT64 are other hosts' addresses.
      {"::127.0.0.1", false},
      {"64:ff9b::7f00:1", false},
      {"fe80::1", false},
      {"fd00::2", false},
      {"2001:db8::1", false},
      // Not addresses: names and URL spellings are resolved or parsed elsewhere.
      {"localhost", false},
      {"127.1", false},
      {"[::1]", false},
      {"127.0.0.1:80", false},
      {"", false},
  };
  for (const auto& [address, loopback] : cases) {
    EXPECT_EQ(is_loopback_address(address), loopback) << address;
  }
}

// A host passes only when everything it stands for is loopback; the refusal names the host
// and, for a name, the address that is not, and is marked so that nobody waits it out.
TEST(CheckLoopback, EveryAddressOfTheHostMustBeLoopback) {
  struct Case {
    std::string host;
    std::vector<std::string> addresses;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", {"127.0.0.1"}, "ok"},
      {"127.0.0.2", {"127.0.0.2"}, "ok"},
      {"::1", {"::1"}, "ok"},
      {"::ffff:127.0.0.1", {"::ffff:127.0.0.1"}, "ok"},
      {"localhost", {"127.0.0.1", "::1"}, "ok"},
      {"localhost", {"::ffff:127.0.0.1"}, "ok"},
      {"127.1", {"127.0.0.1"}, "ok"},
      {"192.0.2.2", {"192.0.2.2"}, "host 192.0.2.2 is not a loopback address: " + kUseLoopback},
      {"0.0.0.0", {"0.0.0.0"}, "host 0.0.0.0 is not a loopback address: " + kUseLoopback},
      {"fd00::2", {"fd00::2"}, "host fd00::2 is not a loopback address: " + kUseLoopback},
      {"::ffff:192.0.2.2", {"::ffff:192.0.2.2"},
       "host ::ffff:192.0.2.2 is not a loopback address: " + kUseLoopback},
      {"device.lan", {"192.0.2.7"},
       "host device.lan resolves to 192.0.2.7, not a loopback address: " + kUseLoopback},
      // One address elsewhere is enough: the connection could go to any of them.
      {"mixed.lan", {"127.0.0.1", "192.0.2.7", "::1"},
       "host mixed.lan resolves to 192.0.2.7, not a loopback address: " + kUseLoopback},
      {"mixed6.lan", {"::1", "2001:db8::5"},
       "host mixed6.lan resolves to 2001:db8::5, not a loopback address: " + kUseLoopback},
      // A short form the resolver reads as an address.
      {"10.1", {"10.0.0.1"},
       "host 10.1 resolves to 10.0.0.1, not a loopback address: " + kUseLoopback},
      {"nothing.lan", {}, "host nothing.lan resolves to no address: " + kUseLoopback},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    const auto r = check_loopback(c.host, c.addresses);
    EXPECT_EQ(r ? "ok" : r.error().full_text(), c.outcome);
    if (!r) {
      EXPECT_TRUE(r.error().is_not_loopback());
      EXPECT_FALSE(r.error().is_unavailable());
    }
  }
}

// Loopback in its other spellings is reached like 127.0.0.1: another address of 127/8, a
// name, the IPv4-mapped form, a short form only the resolver reads.
TEST(HttpRequest, ReachesLoopbackInEverySpelling) {
  ScriptedServer first([](const RecordedRequest&) { return testing::respond(200, "ok"); });
  ScriptedServer second([](const RecordedRequest&) { return testing::respond(200, "two"); },
                        "127.0.0.2");
  ASSERT_TRUE(first.listening());
  ASSERT_TRUE(second.listening()) << "127.0.0.2 cannot be listened on here";
  const std::string port = std::to_string(first.port());
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://localhost:" + port + "/x", "200 ok"},
      {"http://[::ffff:127.0.0.1]:" + port + "/x", "200 ok"},
      {"http://127.1:" + port + "/x", "200 ok"},
      {second.url() + "/x", "200 two"},
  };
  for (const auto& [url, expected] : cases) {
    EXPECT_EQ(outcome(http_request("GET", url, {}, nullptr, 2s)), expected) << url;
  }
  EXPECT_EQ(first.requests().size(), 3u);
  ASSERT_EQ(second.requests().size(), 1u);
  EXPECT_EQ(second.requests()[0].request_line, "GET /x HTTP/1.1");
}

// A host that is not loopback gets no connection at all, not even to say nothing: a listener
// on one of this machine's own addresses is never connected to (its probe does arrive, so it
// would have counted one), whatever the request would have carried.
TEST(HttpRequest, ConnectsToNothingButLoopback) {
  const std::vector<std::string> addresses = testing::non_loopback_local_addresses();
  if (addresses.empty()) GTEST_SKIP() << "this machine has no address but loopback";
  const HeaderList headers = {{"x-zefra-setup-token", "tok-secret"}};
  const std::string body = R"({"accessKey":"ak-secret"})";
  std::size_t tried = 0;
  for (const auto& address : addresses) {
    SCOPED_TRACE(address);
    testing::IdleListener listener(address);
    if (!listener.listening()) continue;  // an address the kernel will not bind yet
    ++tried;
    std::vector<std::pair<std::string, std::string>> cases = {
        {listener.url() + "/api/v1/cloud/config", address}};
    if (address.find(':') == std::string::npos) {
      cases.push_back({"http://[::ffff:" + address + "]:" + std::to_string(listener.port()) + "/",
                       "::ffff:" + address});
    }
    for (const auto& [url, host] : cases) {
      const auto r = http_request("PUT", url, headers, &body, 2s);
      EXPECT_EQ(outcome(r), "error: host " + host + " is not a loopback address: " + kUseLoopback);
      EXPECT_TRUE(!r && r.error().is_not_loopback());
    }
    EXPECT_EQ(listener.connections_before_probe(), std::optional<int>(0));
  }
  EXPECT_GT(tried, 0u) << "no address of this machine could be listened on";
}

// What reaches the wire: the request line keeps the URL's path and query, Host names the
// authority, the given headers follow in order, and only a body brings a content-length.
TEST(HttpRequest, SendsExactlyTheRequestItWasGiven) {
  ScriptedServer server([](const RecordedRequest&) { return testing::respond(200, "ok"); });
  ASSERT_TRUE(server.listening());
  const std::string port = std::to_string(server.port());
  const std::string body = R"({"a":1})";
  const std::string empty;

  struct Case {
    std::string method;
    std::string url;
    HeaderList headers;
    const std::string* body;
    std::string raw;
  };
  const std::vector<Case> cases = {
      {"GET",
       server.url() + "/healthz",
       {},
       nullptr,
       "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n"},
      {"GET", server.url(), {}, nullptr, "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n"},
      {"GET",
       server.url() + "?a=1&b=%20",
       {},
       nullptr,
       "GET /?a=1&b=%20 HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n"},
      {"GET",
       "http://localhost:" + port + "/prefix/api/v1/x?y=z",
       {},
       nullptr,
       "GET /prefix/api/v1/x?y=z HTTP/1.1\r\nHost: localhost:" + port + "\r\n\r\n"},
      {"PUT",
       server.url() + "/p",
       {{"zz-last", "1"}, {"content-type", "application/json"}, {"a-first", "2\t3 é"}},
       &body,
       "PUT /p HTTP/1.1\r\nHost: 127.0.0.1:" + port +
           "\r\nzz-last: 1\r\ncontent-type: application/json\r\na-first: 2\t3 é\r\n"
           "Content-Length: 7\r\n\r\n" +
           body},
      {"POST",
       server.url() + "/empty",
       {},
       &empty,
       "POST /empty HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nContent-Length: 0\r\n\r\n"},
  };
  for (const auto& c : cases) {
    const std::size_t before = server.requests().size();
    EXPECT_EQ(outcome(http_request(c.method, c.url, c.headers, c.body, kShort)), "200 ok") << c.url;
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), before + 1) << c.url;
    EXPECT_EQ(requests.back().raw, c.raw) << c.url;
  }
}

TEST(HttpRequest, ReachesAnIpv6Literal) {
  ScriptedServer server([](const RecordedRequest&) { return testing::respond(200, "six"); },
                        "::1");
  if (!server.listening()) GTEST_SKIP() << "no IPv6 loopback here";
  EXPECT_EQ(outcome(http_request("GET", server.url() + "/x", {}, nullptr, kShort)), "200 six");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].raw,
            "GET /x HTTP/1.1\r\nHost: [::1]:" + std::to_string(server.port()) + "\r\n\r\n");
}

// A header that would split the request line-wise is refused before anything is sent.
TEST(HttpRequest, RefusesHeadersThatWouldForgeLines) {
  ScriptedServer server([](const RecordedRequest&) { return testing::respond(200, ""); });
  ASSERT_TRUE(server.listening());
  const std::vector<std::pair<HeaderList, std::string>> cases = {
      {{{"x-token", "a\r\nx-forged: 1"}}, "invalid header value"},
      {{{"x-token", std::string("a\0b", 3)}}, "invalid header value"},
      {{{"x-token", "a\x7f"}}, "invalid header value"},
      {{{"bad name", "v"}}, "invalid header name"},
      {{{"x-a\r\nx-b", "v"}}, "invalid header name"},
      {{{"", "v"}}, "invalid header name"},
  };
  for (const auto& [headers, message] : cases) {
    EXPECT_EQ(outcome(http_request("GET", server.url() + "/", headers, nullptr, kShort)),
              "error: " + message);
  }
  EXPECT_TRUE(server.requests().empty());
}

// The status and the body's bytes come back untouched, whatever the status and framing.
TEST(HttpRequest, ReturnsStatusAndBodyBytes) {
  const std::string binary("\xff\x00\xfe{", 4);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope", "404 nope"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n" + binary, "200 " + binary},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
       "200 abcde"},
      // No length at all: the body runs to the end of the connection.
      {"HTTP/1.1 503 Service Unavailable\r\n\r\nuntil close", "503 until close"},
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok",
       "201 ok"},
      {"HTTP/1.1 299 Whatever\r\nContent-Length: 0\r\n\r\n", "299 "},
  };
  for (const auto& [raw, expected] : cases) {
    ScriptedServer server([&answer = raw](const RecordedRequest&) {
      return Reply{Reply::Kind::respond, answer};
    });
    ASSERT_TRUE(server.listening());
    EXPECT_EQ(outcome(http_request("GET", server.url() + "/", {}, nullptr, kShort)), expected)
        << raw;
  }
}

// Transport failures are errors carrying the network layer's own words.
TEST(HttpRequest, TransportFailuresAreErrors) {
  struct Case {
    std::string name;
    Reply reply;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"closes without answering", testing::close_without_answer(), "end of stream"},
      {"never answers", testing::hang(), "The socket was closed due to a timeout"},
      // Each byte arrives well within the limit; the limit covers the whole exchange.
      {"trickles a body forever",
       testing::trickle("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n"),
       "The socket was closed due to a timeout"},
      {"cuts the body short",
       {Reply::Kind::respond, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"},
       "partial message"},
      {"answers with something else",
       {Reply::Kind::respond, "SSH-2.0-OpenSSH\r\n\r\n"},
       "bad version"},
      {"announces a huge body",
       {Reply::Kind::respond, "HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\n\r\n"},
       "body limit exceeded"},
  };
  for (const auto& c : cases) {
    ScriptedServer server([&c](const RecordedRequest&) { return c.reply; });
    ASSERT_TRUE(server.listening());
    EXPECT_EQ(outcome(http_request("GET", server.url() + "/", {}, nullptr, kShort)),
              "error: " + c.message)
        << c.name;
  }
}

TEST(HttpRequest, RefusedConnectionIsAnError) {
  testing::RefusingPort port;
  EXPECT_EQ(outcome(http_request("GET", port.url() + "/healthz", {}, nullptr, kShort)),
            "error: Connection refused");
}

}  // namespace
}  // namespace zefra
