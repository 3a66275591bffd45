// status, progress and checkpoints against the simulator, in text and JSON.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

using e2e::progress;
using e2e::run_cli;
using e2e::RunResult;
using e2e::Sim;
using nlohmann::json;

// The running record is reused by the status, JSON and polling tests, so a change to its step or
// detail has to be repeated in each expected line that spells out "[running] install_runtime" or
// the matching JSON.
const json kRunning = progress("running", "install_runtime", "Installing the runtime\u2026");
const std::string kClaimWithUrlBlock =
    "Claim this agent in zefra Cloud:\n"
    "  Code: ABC-123\n"
    "  URL:  https://cloud.example/claim?code=ABC-123&name=pi-kitchen\n"
    "\n"
    "Or open the local browser UI if you prefer:\n"
    "  http://127.0.0.1:8081/\n";

// One run of the status command: sim_args go to the simulator at start, state and fault are
// applied once it is up, and the last field is the stdout expected from the second line on.
struct StatusCase {
  const char* name;
  std::vector<std::string> sim_args;
  json state;
  json fault;                       // null: none
  std::string out_after_local_api;  // stdout after the "Local API: ..." line
};

// Whole outputs are compared, so one extra, missing or reordered line fails a case. Exit status 0
// and an empty stderr are expected even where a request is made to fail: a failed optional read
// shortens the report and does not turn it into an error.
TEST(Status, TextViewShowsStatusProgressAndTheClaimBlock) {
  // The spaces around the code are there on purpose: "  ABC-123 " has to come out as "Code:
  // ABC-123" and as code=ABC-123 in the link, which shows that it is trimmed before both uses.
  const json bridge = {
      {"claim_code", "  ABC-123 "}, {"claim_state", "unclaimed"}, {"already_registered", false}};
  const json cloud = {{"apiBaseUrl", "https://cloud.example/api/"}};
  // The cases walk down the claim block's choices: a full link, a code without a link when the
  // base URL is unreadable or absent, no code yet, and already registered, which wins although a
  // code is present. A code of three spaces counts as no code. With diagnostics failing, the block
  // and its leading blank line vanish altogether. The line counts in the names include the "Local
  // API" line, so five means that line plus four, and a null host name drops one more.
  const std::vector<StatusCase> cases = {
      {"claim with URL, named after the host",
       {},
       {{"progress", kRunning},
        {"hostname", "pi-kitchen"},
        {"cloud", cloud},
        {"cloud_bridge", bridge}},
       nullptr,
       "Setup token required: false\n"
       "Staged draft present: false\n"
       "Local hostname: pi-kitchen\n"
       "Progress: [running] install_runtime \u2014 Installing the runtime\u2026\n"
       "\n" +
           kClaimWithUrlBlock},
      {"diagnostics failing leaves five lines",
       {},
       {{"progress", kRunning},
        {"hostname", "pi-kitchen"},
        {"cloud", cloud},
        {"cloud_bridge", bridge}},
       {{"path", "/api/v1/troubleshooting/diagnostics"}, {"status", 500}, {"body", "boom"}},
       "Setup token required: false\n"
       "Staged draft present: false\n"
       "Local hostname: pi-kitchen\n"
       "Progress: [running] install_runtime \u2014 Installing the runtime\u2026\n"},
      {"no host name and diagnostics failing leaves four lines",
       {"--require-token", "t"},
       {{"progress", progress("failed", "prepare_llm", "no model")},
        {"hostname", nullptr},
        {"draft", {{"version", 1}}}},
       {{"path", "/api/v1/troubleshooting/diagnostics"}, {"close", true}},
       "Setup token required: true\n"
       "Staged draft present: true\n"
       "Progress: [failed] prepare_llm \u2014 no model\n"},
      {"cloud settings failing: code without URL",
       {},
       {{"progress", kRunning},
        {"hostname", "pi-kitchen"},
        {"cloud", cloud},
        {"cloud_bridge", bridge}},
       {{"path", "/api/v1/cloud/config"}, {"status", 500}, {"body", "boom"}},
       "Setup token required: false\n"
       "Staged draft present: false\n"
       "Local hostname: pi-kitchen\n"
       "Progress: [running] install_runtime \u2014 Installing the runtime\u2026\n"
       "\n"
       "Claim this agent in zefra Cloud:\n"
       "  Code: ABC-123\n"
       "  Open the dashboard Claim flow and enter the code above.\n"
       "  (No cloud api base URL was configured to build a full claim URL.)\n"},
      {"cloud settings without a base URL: code without URL",
       {},
       {{"progress", progress("idle", "", "")},
        {"hostname", nullptr},
        {"cloud", json::object()},
        {"cloud_bridge", bridge}},
       nullptr,
       "Setup token required: false\n"
       "Staged draft present: false\n"
       "Progress: [idle]  \u2014 \n"
       "\n"
       "Claim this agent in zefra Cloud:\n"
       "  Code: ABC-123\n"
       "  Open the dashboard Claim flow and enter the code above.\n"
       "  (No cloud api base URL was configured to build a full claim URL.)\n"},
      {"no claim code yet, with the bridge's last error",
       {},
       {{"progress", progress("completed", "done", "Setup complete")},
        {"hostname", "pi"},
        {"cloud_bridge",
         {{"claim_code", "   "},
          {"already_registered", false},
          {"last_error", "cloud unreachable"}}}},
       nullptr,
       "Setup token required: false\n"
       "Staged draft present: false\n"
       "Local hostname: pi\n"
       "Progress: [completed] done \u2014 Setup complete\n"
       "\n"
       "No claim code is available yet.\n"
       "Check cloud registration with: zefra-setup status\n"
       "  cloud bridge last_error: cloud unreachable\n"},
      {"already registered wins over a claim code",
       {},
       {{"progress", progress("completed", "done", "Setup complete")},
        {"hostname", "pi"},
        {"cloud", cloud},
        {"cloud_bridge", {{"claim_code", "ABC-123"}, {"already_registered", true}}}},
       nullptr,
       "Setup token required: false\n"
       "Staged draft present: false\n"
       "Local hostname: pi\n"
       "Progress: [completed] done \u2014 Setup complete\n"
       "\n"
       "This device serial is already registered in zefra Cloud.\n"
       "Decommission or reset it from the dashboard, then re-run setup.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case's own arguments follow the common ones, so "--require-token t" is added to
    // "--step-seconds 0" and does not replace it.
    std::vector<std::string> sim_args = {"--step-seconds", "0"};
    sim_args.insert(sim_args.end(), c.sim_args.begin(), c.sim_args.end());
    // A new simulator for each case, because the token requirement is a start argument and cannot
    // be carried by set_state. It also keeps one case's fault or bridge record from leaking into
    // the next.
    Sim sim(sim_args);
    sim.set_state(c.state);
    // A null fault means that every request is answered normally, so nothing is registered.
    if (!c.fault.is_null()) sim.fault(c.fault);
    const RunResult r = run_cli(e2e::against(sim.url(), {"status"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The simulator's address is known only at run time, so the first line is built here and not
    // stored in the table.
    EXPECT_EQ(r.out, "Local API: " + sim.url() + "\n" + c.out_after_local_api);
  }
}

// The exact text is compared and not a parsed document, which also pins the key order, the
// two-space indent and the final newline that scripts may see.
TEST(Status, JsonDocumentHoldsTheStatusRecordThenTheClaimOrNull) {
  Sim sim({"--step-seconds", "0"});
  // Both the code and the host name contain a space. In claim_url each becomes %20, giving
  // code=ABC%201&name=Kitchen%20Pi, while claim_code and local_hostname keep the plain space.
  sim.set_state({{"progress", kRunning},
                 {"hostname", "Kitchen Pi"},
                 {"cloud", {{"apiBaseUrl", "https://cloud.example"}}},
                 {"cloud_bridge",
                  {{"claim_code", "ABC 1"},
                   {"claim_state", "unclaimed"},
                   {"already_registered", false},
                   {"last_error", "late"}}}});
  const RunResult with_claim = run_cli(e2e::against(sim.url(), {"status", "--json"}));
  EXPECT_EQ(with_claim.status, 0);
  EXPECT_EQ(with_claim.err, "");
  EXPECT_EQ(with_claim.out,
            "{\n"
            "  \"status\": {\n"
            "    \"staged_draft_present\": false,\n"
            "    \"install_progress\": {\n"
            "      \"state\": \"running\",\n"
            "      \"step\": \"install_runtime\",\n"
            "      \"detail\": \"Installing the runtime\u2026\",\n"
            "      \"updated_at_unix\": 1700000000\n"
            "    },\n"
            "    \"setup_token_required\": false,\n"
            "    \"local_hostname\": \"Kitchen Pi\"\n"
            "  },\n"
            "  \"claim\": {\n"
            "    \"claim_code\": \"ABC 1\",\n"
            "    \"claim_url\": \"https://cloud.example/claim?code=ABC%201&name=Kitchen%20Pi\",\n"
            "    \"already_registered\": false,\n"
            "    \"claim_state\": \"unclaimed\",\n"
            "    \"last_error\": \"late\"\n"
            "  }\n"
            "}\n");

  // Only the host name is given here, yet the running progress is expected again below: set_state
  // changes the named keys and leaves the earlier ones in place.
  sim.set_state({{"hostname", nullptr}});
  // The cloud_bridge record is still set, so it is the failed diagnostics read that makes the
  // claim null. The key stays in the document, and the exit status stays 0.
  sim.fault({{"path", "/api/v1/troubleshooting/diagnostics"}, {"status", 503}, {"body", "x"}});
  // The flag stands before the command here and after it in the first run; both places have to
  // work.
  const RunResult without_claim = run_cli(e2e::against(sim.url(), {"--json", "status"}));
  EXPECT_EQ(without_claim.status, 0);
  EXPECT_EQ(without_claim.err, "");
  EXPECT_EQ(without_claim.out,
            "{\n"
            "  \"status\": {\n"
            "    \"staged_draft_present\": false,\n"
            "    \"install_progress\": {\n"
            "      \"state\": \"running\",\n"
            "      \"step\": \"install_runtime\",\n"
            "      \"detail\": \"Installing the runtime\u2026\",\n"
            "      \"updated_at_unix\": 1700000000\n"
            "    },\n"
            "    \"setup_token_required\": false,\n"
            "    \"local_hostname\": null\n"
            "  },\n"
            "  \"claim\": null\n"
            "}\n");
}

// The list is compared as a whole, so a write, a repeated read or a changed order fails the test.
// The health check comes first, and the two reads behind the claim block, cloud settings and
// diagnostics, come last.
TEST(Status, ReadsOnlyAndInThisOrder) {
  Sim sim({"--step-seconds", "0"});
  const RunResult r = run_cli(e2e::against(sim.url(), {"status"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sim.request_lines(), (std::vector<std::string>{
                                     e2e::kHealth,
                                     e2e::kStatus,
                                     e2e::kGetCloud,
                                     e2e::kDiagnostics,
                                 }));
}

// Builds the expected document by joining strings. Nothing is escaped, so state, step and detail
// must not contain quotes, backslashes or control characters. The time is fixed at 1700000000, the
// value the progress records in these tests carry.
std::string progress_json_text(const std::string& state, const std::string& step,
                               const std::string& detail) {
  return "{\n  \"state\": \"" + state + "\",\n  \"step\": \"" + step + "\",\n  \"detail\": \"" +
         detail + "\",\n  \"updated_at_unix\": 1700000000\n}\n";
}

// One run of the progress command: args include the command itself, and status, out and err are
// the exact results expected. Keeping out and err apart matters, since --follow moves the progress
// line from stdout to stderr.
struct ProgressCase {
  const char* name;
  json state;
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
};

// Every state here is the first poll's answer, so no case sleeps.
TEST(Progress, OnceOnStdoutFollowedOnStderrWithTheOutcomeAsStatus) {
  // These records stand for ways an install can stop, and the failed one is used both with and
  // without --follow to show that the same state gives status 0 in one case and 2 in the other.
  const json failed = progress("failed", "prepare_llm", "Preparing the AI provider failed");
  const std::string failed_line = "[failed] prepare_llm \u2014 Preparing the AI provider failed\n";
  const json blocked = progress("blocked", "register_cloud", "waiting for you");
  const json completed = progress("completed", "done", "Setup complete");
  // Without --follow the status only says whether the read worked, so a failed install still gives
  // 0. With it the outcome decides: 0 for completed, 2 for failed or blocked, 3 for a timeout. A
  // zero timeout still allows one poll, so the line is printed before the command gives up. With
  // --json the "Timed out" notice is absent, and stdout carries the last record seen, as the
  // queued case shows.
  const std::vector<ProgressCase> cases = {
      {"once, failed, still status 0", failed, {"progress"}, 0, failed_line, ""},
      {"once, running",
       kRunning,
       {"progress"},
       0,
       "[running] install_runtime \u2014 Installing the runtime\u2026\n",
       ""},
      {"once, empty step and detail",
       progress("idle", "", ""),
       {"progress"},
       0,
       "[idle]  \u2014 \n",
       ""},
      {"once, timeout ignored",
       completed,
       {"progress", "--wait-timeout-seconds", "0"},
       0,
       "[completed] done \u2014 Setup complete\n",
       ""},
      {"once, json",
       failed,
       {"progress", "--json"},
       0,
       progress_json_text("failed", "prepare_llm", "Preparing the AI provider failed"),
       ""},
      {"followed, failed", failed, {"progress", "--follow"}, 2, "", failed_line},
      {"followed, blocked",
       blocked,
       {"progress", "--follow"},
       2,
       "",
       "[blocked] register_cloud \u2014 waiting for you\n"},
      {"followed, completed",
       completed,
       {"progress", "--follow"},
       0,
       "",
       "[completed] done \u2014 Setup complete\n"},
      {"followed, running, zero timeout polls once and says it timed out",
       kRunning,
       {"progress", "--follow", "--wait-timeout-seconds", "0"},
       3,
       "",
       "[running] install_runtime \u2014 Installing the runtime\u2026\n"
       "Timed out after 0s waiting for install (last: [running] install_runtime \u2014 "
       "Installing the runtime\u2026)\n"},
      {"followed, json, the line still on stderr",
       blocked,
       {"progress", "--follow", "--json"},
       2,
       progress_json_text("blocked", "register_cloud", "waiting for you"),
       "[blocked] register_cloud \u2014 waiting for you\n"},
      {"followed, json, timeout",
       progress("queued", "check_device", "queued"),
       {"--json", "progress", "--wait-timeout-seconds", "0", "--follow"},
       3,
       progress_json_text("queued", "check_device", "queued"),
       "[queued] check_device \u2014 queued\n"},
  };
  // One simulator serves all the cases, since none needs its own start arguments; the loop clears
  // it between runs.
  Sim sim({"--step-seconds", "0"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset has to come before set_state and before the run: the request list checked at the end
    // of the loop must hold this case's two lines and nothing from earlier cases.
    sim.reset();
    sim.set_state({{"progress", c.state}});
    const RunResult r = run_cli(e2e::against(sim.url(), c.args));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    // One health check and exactly one progress read in every case.
    EXPECT_EQ(sim.request_lines(), (std::vector<std::string>{e2e::kHealth, e2e::kPoll}));
  }
}

// The script answers the first poll with running and a later one with completed, so this run has
// to go past its first poll, unlike the table above.
TEST(Progress, FollowKeepsPollingUntilTheInstallEnds) {
  Sim sim({"--step-seconds", "0"});
  sim.set_state({{"progress_script", {kRunning, progress("completed", "done", "Setup complete")}}});
  const RunResult r = run_cli(e2e::against(sim.url(), {"progress", "--follow", "--json"}));
  EXPECT_EQ(r.status, 0);
  // Each state seen is reported on stderr as it comes, in order.
  EXPECT_EQ(r.err,
            "[running] install_runtime \u2014 Installing the runtime\u2026\n"
            "[completed] done \u2014 Setup complete\n");
  // Although two records were read, stdout holds one document, the final one, so it can be parsed
  // as it stands.
  EXPECT_EQ(r.out, progress_json_text("completed", "done", "Setup complete"));
}

// A 4xx is final (5xx answers are ridden out, see faults_test).
TEST(Progress, AFailingPollEndsTheFollowWithItsError) {
  Sim sim({"--step-seconds", "0"});
  // A running install would keep the follow loop going, so it is the error answer that must end
  // it.
  sim.set_state({{"progress", kRunning}});
  sim.fault({{"path", "/api/v1/install/progress"}, {"status", 400}, {"body", "boom"}});
  const RunResult r = run_cli(e2e::against(sim.url(), {"progress", "--follow", "--json"}));
  EXPECT_EQ(r.status, 1);
  // No partial or empty document is left on stdout, even with --json.
  EXPECT_EQ(r.out, "");
  // The message carries the status code, its reason phrase and the response body, here "boom".
  EXPECT_EQ(r.err, "error: local-api returned 400 Bad Request: boom\n");
}

// The steps are expected in the order in which the simulator holds them, neither sorted by name
// nor grouped by completion. The empty list is tried first, before any state is set, because it
// has its own output in each format.
TEST(Checkpoints, ListsStepsInServiceOrderInTextAndJson) {
  Sim sim({"--step-seconds", "0"});
  const RunResult empty = run_cli(e2e::against(sim.url(), {"checkpoints"}));
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, "No checkpoints recorded yet.\n");
  EXPECT_EQ(empty.err, "");
  const RunResult empty_json = run_cli(e2e::against(sim.url(), {"checkpoints", "--json"}));
  EXPECT_EQ(empty_json.status, 0);
  // An empty list is still a valid document in JSON, where the text view prints a sentence.
  EXPECT_EQ(empty_json.out, "[]\n");

  sim.set_state({{"checkpoints",
                  {{{"name", "write_config"},
                    {"label", "Writing the configuration"},
                    {"completed", true},
                    {"completed_at_unix", 1700000005}},
                   {{"name", "check_device"},
                    {"label", "Checking the device"},
                    {"completed", false},
                    {"completed_at_unix", nullptr}},
                   {{"name", "x"}, {"label", ""}, {"completed", true}}}}});
  const RunResult text = run_cli(e2e::against(sim.url(), {"checkpoints"}));
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.err, "");
  EXPECT_EQ(text.out,
            "[x] write_config \u2014 Writing the configuration\n"
            "[ ] check_device \u2014 Checking the device\n"
            "[x] x \u2014 \n");
  const RunResult as_json = run_cli(e2e::against(sim.url(), {"checkpoints", "--json"}));
  EXPECT_EQ(as_json.status, 0);
  EXPECT_EQ(as_json.err, "");
  // completed and completed_at_unix are independent: step x is completed and still has a null
  // time.
  EXPECT_EQ(as_json.out,
            "[\n"
            "  {\n"
            "    \"name\": \"write_config\",\n"
            "    \"label\": \"Writing the configuration\",\n"
            "    \"completed\": true,\n"
            "    \"completed_at_unix\": 1700000005\n"
            "  },\n"
            "  {\n"
            "    \"name\": \"check_device\",\n"
            "    \"label\": \"Checking the device\",\n"
            "    \"completed\": false,\n"
            "    \"completed_at_unix\": null\n"
            "  },\n"
            "  {\n"
            "    \"name\": \"x\",\n"
            "    \"label\": \"\",\n"
            "    \"completed\": true,\n"
            "    \"completed_at_unix\": null\n"
            "  }\n"
            "]\n");
}

}  // namespace
