// diagnose against the simulator: the report in each state a device can be in, its exit
// status, the --json document, and that it never writes to the service.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/automation_support.h"
#include "e2e/harness.h"
#include "support/temp_dir.h"

namespace {

using e2e::against;
using e2e::run_cli;
using e2e::RunResult;
using e2e::Sim;
using nlohmann::json;

// A PATH whose timedatectl prints `answer` (or none at all), so the clock is the test's.
class FakeTimedatectl {
 public:
  // Without an answer no script is written, so the directory stays empty and a lookup of
  // timedatectl through PATH finds nothing. With one, the script answers a single exact argument
  // list and exits 1 on anything else, so a change in how the program asks shows up as a failed
  // query.
  explicit FakeTimedatectl(const std::optional<std::string>& answer) {
    if (!answer) return;
    const auto path = dir_.path() / "timedatectl";
    // The stream is a temporary, closed at the end of this statement. The script must be closed
    // before it is run, because Linux refuses to execute a file that is still open for writing.
    std::ofstream(path) << "#!/bin/sh\n"
                        << "[ \"$*\" = \"show -p NTPSynchronized --value\" ] || exit 1\n"
                        << "echo " << *answer << "\n";
    ::chmod(path.c_str(), 0755);
  }
  // PATH is replaced rather than extended, so the machine's own timedatectl cannot be found
  // through it. The script itself starts through /bin/sh by absolute path and uses commands built
  // into the shell.
  std::map<std::string, std::string> env() const { return {{"PATH", dir_.path().string()}}; }

 private:
  // Holds the directory that env() names, so the object has to outlive the runs that use its
  // environment.
  zefra::testing::ScopedTempDir dir_;
};

// On a duplicate key the value from a stays, because insert skips keys that are already there: {K:
// 1} merged with {K: 2} gives {K: 1}. Put the map that must win first.
std::map<std::string, std::string> merged(std::map<std::string, std::string> a,
                                          const std::map<std::string, std::string>& b) {
  a.insert(b.begin(), b.end());
  return a;
}

// The lines of the report after "Findings:".
std::string findings_of(const std::string& out) {
  // The newline in the search ties the match to the start of a line, and + 1 drops it again, so
  // the result begins with the Findings line itself. Without the npos test, npos + 1 would wrap to
  // 0 and return the whole report.
  const auto at = out.find("\nFindings");
  return at == std::string::npos ? "" : out.substr(at + 1);
}

// One device state and the report expected for it. findings is the exact text from the Findings
// line to the end of the output, or the marker SKIP-CODE, which selects looser checks in the loop.
struct Case {
  const char* name;
  std::vector<std::string> sim_args;
  std::vector<std::string> before;  // a command run first, when not empty
  std::map<std::string, std::string> env;
  int status;
  std::string findings;
};

// Each case gets its own simulator, so a draft or a blocked install cannot leak into the next.
// Warnings alone leave the status at 0; one error makes it 1, also when a warning stands beside
// it, as in the token cases.
TEST(Diagnose, ReportsFindingsLastAndFailsOnlyOnErrors) {
  zefra::testing::ScopedTempDir dir;
  const std::string file = e2e::write_file(dir, "setup.yaml", automation::kFullYaml);
  const std::string blocked_detail = "Installing the runtime is blocked: simulated block; resume when ready";
  const std::vector<Case> cases = {
      {"fresh device: nothing staged", {}, {}, {}, 0,
       "Findings:\n"
       "  warning: No setup draft is staged, so there is nothing to install\n"
       "    next: zefra-setup apply --file setup.yaml --wait (zefra-setup template writes a "
       "starting file)\n"},
      {"draft staged", {}, {"validate", "--file", file, "--push-draft"}, {}, 0, "Findings: none\n"},
      {"blocked", {"--block-at", "install_runtime"}, {"apply", "--file", file, "--wait"}, {}, 1,
       "Findings:\n  error: The installation is blocked at install_runtime: " + blocked_detail +
           "\n    next: zefra-setup resume --from install_runtime --wait\n"},
      {"failed", {"--fail-at", "prepare_llm"}, {"apply", "--file", file, "--wait"}, {}, 1,
       "Findings:\n  error: The installation is failed at prepare_llm: Preparing the AI provider "
       "failed: simulated failure\n    next: zefra-setup resume --from prepare_llm --wait\n"},
      {"completed, not claimed yet", {"--hostname", "diag-host"}, {"apply", "--file", file, "--wait"}, {}, 0,
       "SKIP-CODE"},
      {"no token where one is wanted", {"--require-token", "right"}, {}, {}, 1,
       "Findings:\n"
       "  error: The service wants a setup token and none is configured: local-api returned 401 "
       "Unauthorized: {\"error\":\"setup token required\"}\n"
       "    next: pass --setup-token-file FILE (- for standard input) or set "
       "ZEFRA_FERROX_SETUP_TOKEN\n"
       "  warning: No setup draft is staged, so there is nothing to install\n"
       "    next: zefra-setup apply --file setup.yaml --wait (zefra-setup template writes a "
       "starting file)\n"},
      {"token refused", {"--require-token", "right"}, {}, {{"ZEFRA_SETUP_TOKEN", "wrong"}}, 1,
       "Findings:\n"
       "  error: The service refused the setup token from ZEFRA_SETUP_TOKEN: local-api returned "
       "403 Forbidden: {\"error\":\"invalid setup token\"}\n"
       "    next: check the token the device shows for its setup and pass that one\n"
       "  warning: No setup draft is staged, so there is nothing to install\n"
       "    next: zefra-setup apply --file setup.yaml --wait (zefra-setup template writes a "
       "starting file)\n"},
  };
  // Shared by all cases, so a clock warning does not get mixed into the expected findings.
  const FakeTimedatectl synced("yes");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> sim_args = {"--step-seconds", "0"};
    sim_args.insert(sim_args.end(), c.sim_args.begin(), c.sim_args.end());
    Sim sim(sim_args);
    // The first map wins: a case can add a variable, but cannot override one that secret_env sets.
    const auto env = merged(merged(automation::secret_env(), c.env), synced.env());
    // The result is dropped because some preparations are meant to end badly: apply stops at a
    // blocked or failed step, and that state is what diagnose has to describe.
    if (!c.before.empty()) run_cli(against(sim.url(), c.before), env);
    // Must come between the preparation and diagnose. Otherwise the writes made by validate or
    // apply would appear in the request list compared below.
    sim.clear_requests();

    const RunResult r = run_cli(against(sim.url(), {"diagnose"}), env);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    automation::expect_no_secrets(r);
    if (std::string(c.findings) == "SKIP-CODE") {
      // The claim code is the simulator's; the finding names it.
      const std::string findings = findings_of(r.out);
      // rfind with position 0 can match only at the start, so a result of 0 means "begins with".
      // The comparison stops at ZF- because the rest of the code varies.
      EXPECT_EQ(findings.rfind("Findings:\n  warning: Setup is complete but the device is not "
                               "claimed yet (claim code ZF-", 0), 0u) << findings;
      EXPECT_NE(findings.find("    next: zefra-setup status shows the claim link to open\n"),
                std::string::npos);
      EXPECT_NE(r.out.find("Cloud settings: API base URL https://cloud.example/api, access key set\n"),
                std::string::npos) << r.out;
    } else {
      // Full equality also catches an extra finding, a missing one and a changed order: errors
      // stand before warnings.
      EXPECT_EQ(findings_of(r.out), c.findings) << r.out;
    }
    EXPECT_NE(r.out.find("Local API: " + sim.url() + " (from --api-base)\n"), std::string::npos);
    EXPECT_NE(r.out.find("Clock synchronised: yes\n"), std::string::npos);
    // Reading only: every request a GET, and the same reads whatever the state.
    EXPECT_EQ(sim.request_lines(),
              (std::vector<std::string>{e2e::kHealth, e2e::kStatus, e2e::kPoll, e2e::kCheckpoints,
                                        e2e::kDiagnostics, e2e::kGetCloud, e2e::kGetDraft}));
  }
}

// No simulator runs here. With timedatectl missing as well, the clock is reported as unknown, not
// as unsynchronised.
TEST(Diagnose, ServiceDownIsAFindingAndNothingElseIsAsked) {
  const FakeTimedatectl none(std::nullopt);
  const std::string url = e2e::dead_url();
  const RunResult r = run_cli(against(url, {"diagnose"}), none.env());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  // Matched as one block, so a line slipped in between the token, clock and service lines would
  // fail.
  EXPECT_NE(r.out.find("Setup token: none\nClock synchronised: unknown\n\nService: not reachable\n\n"),
            std::string::npos)
      << r.out;
  // The unreachable service is the sole finding: an unknown clock does not add a warning.
  EXPECT_EQ(findings_of(r.out),
            "Findings:\n  error: The local setup service at " + url +
                " is not reachable: GET /healthz failed: Connection refused\n"
                "    next: systemctl start zefra-ferrox-local-api\n");
}

// Combines a blocked install, a required token and an unsynchronised clock, so that one document
// holds both an error and a warning.
TEST(Diagnose, JsonIsOneSortedDocumentWithTheSameFactsAndNoSecret) {
  zefra::testing::ScopedTempDir dir;
  const std::string file = e2e::write_file(dir, "setup.yaml", automation::kFullYaml);
  Sim sim({"--step-seconds", "0", "--block-at", "install_runtime", "--require-token", "tok"});
  const FakeTimedatectl unsynced("no");
  auto env = merged(automation::secret_env(), unsynced.env());
  // Assignment overwrites where merged would keep an older value. The address comes from the
  // environment here, not from --api-base, which is why the document gives "environment" as its
  // source.
  env["ZEFRA_SETUP_API_BASE"] = sim.url();
  env["ZEFRA_SETUP_TOKEN"] = "tok";
  // Leaves cloud settings, a draft and a blocked step behind for diagnose to report.
  run_cli({"apply", "--file", file, "--wait"}, env);

  const RunResult r = run_cli({"--json", "diagnose"}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  automation::expect_no_secrets(r);
  // The closing quote matters: tok alone would also match inside the key setup_token, while tok"
  // finds a string that ends with the token.
  EXPECT_EQ(r.out.find("tok\""), std::string::npos);
  const json doc = json::parse(r.out);
  // A json object keeps its keys sorted, so writing the parsed document out again gives the
  // canonical form. Byte equality then proves order, indentation and the single final newline at
  // once.
  EXPECT_EQ(r.out, doc.dump(2) + "\n") << "keys sorted at every depth, two-space indents";
  EXPECT_EQ(doc["local_api"], json({{"base_url", sim.url()}, {"source", "environment"}}));
  EXPECT_EQ(doc["setup_token"], json({{"configured", true}, {"source", "ZEFRA_SETUP_TOKEN"}}));
  EXPECT_EQ(doc["clock"], json({{"synchronized", false}}));
  EXPECT_EQ(doc["version"], "0.1.0");
  const json& service = doc["service"];
  EXPECT_EQ(service["reachable"], true);
  // The measured time differs from run to run, so just its type is checked.
  EXPECT_TRUE(service["health_ms"].is_number_unsigned());
  EXPECT_EQ(service["progress"]["state"], "blocked");
  EXPECT_EQ(service["cloud"], json({{"access_key", "set"}, {"api_base_url", "https://cloud.example/api"}}));
  EXPECT_EQ(service["draft"]["gateways"][0]["secret_fields"], json({"bot_token"}));
  EXPECT_EQ(service["draft"]["present"], true);
  EXPECT_EQ(service["checkpoints"][2]["name"], "install_runtime");
  EXPECT_EQ(service["status"]["setup_token_required"], true);
  // Both sides are parsed, so the layout of the literal is irrelevant, but the order of the array
  // counts: the error first.
  EXPECT_EQ(doc["findings"],
            json::parse(R"([
    {"severity": "error",
     "message": "The installation is blocked at install_runtime: Installing the runtime is blocked: simulated block; resume when ready",
     "hint": "zefra-setup resume --from install_runtime --wait"},
    {"severity": "warning",
     "message": "The system clock is not synchronised; a wrong clock breaks cloud registration",
     "hint": "timedatectl set-ntp true"}])"));
}

}  // namespace
