#include "client/http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "scripted_server.h"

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
                        /*ipv6=*/true);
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
