// The program under faults of the service, through the simulator's fault API: a refused
// start ends an awaited command, waits ride out a short outage, and nothing the service
// sends reaches the terminal raw.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/automation_support.h"
#include "e2e/harness.h"

namespace {

using e2e::progress;
using automation::kOpenAiJson;
using automation::secret_env;
using e2e::against;
using e2e::kPoll;
using e2e::kStart;
using e2e::run_cli;
using e2e::RunResult;
using e2e::Sim;
using e2e::write_file;
using nlohmann::json;
using zefra::testing::ScopedTempDir;

// The bare path, as fault rules take it; kPoll is the entry counted in the request list.
const std::string kPollPath = "/api/v1/install/progress";
const std::string kCompletedLine = "[completed] done \u2014 Setup complete\n";

// No byte below 0x20 but the line ends, no DEL, no C1 control (U+0080..U+009F).
bool free_of_control_bytes(const std::string& text) {
  // The cast matters where char is signed: a byte from 0x80 up would turn negative and be rejected
  // as below 0x20. In UTF-8 a C1 control is 0xC2 followed by 0x80 to 0x9F, hence the look at the
  // next byte. An em dash, E2 80 94, passes because its 0x80 does not follow 0xC2.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\n') continue;
    if (byte < 0x20 || byte == 0x7F) return false;
    if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F)
      return false;
  }
  return true;
}

// Compares whole entries, so a longer request line that merely contains the text is not counted.
std::size_t count_of(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

// A refusal is an error just when the command was asked to wait. Without --wait, resume prints the
// service's answer on stdout and ends with status 0.
TEST(RefusedStart, EndsAnAwaitedCommandAtOnceAndLeavesOthersAlone) {
  const json busy = progress("running", "install_runtime", "Installing the runtime\u2026");
  struct Case {
    const char* name;
    json state;
    std::vector<std::string> args;  // "FILE" stands for a setup file
    int status;
    std::string out;
    std::string err;
  };
  const std::string in_progress = "An installation is already in progress.";
  // In the first case the draft is saved before the start is refused, so that line stays on
  // stdout; with --json the same run leaves stdout empty. The last case has two spaces after
  // [idle] because the step name between them is empty.
  const Case cases[] = {
      {"apply --wait while another install runs",
       {{"progress", busy}},
       {"apply", "--file", "FILE", "--wait"},
       1,
       "Draft saved (version 1).\n",
       "error: install start refused: " + in_progress + "\n"},
      {"apply --wait --json: nothing on stdout",
       {{"progress", busy}},
       {"--json", "apply", "--file", "FILE", "--wait"},
       1,
       "",
       "error: install start refused: " + in_progress + "\n"},
      {"resume --wait on an idle device",
       json::object(),
       {"resume", "--from", "install_runtime", "--wait"},
       1,
       "",
       "error: install start refused: Nothing to resume: the installation is idle, not blocked "
       "or failed.\n"},
      {"resume without --wait: the answer, status 0, as before",
       json::object(),
       {"resume", "--from", "install_runtime"},
       0,
       "Nothing to resume: the installation is idle, not blocked or failed.\n",
       "[idle]  \u2014 Waiting for setup\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sim sim({"--step-seconds", "60"});
    // An empty state leaves the simulator as it starts, which is idle: the resume cases depend on
    // that.
    if (!c.state.empty()) sim.set_state(c.state);
    ScopedTempDir dir;
    const std::string file = write_file(dir, "setup.json", kOpenAiJson);
    std::vector<std::string> args = c.args;
    // The path exists only once this case has its directory, so the table holds a placeholder.
    // std::string is spelled out because std::replace needs the old and the new value to have the
    // same type. Arguments without FILE pass through unchanged.
    std::replace(args.begin(), args.end(), std::string("FILE"), file);
    const RunResult r = run_cli(against(sim.url(), args), secret_env(), nullptr, 20);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    const auto lines = sim.request_lines();
    // Exactly one start: the refusal is not answered with another attempt.
    EXPECT_EQ(count_of(lines, kStart), 1u);
    EXPECT_EQ(count_of(lines, kPoll), 0u) << "a refused start is never followed";
  }
}

// The follow prints one warning for the whole outage, with the cause of the first failure, even
// when a later failure is of another kind.
TEST(ShortOutage, WaitsRideItOutWithOneWarning) {
  struct Case {
    const char* name;
    std::vector<json> faults;
    std::string cause;
    // The failed polls plus the good one that ends the wait: 2 + 1 + 1 = 4 in the first case, 1 +
    // 1 = 2 in the second.
    std::size_t polls;
  };
  const Case cases[] = {
      {"503 twice, then a dropped connection",
       {{{"path", kPollPath}, {"status", 503}, {"body", "busy"}, {"count", 2}},
        {{"path", kPollPath}, {"close", true}, {"count", 1}}},
       "local-api returned 503 Service Unavailable: busy",
       4},
      {"a dropped connection first",
       {{{"path", kPollPath}, {"close", true}, {"count", 1}}},
       "GET /api/v1/install/progress failed: ",
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sim sim({"--step-seconds", "0"});
    // The install is already complete, so the first poll that gets through also ends the follow.
    sim.set_state({{"progress", progress("completed", "done", "Setup complete")}});
    for (const auto& fault : c.faults) sim.fault(fault);
    const RunResult r = run_cli(against(sim.url(), {"progress", "--follow"}), {}, nullptr, 20);
    EXPECT_EQ(r.status, 0) << r.err;
    // Compared as a prefix, because the second case leaves open the connection error that follows
    // "failed: ".
    const std::string warning = "warning: lost contact with the local service (" + c.cause;
    EXPECT_EQ(r.err.substr(0, warning.size()), warning) << r.err;
    // One warning line, then the first good answer.
    const auto first_end = r.err.find('\n');
    EXPECT_TRUE(r.err.substr(0, first_end).ends_with("); still waiting")) << r.err;
    // Everything after the first line must be the completed line, so a second warning or a
    // repeated progress line would fail here.
    EXPECT_EQ(r.err.substr(first_end + 1), kCompletedLine);
    EXPECT_EQ(count_of(sim.request_lines(), kPoll), c.polls);
  }
}

// The outage begins after the install has been started, and apply still has to reach its closing
// text.
TEST(ShortOutage, ApplyWaitCarriesOnThroughAProxysBadGateway) {
  Sim sim({"--step-seconds", "0"});
  sim.fault(
      {{"path", kPollPath}, {"status", 502}, {"body", "<html>bad gateway</html>"}, {"count", 2}});
  ScopedTempDir dir;
  const std::string file = write_file(dir, "setup.json", kOpenAiJson);
  const RunResult r =
      run_cli(against(sim.url(), {"apply", "--file", file, "--wait"}), secret_env(), nullptr, 20);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\nSetup completed.\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("warning: lost contact with the local service (local-api returned 502 Bad "
                       "Gateway: <html>bad gateway</html>); still waiting\n"),
            std::string::npos)
      << r.err;
  // The first and the last occurrence coincide only if there is one; the check above has already
  // ruled out none.
  EXPECT_EQ(r.err.find("warning:"), r.err.rfind("warning:")) << "one warning per outage";
}

// --wait-timeout-seconds bounds the outage too. Once it has passed, the last poll's error becomes
// the error of the command, with status 1.
TEST(ShortOutage, TheWaitsOwnLimitEndsAnOutageWithTheLastError) {
  struct Case {
    const char* name;
    std::string limit;
    std::string err;
  };
  const std::string error = "error: local-api returned 503 Service Unavailable: down\n";
  const std::string warning =
      "warning: lost contact with the local service (local-api returned 503 Service "
      "Unavailable: down); still waiting\n";
  // With limit 0 there is no time left to wait in, so "still waiting" would be untrue and is not
  // printed. With limit 2 the warning comes first and the error follows.
  const Case cases[] = {
      {"limit 0: the first failed poll ends it, without a warning", "0", error},
      {"limit 2: polls are tried again until the limit passes", "2", warning + error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sim sim({"--step-seconds", "0"});
    // Count 0 keeps the fault in force for as long as the case runs, so the limit and not a
    // recovery has to end the wait.
    sim.fault({{"path", kPollPath}, {"status", 503}, {"body", "down"}, {"count", 0}});
    const RunResult r =
        run_cli(against(sim.url(), {"progress", "--follow", "--wait-timeout-seconds", c.limit}), {},
                nullptr, 20);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

// The page carries line ends and terminal sequences, one that sets the window title and one that
// clears the screen. They must come out as visible text within a single line.
TEST(ServiceText, AProxysHtmlPageIsOneEscapedErrorLine) {
  const std::string page =
      "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n"
      "<body>\x1b]0;owned\x07\x1b[2J</body>\r\n</html>\r\n";
  // Raw literals: \r, \n and \x1b are backslashes and letters here, as the user should see them.
  // The final line end of the page is left out because the two commands treat it differently:
  // status shows it escaped, progress drops it.
  const std::string escaped = R"(<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n)"
                              R"(<body>\x1b]0;owned\x07\x1b[2J</body>\r\n</html>)";
  struct Case {
    const char* name;
    std::string path;
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {"status",
       "/api/v1/device/status",
       {"status"},
       "error: local-api returned 502 Bad Gateway: " + escaped + R"(\r\n)" + "\n"},
      {"progress",
       kPollPath,
       {"progress"},
       "error: local-api returned 502 Bad Gateway: " + escaped + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sim sim({"--step-seconds", "0"});
    sim.fault({{"path", c.path}, {"status", 502}, {"body", page}});
    const RunResult r = run_cli(against(sim.url(), c.args));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    // The exact comparison already implies this; the check states the rule itself and still holds
    // if the expected text is edited.
    EXPECT_TRUE(free_of_control_bytes(r.err));
  }
}

// Puts control characters into the host name, the step, the detail, a checkpoint label and the
// claim code, which reach the terminal through two commands.
TEST(ServiceText, FieldsShownInTextAreEscaped) {
  Sim sim({"--step-seconds", "0"});
  sim.set_state({{"hostname", "box\x1b[2J"},
                 {"progress", progress("blocked", "llm\r", "model\nmissing")},
                 {"checkpoints",
                  {{{"name", "llm"},
                    {"label", "AI\x1b]0;t\x07"},
                    {"completed", false},
                    {"completed_at_unix", nullptr}}}},
                 {"cloud_bridge",
                  {{"claim_code", "ZF\x1b[31m-1"},
                   {"claim_state", "unclaimed"},
                   {"already_registered", false}}}});
  const RunResult status = run_cli(against(sim.url(), {"status"}));
  EXPECT_EQ(status.status, 0);
  EXPECT_NE(status.out.find("Local hostname: box\\x1b[2J\n"), std::string::npos) << status.out;
  // A newline inside the detail needs its own check, since free_of_control_bytes accepts line
  // ends. Unescaped, it would let the service forge a line of output.
  EXPECT_NE(status.out.find("Progress: [blocked] llm\\r \u2014 model\\nmissing\n"),
            std::string::npos)
      << status.out;
  EXPECT_NE(status.out.find("  Code: ZF\\x1b[31m-1\n"), std::string::npos) << status.out;
  EXPECT_TRUE(free_of_control_bytes(status.out)) << status.out;

  const RunResult checkpoints = run_cli(against(sim.url(), {"checkpoints"}));
  EXPECT_EQ(checkpoints.status, 0);
  EXPECT_EQ(checkpoints.out, "[ ] llm \u2014 AI\\x1b]0;t\\x07\n");

  // --json stays JSON: the texts arrive as sent, escaped the JSON way.
  const RunResult json_out = run_cli(against(sim.url(), {"--json", "checkpoints"}));
  // Parsing undoes the JSON escapes, so the label has to equal the original bytes. Applying the
  // text escaping as well would leave literal backslashes in it.
  EXPECT_EQ(json::parse(json_out.out)[0]["label"], "AI\x1b]0;t\x07");
}

}  // namespace
