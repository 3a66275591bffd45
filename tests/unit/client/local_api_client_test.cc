/*
 * Exercises a local HTTP API client from picking its setup token to the exact bytes of its
 * requests and the wording of its failures. Most tests walk a table of named cases and compare
 * strings, many of them made by outcome() from a Result, so a changed message breaks a test as
 * surely as a changed decision. Token choice, write headers and status mapping are called
 * directly. The operations run against a ScriptedServer, whose handler picks the reply and whose
 * recorded requests are compared afterwards, or against a port that refuses connections. The
 * server has to exist before the client, because its port is part of the base URL. Tests of
 * waiting hand the client a FakeClock and read back the sleeps it recorded.
 */
#include "client/local_api_client.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/scripted_server.h"
#include "support/temp_dir.h"
#include "support/fake_clock.h"

namespace zefra {
namespace {

using namespace std::chrono_literals;
using testing::RecordedRequest;
using testing::Reply;
using testing::ScriptedServer;

// Expected tail of the mapped 401 and 403 messages. It begins with a line break, so the hint
// stands on its own line below the service's text. The cases for progress() expect their 403
// message without it.
const std::string kHint =
    "\nIf status reports setup_token_required, pass --setup-token / --setup-token-file or set "
    "ZEFRA_FERROX_SETUP_TOKEN.";
// Serves both as the whole answer to the progress poll and as the nested object inside the status
// and start answers, so one change here reaches each of them.
const std::string kProgressOk =
    R"({"state":"running","step":"llm","detail":"pulling","updated_at_unix":7})";

// Drops the value of a success and keeps the full text of a failure, which is the message followed
// by its cause after ": ". Tests that need the value, or need to tell message and cause apart,
// look at the Result itself.
template <class T>
std::string outcome(const Result<T>& r) {
  // The "error: " prefix keeps a failure from being mistaken for a plain "ok", whatever its text
  // says.
  return r ? "ok" : "error: " + r.error().full_text();
}

// The 200 ms default is short because the case with a hanging service has to sit through the whole
// limit. Any test that checks a different limit passes its own.
LocalApiClient make_client(const std::string& base, std::optional<std::string> token = {},
                           std::chrono::milliseconds timeout = 200ms) {
  // Fills just the first three options. The service timeout and the clock keep their defaults, so
  // tests that need those call create() themselves.
  return LocalApiClient::create({base, std::move(token), timeout});
}

// ---- choosing the setup token ----

// The token-file cases want plain string paths.
class TempDir {
 public:
  // Returns the full path as a string, so a case can both pass it as the file and splice it into
  // the expected error text.
  std::string write(const std::string& name, const std::string& content) const {
    return dir_.write(name, content).string();
  }
  // Builds a path without creating anything, which is how a test gets the name of a file that does
  // not exist.
  std::string path(const std::string& name) const { return (dir_.path() / name).string(); }

 private:
  testing::ScopedTempDir dir_;
};

// Pins the order explicit token, file, ZEFRA_FERROX_SETUP_TOKEN, ZEFRA_SETUP_TOKEN. An empty or
// blank source passes the turn to the next one, but a file that was named and cannot be read ends
// the search with an error, even when the environment holds a usable token.
TEST(ResolveSetupToken, FirstSourceThatYieldsATokenWins) {
  TempDir dir;
  const std::string good = dir.write("good", "  from-file \n");
  const std::string blank = dir.write("blank", " \t\n\r\n");
  // Surrounds the token with a no-break space, an ideographic space and an em space. Trimming
  // ASCII blanks alone would leave them attached to the token.
  const std::string unicode_blank = dir.write("unicode", "\u00a0\u3000 from-file-2\u2003\n");
  // The bytes 0xff and 0xfe cannot occur anywhere in UTF-8, so the content fails to decode rather
  // than being cut or replaced.
  const std::string binary = dir.write("binary", "tok\xff\xfe");
  const std::string missing = dir.path("missing");
  // Joining an empty name yields the directory itself with a trailing separator. The expected
  // message reuses this same string, so the separator has to match there too.
  const std::string a_dir = dir.path("");
  // One byte past the limit: 1048576 + 1 = 1048577 bytes. Together with the next file, which holds
  // exactly 1048576, it fixes the limit as inclusive.
  const std::string big = dir.write("big", std::string((1u << 20) + 1, 'a'));
  const std::string largest = dir.write("largest", std::string(1u << 20, 'b'));

  struct Case {
    std::string name;
    std::optional<std::string> explicit_token;
    std::optional<std::string> file;
    std::map<std::string, std::string> env;
    std::string expected;  // "<none>", the token, or "error: ..."
  };
  // The two variables hold different values, so the result shows which of them was read.
  const std::map<std::string, std::string> both_env = {{"ZEFRA_FERROX_SETUP_TOKEN", "ferrox"},
                                                       {"ZEFRA_SETUP_TOKEN", "plain"}};
  // Explicit and environment tokens keep their blanks (" cli\t" and " sp " come back unchanged),
  // while file content is trimmed. The last case leaves every source empty or blank and expects a
  // success without a token, not an error. /dev/zero has no end, so that case can finish only if
  // reading stops at the limit instead of collecting the whole file first.
  const std::vector<Case> cases = {
      {"explicit wins over everything", "cli", good, both_env, "cli"},
      {"explicit is not trimmed", " cli\t", std::nullopt, {}, " cli\t"},
      {"empty explicit falls to the file", "", good, both_env, "from-file"},
      {"file is trimmed of unicode blanks", std::nullopt, unicode_blank, {}, "from-file-2"},
      {"blank file falls to the environment", std::nullopt, blank, both_env, "ferrox"},
      {"missing file fails even with env set", std::nullopt, missing, both_env,
       "error: failed to read setup token file " + missing + ": No such file or directory"},
      {"a directory is not a token file", std::nullopt, a_dir, both_env,
       "error: failed to read setup token file " + a_dir + ": Is a directory"},
      {"non-UTF-8 file fails", std::nullopt, binary, both_env,
       "error: failed to read setup token file " + binary + ": stream did not contain valid UTF-8"},
      {"a file over 1 MiB fails", std::nullopt, big, both_env,
       "error: failed to read setup token file " + big + ": file is larger than 1 MiB"},
      {"an endless file stops at the limit", std::nullopt, "/dev/zero", both_env,
       "error: failed to read setup token file /dev/zero: file is larger than 1 MiB"},
      {"a file of exactly 1 MiB is read", std::nullopt, largest, {}, std::string(1u << 20, 'b')},
      {"ferrox variable before the plain one", std::nullopt, std::nullopt, both_env, "ferrox"},
      {"empty ferrox variable is skipped",
       "",
       std::nullopt,
       {{"ZEFRA_FERROX_SETUP_TOKEN", ""}, {"ZEFRA_SETUP_TOKEN", "plain"}},
       "plain"},
      {"non-UTF-8 ferrox variable is skipped",
       std::nullopt,
       std::nullopt,
       {{"ZEFRA_FERROX_SETUP_TOKEN", "\xc3"}, {"ZEFRA_SETUP_TOKEN", "plain"}},
       "plain"},
      {"variables are not trimmed",
       std::nullopt,
       std::nullopt,
       {{"ZEFRA_SETUP_TOKEN", " sp "}},
       " sp "},
      {"nothing anywhere",
       "",
       blank,
       {{"ZEFRA_FERROX_SETUP_TOKEN", ""}, {"ZEFRA_SETUP_TOKEN", ""}},
       "<none>"},
  };
  for (const auto& c : cases) {
    const MapEnv env(c.env);
    // The table holds strings and the function takes an optional path, so an absent file has to
    // stay an empty optional. An empty path would be a different input.
    std::optional<std::filesystem::path> file;
    if (c.file) file = *c.file;
    const auto r = resolve_setup_token(c.explicit_token, file, env);
    std::string got;
    if (!r) {
      got = "error: " + r.error().full_text();
      // The message alone holds the path, and the reason comes from the cause that full_text()
      // appends. A case that expects an error must therefore set its file, because the text is
      // built from it here.
      EXPECT_EQ(r.error().message(), "failed to read setup token file " + *c.file) << c.name;
    } else {
      got = r->value_or("<none>");
    }
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

// Mode 0 takes away read permission even from the owner, so opening the file fails although it
// exists. Root passes such permission checks, hence the skip.
TEST(ResolveSetupToken, UnreadableFileFails) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
  TempDir dir;
  const std::string path = dir.write("locked", "secret");
  ::chmod(path.c_str(), 0);
  const auto r = resolve_setup_token(std::nullopt, std::filesystem::path(path), MapEnv());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().full_text(),
            "failed to read setup token file " + path + ": Permission denied");
}

// Unlike the tests above, these check the source as well as the token. A path of "-" stands for
// the input stream passed in, of which just the first line counts.
TEST(ChooseSetupToken, DashReadsTheFirstLineOfStandardInputAndSaysWhereATokenCameFrom) {
  TempDir dir;
  const std::string file = dir.write("tok", "from-file\n");
  struct Case {
    std::string name;
    std::optional<std::string> explicit_token;
    std::optional<std::string> file;
    std::string input;
    std::map<std::string, std::string> env;
    std::string expected;  // token and source, or the error
  };
  // Traced for the first case: "  tok-1 \nsecond line\n" is cut at the first line end to "  tok-1
  // " and trimmed to "tok-1". With " \nlater\n" the first line trims to nothing and "later" is not
  // tried, so with no variables set the answer is "none". The oversized input has 1048577
  // characters and no line end, so its first line alone breaks the 1 MiB limit. Its wording
  // differs from the one for an oversized file.
  const std::vector<Case> cases = {
      {"first line only, trimmed", std::nullopt, "-", "  tok-1 \nsecond line\n", {},
       "tok-1 from --setup-token-file - (standard input)"},
      {"no line end", std::nullopt, "-", "tok-2", {}, "tok-2 from --setup-token-file - (standard input)"},
      {"empty input falls through to the environment", std::nullopt, "-", "", {{"ZEFRA_SETUP_TOKEN", "env"}},
       "env from ZEFRA_SETUP_TOKEN"},
      {"blank first line too", std::nullopt, "-", " \nlater\n", {}, "none"},
      {"an explicit token leaves standard input unread", "cli", "-", "unread\n", {},
       "cli from --setup-token"},
      {"a file", std::nullopt, file, "unread\n", {}, "from-file from --setup-token-file " + file},
      {"not UTF-8", std::nullopt, "-", "t\xffk\n", {},
       "error: failed to read setup token file -: stream did not contain valid UTF-8"},
      {"longer than a token file may be", std::nullopt, "-", std::string((1u << 20) + 1, 'a'), {},
       "error: failed to read setup token file -: first line is longer than 1 MiB"},
      {"the first variable", std::nullopt, std::nullopt, "", {{"ZEFRA_FERROX_SETUP_TOKEN", "f"}},
       "f from ZEFRA_FERROX_SETUP_TOKEN"},
  };
  for (const auto& c : cases) {
    // A string stream stands in for standard input, so each case starts with fresh, unread input.
    std::istringstream input(c.input);
    std::optional<std::filesystem::path> path;
    if (c.file) path = *c.file;
    const auto r = choose_setup_token(c.explicit_token, path, MapEnv(c.env), input);
    std::string got;
    if (!r) {
      got = "error: " + r.error().full_text();
    } else if (!r->token) {
      got = "none";
      // Without a token the source must be empty too, or a caller could report an origin for
      // something that was not found.
      EXPECT_EQ(r->source, "") << c.name;
    } else {
      got = *r->token + " from " + r->source;
    }
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

// ---- write headers ----

TEST(WriteHeaders, OrderAndTokenScreening) {
  // Order matters in this comparison. The two fixed headers come first and the token, when there
  // is one, is appended after them, as the requests on the wire also expect.
  const HeaderList base = {{"x-zefra-local-write", "setup-cli"},
                           {"content-type", "application/json"}};
  EXPECT_EQ(make_client("http://h").write_headers().value(), base);

  // A tab, inner spaces, a lone space and bytes from 0x80 up all pass unchanged. "\x80\xff" is not
  // valid UTF-8, so the header screening looks at single bytes and not at the encoding.
  const std::vector<std::string> allowed = {"abc", "a\tb", "a b", "\x80\xff", "tök€n", " "};
  for (const auto& token : allowed) {
    auto expected = base;
    expected.emplace_back("x-zefra-setup-token", token);
    const auto headers = make_client("http://h", token).write_headers();
    ASSERT_TRUE(headers.ok()) << token;
    EXPECT_EQ(*headers, expected) << token;
  }

  // Covers both ends of the control range, 0 and 31, plus 127. Byte 9, the tab, is left out
  // because it is allowed: 8 and 10 are its refused neighbours.
  for (int byte : {0, 1, 8, 10, 13, 27, 31, 127}) {
    // The byte goes in through the count constructor because a NUL inside a C string would end the
    // token there, and "ret" would be lost.
    const std::string token = "sec" + std::string(1, static_cast<char>(byte)) + "ret";
    const auto headers = make_client("http://h", token).write_headers();
    ASSERT_FALSE(headers.ok()) << byte;
    EXPECT_EQ(headers.error().message(), "invalid setup token header value") << byte;
    ASSERT_NE(headers.error().cause(), nullptr) << byte;
    // Searches the full text, cause included, for the part of the token that precedes the bad
    // byte.
    EXPECT_EQ(headers.error().full_text().find("sec"), std::string::npos) << "token leaked";
  }
}

// ---- map_error ----

TEST(MapError, WordsUnsuccessfulAnswers) {
  struct Case {
    int status;
    std::string body;
    std::string expected;  // "ok" or the error message
  };
  const std::vector<Case> cases = {
      {200, "anything", "ok"},
      {204, "", "ok"},
      {299, "{}", "ok"},
      {404, R"({"error":"no such draft"})", "local-api returned 404 Not Found: no such draft"},
      {404, R"({"error":"x","extra":[1,2]})", "local-api returned 404 Not Found: x"},
      {500, "boom\n", "local-api returned 500 Internal Server Error: boom\\n"},
      {500, R"({"error":5})", R"(local-api returned 500 Internal Server Error: {"error":5})"},
      {500, R"({"error":"a","error":"b"})",
       R"(local-api returned 500 Internal Server Error: {"error":"a","error":"b"})"},
      {500, R"({"message":"no error key"})",
       R"(local-api returned 500 Internal Server Error: {"message":"no error key"})"},
      {500, "", "local-api returned 500 Internal Server Error: "},
      {502, "bad \xff\xfe bytes", "local-api returned 502 Bad Gateway: bad \uFFFD\uFFFD bytes"},
      {401, R"({"error":"setup token required"})",
       "local-api returned 401 Unauthorized: setup token required" + kHint},
      {403, "denied", "local-api returned 403 Forbidden: denied" + kHint},
      {302, "moved", "local-api returned 302 Found: moved"},
      {199, "early", "local-api returned 199 <unknown status code>: early"},
      {599, "odd", "local-api returned 599 <unknown status code>: odd"},
      // The service's text never reaches the terminal raw; the hint's own line break stays.
      {502, "<html>\r\n<title>502</title>\r\n</html>\r\n",
       R"(local-api returned 502 Bad Gateway: <html>\r\n<title>502</title>\r\n</html>\r\n)"},
      {403, R"({"error":"bad\u001b]0;pwned\u0007 token\n"})",
       R"(local-api returned 403 Forbidden: bad\x1b]0;pwned\x07 token\n)" + kHint},
      {400,
       "csi \xc2\x9b"
       "2J del \x7f",
       R"(local-api returned 400 Bad Request: csi \u009b2J del \x7f)"},
  };
  for (const auto& c : cases) {
    const auto r = map_error(HttpResponse{c.status, c.body});
    if (c.expected == "ok") {
      ASSERT_TRUE(r.ok()) << c.status;
      EXPECT_EQ(r->status, c.status);
      // A success hands the response back with its body untouched, so decoders see the original
      // bytes and not the escaped form used in messages.
      EXPECT_EQ(r->body, c.body);
    } else {
      ASSERT_FALSE(r.ok()) << c.status;
      EXPECT_EQ(r.error().message(), c.expected);
      // The whole story is in the message. An HTTP answer did arrive, so there is no transport
      // error to attach.
      EXPECT_EQ(r.error().cause(), nullptr);
    }
  }
}

TEST(MapError, OnlyServerErrorsMayPassWithTime) {
  // Holds both ends of the range, 500 and 599. The list below has their neighbours 499 and 600, so
  // a comparison that is off by one shows up.
  for (const int status : {500, 502, 503, 504, 599}) {
    EXPECT_TRUE(map_error(HttpResponse{status, ""}).error().is_unavailable()) << status;
  }
  for (const int status : {199, 302, 400, 401, 403, 404, 409, 499, 600}) {
    EXPECT_FALSE(map_error(HttpResponse{status, ""}).error().is_unavailable()) << status;
  }
}

// ---- operations against a scripted service ----

std::string host_of(const ScriptedServer& s) { return "127.0.0.1:" + std::to_string(s.port()); }

// Any number of trailing slashes is removed from the base URL, while a path prefix stays. For
// example, "/zefra/" is held as "/zefra", and the request path is then added to give
// "/zefra/api/v1/setup/draft", with no doubled slash.
TEST(LocalApiClient, BaseUrlTrailingSlashesAndPrefix) {
  ScriptedServer server([](const RecordedRequest&) { return testing::respond(200, "null"); });
  ASSERT_TRUE(server.listening());
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {server.url(), server.url(), "GET /api/v1/setup/draft HTTP/1.1"},
      {server.url() + "/", server.url(), "GET /api/v1/setup/draft HTTP/1.1"},
      {server.url() + "///", server.url(), "GET /api/v1/setup/draft HTTP/1.1"},
      {server.url() + "/zefra/", server.url() + "/zefra", "GET /zefra/api/v1/setup/draft HTTP/1.1"},
  };
  for (const auto& [given, held, line] : cases) {
    const auto client = make_client(given);
    EXPECT_EQ(client.base_url(), held);
    const auto draft = client.get_draft();
    ASSERT_TRUE(draft.ok()) << given << ": " << draft.error().full_text();
    // The body "null" is a successful answer that says there is no draft, so the Result is ok
    // while the optional inside it is empty.
    EXPECT_FALSE(draft->has_value());
    EXPECT_EQ(server.requests().back().request_line, line) << given;
  }
}

// Each operation's request as it reaches the service, byte for byte.
TEST(LocalApiClient, RequestsOnTheWire) {
  // Keyed by request path, with a body the matching decoder accepts, so that each call ends in
  // "ok". It is declared before the server, whose handler refers to it, and so outlives it.
  std::map<std::string, std::string> answers = {
      {"/healthz", "ok"},
      {"/api/v1/install/progress", kProgressOk},
      {"/api/v1/recovery/clear-staged-config", R"({"accepted":true,"message":"cleared"})"},
      {"/api/v1/install/start",
       R"({"accepted":true,"progress":)" + kProgressOk + R"(,"message":"started"})"},
      {"/api/v1/device/status", R"({"staged_draft_present":false,"install_progress":)" +
                                    kProgressOk + R"(,"setup_token_required":true})"},
  };
  ScriptedServer server([&answers](const RecordedRequest& r) {
    const std::string target = r.request_line.substr(r.request_line.find(' ') + 1);
    // Cuts the path out of the request line: from "GET /healthz HTTP/1.1" the first step leaves
    // "/healthz HTTP/1.1" and the second "/healthz". A new operation in the table needs an entry
    // in answers, since at() throws for an unknown path.
    return testing::respond(200, answers.at(target.substr(0, target.find(' '))));
  });
  ASSERT_TRUE(server.listening());
  // The port differs from run to run, so the Host header has to be built from the running server
  // before the expected requests can be written.
  const std::string host = "Host: " + host_of(server) + "\r\n";

  struct Case {
    std::string name;
    std::optional<std::string> token;
    std::function<std::string(const LocalApiClient&)> call;
    std::string raw;
  };
  // Three header sets appear here. health() and status() send nothing beyond Host, even though
  // their client holds a token. progress() sends the write marker and the token but no content
  // type, as it has no body. The POST operations add the content type and a length. An empty
  // request still has the body "{}", hence Content-Length: 2. The tab inside "t\tk" reaches the
  // wire unescaped.
  const std::vector<Case> cases = {
      {"health", "tok", [](const LocalApiClient& c) { return outcome(c.health()); },
       "GET /healthz HTTP/1.1\r\n" + host + "\r\n"},
      {"status never sends the token", "tok",
       [](const LocalApiClient& c) { return outcome(c.status()); },
       "GET /api/v1/device/status HTTP/1.1\r\n" + host + "\r\n"},
      {"progress with token", "tok", [](const LocalApiClient& c) { return outcome(c.progress()); },
       "GET /api/v1/install/progress HTTP/1.1\r\n" + host +
           "x-zefra-local-write: setup-cli\r\nx-zefra-setup-token: tok\r\n\r\n"},
      {"progress without token", std::nullopt,
       [](const LocalApiClient& c) { return outcome(c.progress()); },
       "GET /api/v1/install/progress HTTP/1.1\r\n" + host +
           "x-zefra-local-write: setup-cli\r\n\r\n"},
      {"clear_draft with token", "t\tk",
       [](const LocalApiClient& c) { return outcome(c.clear_draft()); },
       "POST /api/v1/recovery/clear-staged-config HTTP/1.1\r\n" + host +
           "x-zefra-local-write: setup-cli\r\ncontent-type: application/json\r\n"
           "x-zefra-setup-token: t\tk\r\nContent-Length: 2\r\n\r\n{}"},
      {"start without token", std::nullopt,
       [](const LocalApiClient& c) { return outcome(c.start(InstallStartRequest{})); },
       "POST /api/v1/install/start HTTP/1.1\r\n" + host +
           "x-zefra-local-write: setup-cli\r\ncontent-type: application/json\r\n"
           "Content-Length: 2\r\n\r\n{}"},
  };
  for (const auto& c : cases) {
    // The added slash makes every case also depend on the base URL being trimmed, or the request
    // lines would start with "//".
    const auto client = make_client(server.url() + "/", c.token);
    EXPECT_EQ(c.call(client), "ok") << c.name;
    // Each iteration makes one call, so the latest recorded request is the one belonging to this
    // case.
    EXPECT_EQ(server.requests().back().raw, c.raw) << c.name;
  }
}

TEST(LocalApiClient, WithSetupTokenMakesAnIndependentClient) {
  ScriptedServer server([](const RecordedRequest&) {
    return testing::respond(200, R"({"accepted":true,"message":"cleared"})");
  });
  ASSERT_TRUE(server.listening());
  const auto first = make_client(server.url() + "/", "old");
  const auto second = first.with_setup_token("new");
  EXPECT_EQ(second.base_url(), server.url());
  // Deriving the second client must leave the token of the first as it was.
  EXPECT_EQ(first.setup_token(), "old");
  EXPECT_EQ(second.timeout(), 200ms) << "the derived client keeps the configured limit";
  // Uses a limit other than the helper's default, so that a derived client falling back to some
  // fixed value could not pass by chance.
  EXPECT_EQ(make_client(server.url(), "old", 45s).with_setup_token("new").timeout(), 45s);

  // The calls run in the order second, first, tokenless, and the checks on requests[0] to
  // requests[2] rely on it. Using the first client after the second shows that the two share no
  // token.
  ASSERT_EQ(outcome(second.clear_draft()), "ok");
  ASSERT_EQ(outcome(first.clear_draft()), "ok");
  ASSERT_EQ(outcome(first.with_setup_token(std::nullopt).clear_draft()), "ok");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  const auto token_of = [](const RecordedRequest& r) -> std::string {
    for (const auto& [name, value] : r.headers) {
      if (name == "x-zefra-setup-token") return value;
    }
    return "<none>";
  };
  EXPECT_EQ(token_of(requests[0]), "new");
  EXPECT_EQ(token_of(requests[1]), "old");
  EXPECT_EQ(token_of(requests[2]), "<none>");
}

// A token with a control character stops every request that would carry it before anything
// is sent; reads that never carry it still work.
TEST(LocalApiClient, ControlCharacterInTokenBlocksOnlyTokenCarryingRequests) {
  ScriptedServer server([](const RecordedRequest&) { return testing::respond(200, "null"); });
  ASSERT_TRUE(server.listening());
  // The line break sits in the middle of the token, where trimming at the ends could not remove
  // it.
  const auto client = make_client(server.url(), "abc\ndef");

  EXPECT_EQ(outcome(client.clear_draft()),
            "error: invalid setup token header value: header value contains a control character");
  EXPECT_EQ(outcome(client.put_draft(SetupDraftRequest{})),
            "error: invalid setup token header value: header value contains a control character");
  EXPECT_EQ(outcome(client.start(InstallStartRequest{})),
            "error: invalid setup token header value: header value contains a control character");
  EXPECT_EQ(outcome(client.put_cloud_config(CloudConfig{})),
            "error: invalid setup token header value: header value contains a control character");
  const auto progress = client.progress();
  ASSERT_FALSE(progress.ok());
  // progress() puts the reason into its message and attaches no cause, and the detail about the
  // control character does not appear there. The writes above keep that detail as part of their
  // full text.
  EXPECT_EQ(progress.error().message(),
            "GET /api/v1/install/progress failed: invalid setup token header value");
  EXPECT_EQ(progress.error().cause(), nullptr);
  // Checked before get_draft() runs, because that call is expected to reach the server and add the
  // one request counted below.
  EXPECT_TRUE(server.requests().empty());

  EXPECT_EQ(outcome(client.get_draft()), "ok");
  EXPECT_EQ(server.requests().size(), 1u);
}

// How each kind of failure is worded, per operation family.
TEST(LocalApiClient, FailureMessages) {
  struct Case {
    std::string name;
    Reply reply;
    std::function<std::string(const LocalApiClient&)> call;
    std::string expected;
  };
  const auto status = [](const LocalApiClient& c) { return outcome(c.status()); };
  const auto progress = [](const LocalApiClient& c) { return outcome(c.progress()); };
  const auto health = [](const LocalApiClient& c) { return outcome(c.health()); };
  const auto get_draft = [](const LocalApiClient& c) { return outcome(c.get_draft()); };
  const auto clear = [](const LocalApiClient& c) { return outcome(c.clear_draft()); };
  const auto put_cloud = [](const LocalApiClient& c) {
    return outcome(c.put_cloud_config(CloudConfig{}));
  };

  // Alternates a two-byte and a one-byte character in UTF-8, so characters and bytes do not agree:
  // these 2000 characters take 3000 bytes. The first 500 take 750 bytes, so a cut by bytes would
  // give a different text from the expected one.
  const std::string long_text = [] {
    std::string s;
    for (int i = 0; i < 2000; ++i) s += (i % 2 == 0) ? "ä" : "b";
    return s;
  }();
  const std::string first_500 = [] {
    std::string s;
    for (int i = 0; i < 500; ++i) s += (i % 2 == 0) ? "ä" : "b";
    return s;
  }();

  // Reads and writes share the mapped wording, and their decode failures name method and path.
  // health() gives the status alone without the body. progress() has its own form: it trims the
  // body, shows it raw instead of picking out "error", and adds no hint. Its long case starts with
  // two line breaks and two spaces, which must go before the cut, or they would use up 4 of the
  // 500 characters.
  const std::vector<Case> cases = {
      {"read: status mapped", testing::respond(404, R"({"error":"gone"})"), get_draft,
       "error: local-api returned 404 Not Found: gone"},
      {"read: 403 has the hint", testing::respond(403, R"({"error":"bad token"})"), status,
       "error: local-api returned 403 Forbidden: bad token" + kHint},
      {"read: decode failure names the path",
       testing::respond(
           200, R"({"install_progress":)" + kProgressOk + R"(,"setup_token_required":true})"),
       status, "error: decode GET /api/v1/device/status: missing field `staged_draft_present`"},
      {"read: closed without answer", testing::close_without_answer(), status,
       "error: GET /api/v1/device/status failed: end of stream"},
      {"read: too slow", testing::hang(), status,
       "error: GET /api/v1/device/status failed: The socket was closed due to a timeout"},
      {"write: status mapped", testing::respond(500, "disk full"), clear,
       "error: local-api returned 500 Internal Server Error: disk full"},
      {"write: 401 has the hint", testing::respond(401, "{}"), put_cloud,
       "error: local-api returned 401 Unauthorized: {}" + kHint},
      {"write: decode failure names method and path", testing::respond(200, "[]"), clear,
       "error: decode POST /api/v1/recovery/clear-staged-config: "},
      {"write: closed without answer", testing::close_without_answer(), put_cloud,
       "error: PUT /api/v1/cloud/config failed: end of stream"},
      {"health: unsuccessful status", testing::respond(503, R"({"error":"starting"})"), health,
       "error: healthz returned 503 Service Unavailable"},
      {"health: closed without answer", testing::close_without_answer(), health,
       "error: GET /healthz failed: end of stream"},
      {"progress: body cut to 500 characters, no hint",
       testing::respond(502, "\n\n  " + long_text + "\n \n"), progress,
       "error: local-api returned 502 Bad Gateway: " + first_500},
      {"progress: a proxy's HTML page stays one line",
       testing::respond(502, "<html>\r\n<h1>502</h1>\r\n\x1b[2J</html>\r\n"), progress,
       R"(error: local-api returned 502 Bad Gateway: <html>\r\n<h1>502</h1>\r\n\x1b[2J</html>)"},
      {"progress: no error-record decoding", testing::respond(403, R"({"error":"x"})"), progress,
       R"(error: local-api returned 403 Forbidden: {"error":"x"})"},
      {"progress: decode failure", testing::respond(200, R"({"step":"a"})"), progress,
       "error: failed to parse progress response: missing field `state`"},
      {"progress: closed without answer", testing::close_without_answer(), progress,
       "error: GET /api/v1/install/progress failed: end of stream"},
  };
  for (const auto& c : cases) {
    // Each case gets its own server that gives the same reply to any request, so no state carries
    // over from one failure to the next.
    ScriptedServer server([&c](const RecordedRequest&) { return c.reply; });
    ASSERT_TRUE(server.listening());
    const std::string got = c.call(make_client(server.url(), "tok"));
    // A trailing space in the expected text marks a prefix. In that case the start must match and
    // something must follow it, so an empty decoder message would fail. Other expected texts must
    // therefore not end in a space.
    if (c.expected.back() == ' ') {
      // The decoder's own wording follows; only the framing is ours.
      EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << c.name;
      EXPECT_GT(got.size(), c.expected.size()) << c.name;
    } else {
      EXPECT_EQ(got, c.expected) << c.name;
    }
  }
}

// A waiting caller tries a poll again only when no answer came or the service failed on its
// side; everything else is final. The messages stay the same either way.
TEST(LocalApiClient, ProgressFailuresSayWhetherToTryAgain) {
  struct Case {
    const char* name;
    Reply reply;
    bool unavailable;
  };
  // A 200 whose body cannot be decoded counts as final, unlike a 502 with a similar HTML body: the
  // status decides, not the look of the content.
  const Case cases[] = {
      {"502 from a proxy", testing::respond(502, "<html>bad gateway</html>"), true},
      {"503 while restarting", testing::respond(503, ""), true},
      {"500", testing::respond(500, R"({"error":"oops"})"), true},
      {"closed without answer", testing::close_without_answer(), true},
      {"404", testing::respond(404, "{}"), false},
      {"403", testing::respond(403, "{}"), false},
      {"undecodable success", testing::respond(200, "<html>"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server([&c](const RecordedRequest&) { return c.reply; });
    ASSERT_TRUE(server.listening());
    const auto progress = make_client(server.url(), "tok").progress();
    ASSERT_FALSE(progress.ok());
    EXPECT_EQ(progress.error().is_unavailable(), c.unavailable) << progress.error().message();
  }

  testing::RefusingPort refusing;
  // A refused connection means no answer came, so it falls in the same class as a dropped one and
  // is worth another try.
  const auto refused = make_client(refusing.url()).progress();
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().is_unavailable());
  // A base URL or token that can never work is not an outage.
  EXPECT_FALSE(make_client("https://127.0.0.1:1").progress().error().is_unavailable());
  // The port refuses connections here as well, which would count as an outage. The result is final
  // because the bad token is found before a connection is tried.
  EXPECT_FALSE(make_client(refusing.url(), "a\nb").progress().error().is_unavailable());
}

// Transport failures before any answer: the path names the request, the URL never appears.
TEST(LocalApiClient, UnreachableOrUnusableBaseUrl) {
  testing::RefusingPort refusing;
  const std::string https =
      "https is not supported for the loopback local API: use an http:// base URL";
  struct Case {
    std::string base;
    std::string status;
    std::string health;
    std::string progress;
    std::string put_draft;
  };
  // Three causes with the same framing: a refused connection, a scheme that is not supported, and
  // text that is no URL at all. create() accepts each of them, and the failure shows when an
  // operation runs.
  const std::vector<Case> cases = {
      {refusing.url(), "GET /api/v1/device/status failed: Connection refused",
       "GET /healthz failed: Connection refused",
       "GET /api/v1/install/progress failed: Connection refused",
       "PUT /api/v1/setup/draft failed: Connection refused"},
      {"https://127.0.0.1:8081/", "GET /api/v1/device/status failed: " + https,
       "GET /healthz failed: " + https, "GET /api/v1/install/progress failed: " + https,
       "PUT /api/v1/setup/draft failed: " + https},
      {"not a url",
       "GET /api/v1/device/status failed: invalid URL: expected http://host[:port][/path]",
       "GET /healthz failed: invalid URL: expected http://host[:port][/path]",
       "GET /api/v1/install/progress failed: invalid URL: expected http://host[:port][/path]",
       "PUT /api/v1/setup/draft failed: invalid URL: expected http://host[:port][/path]"},
  };
  for (const auto& c : cases) {
    const auto client = make_client(c.base, "tok");
    const auto status = client.status();
    ASSERT_FALSE(status.ok()) << c.base;
    EXPECT_EQ(status.error().full_text(), c.status);
    // status() keeps the transport error as a separate cause, while progress() below has the same
    // words in its message and a null cause. Code that inspects the cause must allow for both.
    ASSERT_NE(status.error().cause(), nullptr) << "transport error is attached as cause";
    EXPECT_EQ(outcome(client.health()), "error: " + c.health);
    const auto progress = client.progress();
    ASSERT_FALSE(progress.ok());
    EXPECT_EQ(progress.error().message(), c.progress) << "progress keeps the text inside";
    EXPECT_EQ(progress.error().cause(), nullptr);
    EXPECT_EQ(outcome(client.put_draft(SetupDraftRequest{})), "error: " + c.put_draft);
  }
}

// Paths are appended to the base URL, so one with a query, a fragment or a user name would
// send them somewhere else (a query base once requested "/?x=1/healthz"): every operation
// fails before anything is sent, and the message never repeats the URL.
TEST(LocalApiClient, BaseUrlThatCannotTakeAPathFailsBeforeSending) {
  // Would answer any request with success, so a URL that slipped through would show up both in the
  // outcome and in the list of requests.
  ScriptedServer server([](const RecordedRequest&) { return testing::respond(200, "ok"); });
  ASSERT_TRUE(server.listening());
  const std::string query = "invalid URL: a query ('?') cannot be part of the base URL";
  const std::string fragment = "invalid URL: a fragment ('#') cannot be sent";
  const std::string user = "invalid URL: user information is not supported";
  // User information belongs between the scheme and the host, so those URLs are put together from
  // the bare host and port instead of extending server.url().
  const std::string authority = host_of(server);
  // A bare "?" is refused as well, though its query is empty. In "/zefra?x=1/" the final slash is
  // part of the query, so removing trailing slashes does not turn it into a usable prefix.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {server.url() + "/?x=1", query},
      {server.url() + "?x=1", query},
      {server.url() + "/zefra?x=1/", query},
      {server.url() + "/?", query},
      {server.url() + "/#top", fragment},
      {"http://admin@" + authority, user},
      {"http://admin:hunter2@" + authority + "/", user},
  };
  for (const auto& [base, reason] : cases) {
    const auto client = make_client(base, "tok");
    EXPECT_EQ(outcome(client.health()), "error: GET /healthz failed: " + reason) << base;
    EXPECT_EQ(outcome(client.status()), "error: GET /api/v1/device/status failed: " + reason)
        << base;
    EXPECT_EQ(outcome(client.put_draft(SetupDraftRequest{})),
              "error: PUT /api/v1/setup/draft failed: " + reason)
        << base;
    const auto progress = client.progress();
    ASSERT_FALSE(progress.ok()) << base;
    EXPECT_EQ(progress.error().message(), "GET /api/v1/install/progress failed: " + reason);
    EXPECT_EQ(progress.error().cause(), nullptr);
  }
  // Holds for all the base URLs above together, so it has to come before the call below that does
  // reach the server.
  EXPECT_TRUE(server.requests().empty());

  // A path prefix alone is still fine.
  EXPECT_EQ(outcome(make_client(server.url() + "/zefra/").health()), "ok");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].request_line, "GET /zefra/healthz HTTP/1.1");
}

// A host that is not loopback is refused by every operation, each in its own wording, before
// anything is sent. It is no outage: the health check does not wait it out, and nothing that
// waits is told to try again.
TEST(LocalApiClient, HostThatIsNotLoopbackIsRefusedByEveryOperation) {
  const std::string reason =
      "host 192.0.2.2 is not a loopback address: use a base URL on 127.0.0.0/8 or ::1";
  const testing::FakeClock clock;
  // The service timeout of 600 seconds gives health() ample room to wait. An empty list of sleeps
  // at the end therefore shows that the refusal was final, not that waiting was switched off.
  const auto client = LocalApiClient::create(
      {"http://192.0.2.2:18555/", "tok-secret", 2s, /*service_timeout_seconds=*/600, &clock});
  // The operations return Results of different types. Reducing each to an optional error lets them
  // share one table, and an unexpected success becomes an empty optional that the loop reports.
  const auto error_of = [](const auto& result) -> std::optional<Error> {
    if (result) return std::nullopt;
    return result.error();
  };
  SetupDraftRequest draft;
  draft.device_name = "lab";
  // The key and the client's token both contain "secret", so a single search in the loop covers a
  // leak of either one.
  const CloudConfig cloud{"https://api.zefra.cloud", "ak-secret"};
  // The operations run while this table is being built, in the order written. progress() has to
  // stay last, because the check after the loop reads its entry through cases.back().
  const std::vector<std::pair<std::string, std::optional<Error>>> cases = {
      {"GET /healthz failed", error_of(client.health())},
      {"GET /api/v1/device/status failed", error_of(client.status())},
      {"GET /api/v1/install/checkpoints failed", error_of(client.checkpoints())},
      {"GET /api/v1/setup/draft failed", error_of(client.get_draft())},
      {"GET /api/v1/troubleshooting/diagnostics failed", error_of(client.diagnostics())},
      {"GET /api/v1/cloud/config failed", error_of(client.get_cloud_config())},
      {"PUT /api/v1/cloud/config failed", error_of(client.put_cloud_config(cloud))},
      {"PUT /api/v1/setup/draft failed", error_of(client.put_draft(draft))},
      {"POST /api/v1/install/start failed", error_of(client.start(InstallStartRequest{}))},
      {"POST /api/v1/recovery/clear-staged-config failed", error_of(client.clear_draft())},
      {"GET /api/v1/install/progress failed", error_of(client.progress())},
  };
  for (const auto& [request, error] : cases) {
    SCOPED_TRACE(request);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->full_text(), request + ": " + reason);
    EXPECT_TRUE(error->is_not_loopback());
    EXPECT_FALSE(error->is_unavailable());
    EXPECT_EQ(error->full_text().find("secret"), std::string::npos);
  }
  // The poll keeps the reason inside its message, as for every failure of it.
  EXPECT_EQ(cases.back().second->cause(), nullptr);
  EXPECT_EQ(clock.sleeps, std::vector<std::chrono::milliseconds>{});
}

// ---- waiting for a service that is still starting ----

using testing::FakeClock;

TEST(LocalApiClient, HealthWaitsOutAServiceThatIsNotUpYet) {
  // failing counts the bad answers given before the service comes up, and probes is the total
  // number of requests expected. When the service recovers in time, probes is failing + 1.
  struct Case {
    const char* name;
    std::uint64_t service_timeout;
    int failing;  // probes answered with `failure` before the service answers 200
    Reply failure;
    std::size_t probes;
    std::string outcome;
  };
  const Reply unavailable = testing::respond(503, "starting");
  // With a service timeout of 3 and a service that stays down, probes fall at 0, 1, 2 and 3
  // seconds: four probes with three sleeps between them. The value 100 is more than any case
  // reaches, so it means "not up in time". A timeout of 0 leaves a single probe and no sleep.
  const std::vector<Case> cases = {
      {"no service timeout: one probe, today's error", 0, 1, unavailable, 1,
       "error: healthz returned 503 Service Unavailable"},
      {"5xx answers until it is up", 10, 3, unavailable, 4, "ok"},
      {"dropped connections until it is up", 10, 2, testing::close_without_answer(), 3, "ok"},
      {"never up: probes once a second, then the last error", 3, 100, unavailable, 4,
       "error: healthz returned 503 Service Unavailable"},
      {"a 404 is an answer: not tried again", 10, 100, testing::respond(404, "no"), 1,
       "error: healthz returned 404 Not Found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Counts across requests within one case. It is atomic so that the count stays right if the
    // handler runs on a thread other than the test's.
    std::atomic<int> probes{0};
    ScriptedServer server([&](const RecordedRequest&) {
      // The counter is compared before it is increased. With failing set to 3, the probes that see
      // 0, 1 and 2 get the failure, and the fourth sees 3 and gets the 200.
      return probes++ < c.failing ? c.failure : testing::respond(200, "ok");
    });
    const FakeClock clock;
    const auto client =
        LocalApiClient::create({server.url(), std::nullopt, 2s, c.service_timeout, &clock});
    EXPECT_EQ(outcome(client.health()), c.outcome);
    EXPECT_EQ(server.requests().size(), c.probes);
    // Sleeps lie between probes, so there is one fewer of them, with none after the last. Since
    // probes is unsigned, a case must expect at least one.
    EXPECT_EQ(clock.sleeps, std::vector<std::chrono::milliseconds>(c.probes - 1, 1s));
  }
}

TEST(LocalApiClient, HealthWaitsForAPortThatIsNotOpenYetUntilTimeIsUp) {
  testing::RefusingPort refusing;
  const FakeClock clock;
  // A timeout of 2 seconds allows probes at 0, 1 and 2 seconds, which gives the two sleeps
  // expected below. The refused connection is reported once time is up, with no special wording
  // for having waited.
  const auto client = LocalApiClient::create({refusing.url(), std::nullopt, 2s, 2, &clock});
  EXPECT_EQ(outcome(client.health()), "error: GET /healthz failed: Connection refused");
  EXPECT_EQ(clock.sleeps, (std::vector<std::chrono::milliseconds>{1s, 1s}));

  // Derived clients keep waiting the same way.
  const FakeClock derived;
  // A separate clock keeps these sleeps apart from those above. The derived client must take over
  // both the service timeout and the clock, or the single one-second sleep would not be recorded
  // here.
  const auto base = LocalApiClient::create({refusing.url(), std::nullopt, 2s, 1, &derived});
  EXPECT_FALSE(base.with_setup_token("tok").health().ok());
  EXPECT_EQ(derived.sleeps, (std::vector<std::chrono::milliseconds>{1s}));
}

}  // namespace
}  // namespace zefra
