// What reaches the service and how its failures read, through the real binary: error
// messages for unsuccessful answers, health failures, a service that is down, the separate
// progress path, and the headers of state-changing requests.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

using e2e::run_cli;
using e2e::RunResult;
using e2e::Sim;
using nlohmann::json;

// Starts with a line break, so the 401 and 403 cases expect two lines on stderr: the error, then
// the hint. The cases append it before their final newline.
const std::string kTokenHint =
    "\nIf status reports setup_token_required, pass --setup-token / --setup-token-file or set "
    "ZEFRA_FERROX_SETUP_TOKEN.";

// rfind with position 0 can match at index 0 only, so the text is not scanned further. A text
// shorter than the prefix gives npos, hence false.
bool starts_with(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

// One row for expect_each_fails. The fault is passed to the simulator as it stands, and the path
// in it decides which request of the command fails, so a fault on /healthz strikes before the
// command's own request.
struct FaultCase {
  const char* name;
  std::vector<std::string> command;
  json fault;
  std::string err;  // the whole of stderr
};

// Each command, run against one injected fault, fails with exactly that stderr and no stdout.
void expect_each_fails(const Sim& sim, const std::vector<FaultCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one simulator, so it is reset before the next fault goes in. Without that, a
    // fault or state from an earlier row could decide this one.
    sim.reset();
    sim.fault(c.fault);
    const RunResult r = run_cli(e2e::against(sim.url(), c.command));
    EXPECT_EQ(r.status, 1);
    // Holds for the --json rows too: a failure leaves stdout empty instead of printing a partial
    // or error document.
    EXPECT_EQ(r.out, "");
    // Compares the whole text, so an extra warning, a missing final newline or a changed reason
    // phrase fails the case.
    EXPECT_EQ(r.err, c.err);
  }
}

// Every expected text here is exact. API failures carry the answer's body after the status, while
// health failures end at the reason phrase.
TEST(ClientErrors, UnsuccessfulAnswersBecomeOneErrorLine) {
  Sim sim({"--step-seconds", "0"});
  const std::string status_path = "/api/v1/device/status";
  const std::string checkpoints_path = "/api/v1/install/checkpoints";
  // A body of the form {"error": "..."} is reduced to its message: {"error":"no such device"} is
  // shown as no such device. {"message":"x"} has no error field, so it is shown raw, and an empty
  // body still leaves the colon and the space. The three health rows send bodies as well, yet none
  // of that text may appear in the error.
  const std::vector<FaultCase> cases = {
      {"404 with an error object",
       {"status"},
       {{"path", status_path}, {"status", 404}, {"body", R"({"error":"no such device"})"}},
       "error: local-api returned 404 Not Found: no such device\n"},
      {"500 with a body that is not JSON",
       {"status"},
       {{"path", status_path}, {"status", 500}, {"body", "boom"}},
       "error: local-api returned 500 Internal Server Error: boom\n"},
      {"500 with JSON that is not an error object keeps the whole text",
       {"checkpoints"},
       {{"path", checkpoints_path}, {"status", 500}, {"body", R"({"message":"x"})"}},
       "error: local-api returned 500 Internal Server Error: {\"message\":\"x\"}\n"},
      {"404 with an empty body",
       {"checkpoints"},
       {{"path", checkpoints_path}, {"status", 404}, {"body", ""}},
       "error: local-api returned 404 Not Found: \n"},
      {"401 carries the token hint",
       {"status", "--json"},
       {{"path", status_path}, {"status", 401}, {"body", R"({"error":"setup token required"})"}},
       "error: local-api returned 401 Unauthorized: setup token required" + kTokenHint + "\n"},
      {"403 carries the token hint",
       {"checkpoints"},
       {{"path", checkpoints_path}, {"status", 403}, {"body", "denied"}},
       "error: local-api returned 403 Forbidden: denied" + kTokenHint + "\n"},
      {"health answering 503",
       {"status"},
       {{"path", "/healthz"}, {"status", 503}, {"body", R"({"error":"starting"})"}},
       "error: healthz returned 503 Service Unavailable\n"},
      {"health answering 500 before checkpoints",
       {"checkpoints", "--json"},
       {{"path", "/healthz"}, {"status", 500}, {"body", "x"}},
       "error: healthz returned 500 Internal Server Error\n"},
      {"health answering 404 before progress",
       {"progress", "--follow"},
       {{"path", "/healthz"}, {"status", 404}, {"body", "x"}},
       "error: healthz returned 404 Not Found\n"},
  };
  expect_each_fails(sim, cases);
}

// Only the start of each message is fixed here, because the rest is the cause reported by the
// transport or the JSON decoder. Rewording a cause therefore does not break the test, but changing
// the method, path or prefix does.
TEST(ClientErrors, TransportAndDecodeFailuresNameThePathWithTheCause) {
  Sim sim({"--step-seconds", "0"});
  // Like FaultCase, except that the text is a prefix of stderr and not the whole of it, so
  // expect_each_fails cannot be used for these rows.
  struct Case {
    const char* name;
    std::vector<std::string> command;
    json fault;
    std::string prefix;
  };
  // The closed connections cover a plain read, a progress poll and the health probe. The two
  // decode rows answer 200 with valid JSON of the wrong shape: an object where a list is expected,
  // and a list where an object is expected. The follow row sets the wait to 0 seconds so that it
  // ends with the first failed poll.
  const std::vector<Case> cases = {
      {"connection closed on a read",
       {"status"},
       {{"path", "/api/v1/device/status"}, {"close", true}},
       "error: GET /api/v1/device/status failed: "},
      {"success body that does not decode",
       {"checkpoints"},
       {{"path", "/api/v1/install/checkpoints"}, {"status", 200}, {"body", R"({"not":"a list"})"}},
       "error: decode GET /api/v1/install/checkpoints: "},
      {"progress body that does not decode",
       {"progress"},
       {{"path", "/api/v1/install/progress"}, {"status", 200}, {"body", "[]"}},
       "error: failed to parse progress response: "},
      {"progress connection closed",
       {"progress", "--follow", "--wait-timeout-seconds", "0"},
       {{"path", "/api/v1/install/progress"}, {"close", true}},
       "error: GET /api/v1/install/progress failed: "},
      {"health connection closed",
       {"progress"},
       {{"path", "/healthz"}, {"close", true}},
       "error: GET /healthz failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim.reset();
    sim.fault(c.fault);
    const RunResult r = run_cli(e2e::against(sim.url(), c.command));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(starts_with(r.err, c.prefix)) << r.err;
    // Something follows the prefix (the cause), and it is still one line.
    EXPECT_GT(r.err.size(), c.prefix.size() + 1) << r.err;
    // The first line break must also be the last character. An empty stderr would pass this line
    // alone, since size() - 1 wraps round to npos, so the size check before it is needed as well.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }
}

// Each command must fail in its health probe, with the same prefix, whatever it would have asked
// for next.
TEST(ClientErrors, AStoppedServiceFailsTheHealthCheck) {
  Sim sim({"--step-seconds", "0"});
  // Copied while the simulator still runs, because the commands need the address after it has
  // stopped.
  const std::string url = sim.url();
  sim.stop();
  for (const std::vector<std::string>& command :
       std::vector<std::vector<std::string>>{{"status"},
                                             {"status", "--json"},
                                             {"progress"},
                                             {"progress", "--follow"},
                                             {"checkpoints"}}) {
    SCOPED_TRACE(::testing::PrintToString(command));
    std::vector<std::string> args = {"--api-base", url};
    args.insert(args.end(), command.begin(), command.end());
    const RunResult r = run_cli(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(starts_with(r.err, "error: GET /healthz failed: ")) << r.err;
    // The prefix check also accepts a message that ends right after the colon, so this line rules
    // out an empty cause.
    EXPECT_FALSE(starts_with(r.err, "error: GET /healthz failed: \n")) << "cause missing";
  }
}

// A base URL that a path cannot be appended to is refused by the first request, before
// anything reaches the service, whichever command runs.
TEST(ClientErrors, ABaseUrlWithAQueryFragmentOrUserNameSendsNothing) {
  Sim sim({"--step-seconds", "0"});
  const std::string authority = sim.url().substr(std::string("http://").size());
  // Pairs of a base URL and the reason it is refused. All three point at the running simulator, so
  // a client that sent the request anyway would show up in its log.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {sim.url() + "/?x=1", "invalid URL: a query ('?') cannot be part of the base URL"},
      {sim.url() + "/#x", "invalid URL: a fragment ('#') cannot be sent"},
      {"http://admin:hunter2@" + authority, "invalid URL: user information is not supported"},
  };
  for (const auto& [base, reason] : cases) {
    for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
             {"status"}, {"progress"}, {"clear-draft", "--yes"}}) {
      SCOPED_TRACE(base + " " + ::testing::PrintToString(command));
      std::vector<std::string> args = {"--api-base", base};
      args.insert(args.end(), command.begin(), command.end());
      const RunResult r = run_cli(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      // The message names the health request because that is the first one each command attempts,
      // even though it is refused before being sent. The full comparison also shows that the
      // password in the third URL is not printed.
      EXPECT_EQ(r.err, "error: GET /healthz failed: " + reason + "\n");
    }
  }
  // Checked once after all nine runs. Nothing resets the log in between, so a request from any of
  // them would still be in it.
  EXPECT_EQ(sim.request_lines(), std::vector<std::string>{});
}

// The progress path keeps its own wording: no error-object decoding, no token hint, and a
// trimmed body cut to 500 characters.
TEST(ClientErrors, ProgressFailuresShowTheTrimmedBodyCutToFiveHundredCharacters) {
  Sim sim({"--step-seconds", "0"});
  std::string long_ascii(2000, 'x');
  long_ascii[499] = 'Y';  // the last character kept
  long_ascii[500] = 'Z';  // the first one cut
  std::string long_utf8;
  // Gives 4000 bytes for 2000 characters. The first 500 characters are therefore 1000 bytes, which
  // is the length the expected text takes; a cut at 500 bytes would keep only 250 characters.
  for (int i = 0; i < 2000; ++i) long_utf8 += "\u00e9";  // two bytes each
  const std::string path = "/api/v1/install/progress";
  // The first row also fixes the order of the two steps. Its body begins with four blank
  // characters, so cutting before trimming would leave 496 characters and lose the Y at index 499.
  // Trimming first keeps exactly 500, ending in Y.
  const std::vector<FaultCase> cases = {
      {"502 with 2000 characters between blank lines",
       {"progress"},
       {{"path", path}, {"status", 502}, {"body", "\n\n  " + long_ascii + "\n\n"}},
       "error: local-api returned 502 Bad Gateway: " + long_ascii.substr(0, 500) + "\n"},
      // A wait rides out 5xx answers; with no time left it ends with the first.
      {"the cut counts characters, not bytes",
       {"progress", "--follow", "--wait-timeout-seconds", "0"},
       {{"path", path}, {"status", 500}, {"body", long_utf8}},
       "error: local-api returned 500 Internal Server Error: " + long_utf8.substr(0, 1000) + "\n"},
      {"an error object is shown as it came, without the token hint",
       {"progress"},
       {{"path", path}, {"status", 401}, {"body", R"({"error":"missing token"})"}},
       "error: local-api returned 401 Unauthorized: {\"error\":\"missing token\"}\n"},
      {"a short body is kept whole",
       {"progress", "--json"},
       {{"path", path}, {"status", 503}, {"body", " busy "}},
       "error: local-api returned 503 Service Unavailable: busy\n"},
  };
  expect_each_fails(sim, cases);
}

// Three runs against one simulator separate a missing token (401), a wrong one (403) and the right
// one. The last run shows that the token alone made the first two fail.
TEST(ClientErrors, AServiceThatWantsATokenRejectsProgressWithoutIt) {
  Sim sim({"--step-seconds", "0", "--require-token", "right"});
  const RunResult without = run_cli(e2e::against(sim.url(), {"progress"}));
  EXPECT_EQ(without.status, 1);
  EXPECT_TRUE(starts_with(without.err, "error: local-api returned 401 Unauthorized: "))
      << without.err;
  const RunResult wrong = run_cli(e2e::against(sim.url(), {"progress", "--setup-token", "wrong"}));
  EXPECT_EQ(wrong.status, 1);
  EXPECT_TRUE(starts_with(wrong.err, "error: local-api returned 403 Forbidden: ")) << wrong.err;
  // Searches for the token's own text, so this works only while the error message does not use the
  // word for another reason.
  EXPECT_EQ(wrong.err.find("wrong"), std::string::npos) << "the token must not be echoed";
  const RunResult right = run_cli(e2e::against(sim.url(), {"progress", "--setup-token", "right"}));
  EXPECT_EQ(right.status, 0) << right.err;
}

// clear-draft is the simplest state-changing request: its headers and body show what every
// write sends.
TEST(ClientWrites, WriteRequestsCarryTheWriteHeadersAndTheTokenOnlyWhenHeld) {
  Sim sim({"--step-seconds", "0"});
  // An absent token means that the header must be missing altogether, which an empty string could
  // not express.
  struct Case {
    const char* name;
    std::vector<std::string> token_args;
    std::optional<std::string> token;
  };
  const std::vector<Case> cases = {
      {"no token", {}, std::nullopt},
      {"token with tab, space and non-ASCII bytes",
       {"--setup-token", "a\tb c\u00e9"},
       "a\tb c\u00e9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim.reset();
    std::vector<std::string> args = e2e::against(sim.url(), {"clear-draft", "--yes"});
    args.insert(args.end(), c.token_args.begin(), c.token_args.end());
    const RunResult r = run_cli(args);
    ASSERT_EQ(r.status, 0) << r.err;
    // Stays null until a POST is found, which tells a run without a write from one with a wrong
    // write. If there were several, the last would be kept.
    json post;
    for (const auto& request : sim.requests()) {
      if (request["method"] == "POST") post = request;
    }
    // Has to end the test here, because the lines below index into the request.
    ASSERT_FALSE(post.is_null()) << sim.requests().dump();
    EXPECT_EQ(post["path"], "/api/v1/recovery/clear-staged-config");
    EXPECT_EQ(post["body"], "{}");
    const json& headers = post["headers"];
    // The empty default turns a missing header into an ordinary mismatch instead of an exception.
    // Header names are looked up in lower case.
    EXPECT_EQ(headers.value("x-zefra-local-write", ""), "setup-cli");
    EXPECT_EQ(headers.value("content-type", ""), "application/json");
    if (c.token) {
      EXPECT_EQ(headers.value("x-zefra-setup-token", ""), *c.token);
    } else {
      // Asks for the key itself, since reading it with an empty default could not tell a missing
      // header from an empty one.
      EXPECT_FALSE(headers.contains("x-zefra-setup-token"));
    }
    if (c.token) {
      EXPECT_EQ(r.out.find(*c.token), std::string::npos);
    }
  }
}

// A line break in a header value would end that header and begin another, so the client has to
// refuse such a token. The rows try a newline followed by a header, a trailing carriage return and
// the DEL character.
TEST(ClientWrites, ATokenWithAControlCharacterStopsAWriteBeforeItIsSent) {
  Sim sim({"--step-seconds", "0"});
  for (const std::string& token :
       {std::string("sekrit\nX-Injected: 1"), std::string("sekrit\r"), std::string("sek\x7frit")}) {
    SCOPED_TRACE(::testing::PrintToString(token));
    sim.reset();
    const RunResult r =
        run_cli(e2e::against(sim.url(), {"clear-draft", "--yes", "--setup-token", token}));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(starts_with(r.err, "error: invalid setup token header value")) << r.err;
    EXPECT_EQ(r.err.find("sekrit"), std::string::npos) << "the token must not be echoed";
    // Only the POST is ruled out; reads such as the health probe may still have been sent before
    // the token was refused.
    for (const auto& request : sim.requests()) EXPECT_NE(request["method"], "POST");
  }
}

}  // namespace
