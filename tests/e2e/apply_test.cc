// apply against the simulator: what it sends and in which order, what it prints for each way
// an install ends, and the rules that pick the setup, the retry step and the wait limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/automation_support.h"
#include "e2e/harness.h"

namespace {

using automation::body_of;
using automation::expect_no_secrets;
using automation::kBotToken;
using automation::kCloudKey;
using automation::kFullCloudBody;
using automation::kFullDraftBody;
using automation::kFullYaml;
using automation::kOpenAiDraftBody;
using automation::kOpenAiJson;
using automation::kOpenAiKey;
using automation::secret_env;
using automation::sorted_document;
using e2e::against;
using e2e::kCheckpoints;
using e2e::kDiagnostics;
using e2e::kGetCloud;
using e2e::kHealth;
using e2e::kPoll;
using e2e::kPutCloud;
using e2e::kPutDraft;
using e2e::kStart;
using e2e::run_cli;
using e2e::RunResult;
using e2e::Sim;
using e2e::write_file;
using nlohmann::json;
using zefra::testing::ScopedTempDir;

// The progress that the start's own response carries, printed in text mode before the first poll.
// A text-mode run whose start succeeded has this line on stderr ahead of its poll lines; a --json
// run leaves it out.
const std::string kQueuedLine = "[queued] check_device \u2014 Installation queued\n";
// With --step-seconds 0 the first poll already finds the install done, so this line follows the
// queued one directly, with no running line between them.
const std::string kCompletedLine = "[completed] done \u2014 Setup complete\n";
// Stdout up to the start for a setup with cloud settings. A setup without them prints no "Cloud
// config saved." line, so those cases spell out the two remaining lines.
const std::string kSavedAndStarted =
    "Cloud config saved.\nDraft saved (version 1).\nInstallation started.\n";

using automation::kBridge;

// Takes `a` by value and returns the extended copy, so a braced list can be passed straight in and
// the caller's own vectors stay as they were. For example, {"apply", "--file", path} and {"--llm",
// "ollama"} give the five arguments in that order.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The whole block as printed when a claim URL can be built; only the URL differs between cases.
// The case without a cloud base URL has other lines after the code and writes them out itself.
std::string claim_block(const std::string& url) {
  return "Claim this agent in zefra Cloud:\n"
         "  Code: ZF-TEST-CODE\n"
         "  URL:  " +
         url +
         "\n"
         "\n"
         "Or open the local browser UI if you prefer:\n"
         "  http://127.0.0.1:8081/\n";
}

// One run of apply and what must come of it. Empty strings act as switches here: without a file
// name no file is written, and without a cloud body the body check is skipped, which leaves the
// comparison with `lines` to prove that no cloud request went out.
struct SendCase {
  const char* name;
  std::string file_name;  // empty: apply from flags
  std::string file_content;
  std::vector<std::string> args;  // "FILE" stands for the written file's path
  std::string out;
  std::vector<std::string> lines;
  std::string cloud_body;  // empty: no cloud request expected
  std::string draft_body;
  std::string warning;  // stderr before the start's progress line
};

// Compares the complete stdout, stderr and request list of each run, so an extra line or request
// fails the test just as a missing one does. The flag cases also pin the defaults: `--llm ollama`
// alone sends null for the device name and time zone, and a base URL and model that nobody typed.
TEST(ApplySend, StoresCloudThenDraftThenStartsWithWriteHeaders) {
  // The order is part of the contract: the health check comes before any write, the cloud settings
  // before the draft, and the start last. No poll follows, because these runs do not pass --wait.
  const std::vector<std::string> with_cloud = {kHealth, kPutCloud, kPutDraft, kStart};
  const std::vector<std::string> without_cloud = {kHealth, kPutDraft, kStart};
  const std::vector<SendCase> cases = {
      {"YAML file with cloud settings and a gateway",
       "setup.yaml",
       kFullYaml,
       {"apply", "--file", "FILE"},
       kSavedAndStarted,
       with_cloud,
       kFullCloudBody,
       kFullDraftBody,
       ""},
      {"JSON file without a cloud section sends no cloud request",
       "setup.JSON",
       kOpenAiJson,
       {"apply", "--file", "FILE"},
       "Draft saved (version 1).\nInstallation started.\n",
       without_cloud,
       "",
       kOpenAiDraftBody,
       ""},
      {"options that cannot describe a setup are ignored next to a file",
       "setup.yaml",
       kFullYaml,
       {"apply", "--file", "FILE", "--timezone", "UTC", "--base-url", "http://ignored:1",
        "--ollama-default", "ignored", "--no-gateway", "--cloud-api-base-url",
        "https://ignored.example", "--cloud-access-key-env", "OPENAI_API_KEY"},
       kSavedAndStarted,
       with_cloud,
       kFullCloudBody,
       kFullDraftBody,
       "warning: ignored with --file: --timezone, --base-url, --ollama-default, --no-gateway, "
       "--cloud-api-base-url, --cloud-access-key-env\n"},
      {"flags with cloud settings read both secrets from the environment",
       "",
       "",
       {"apply", "--device-name", "lab", "--timezone", "UTC", "--llm", "openai", "--model",
        "gpt-4o-mini", "--cloud-api-base-url", "https://cloud.example", "--cloud-access-key-env",
        "ZEFRA_CLOUD_ACCESS_KEY"},
       kSavedAndStarted,
       with_cloud,
       R"({"apiBaseUrl":"https://cloud.example","accessKey":")" + kCloudKey + R"("})",
       R"({"device_name":"lab","timezone":"UTC","gateways":[],"llm_provider":{"kind":"open-ai",)"
       R"("settings":{"model":"gpt-4o-mini"},"secrets":{"api_key":")" +
           kOpenAiKey + R"("}}})",
       ""},
      {"only --llm ollama: defaults and no cloud",
       "",
       "",
       {"apply", "--llm", "ollama"},
       "Draft saved (version 1).\nInstallation started.\n",
       without_cloud,
       "",
       R"({"device_name":null,"timezone":null,"gateways":[],"llm_provider":{"kind":"ollama",)"
       R"("settings":{"base_url":"http://127.0.0.1:11434","default":"llama3.2"},"secrets":{}}})",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A simulator for each case keeps the draft at version 1 and the request list limited to one
    // run. Steps of 60 seconds keep the install from moving on while the command runs, so its
    // progress is still the queued line.
    Sim sim({"--step-seconds", "60"});
    ScopedTempDir dir;
    // A copy, because the case table is const and the file's path is known only once it has been
    // written into this pass's directory.
    std::vector<std::string> args = c.args;
    if (!c.file_name.empty()) {
      const std::string path = write_file(dir, c.file_name, c.file_content);
      for (auto& arg : args) {
        if (arg == "FILE") arg = path;
      }
    }
    const RunResult r = run_cli(against(sim.url(), args), secret_env());
    // Without --wait, 0 means that the start request was answered, not that the install has
    // finished.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.warning + kQueuedLine);
    EXPECT_EQ(sim.request_lines(), c.lines);
    const json requests = sim.requests();
    // There is no body to look up when no cloud request is expected; the request list compared
    // above has already ruled that request out.
    if (!c.cloud_body.empty()) {
      EXPECT_EQ(body_of(requests, "PUT", "/api/v1/cloud/config"), c.cloud_body);
    }
    EXPECT_EQ(body_of(requests, "PUT", "/api/v1/setup/draft"), c.draft_body);
    // Without a retry step the start still sends a JSON document, the empty object, and not an
    // empty body.
    EXPECT_EQ(body_of(requests, "POST", "/api/v1/install/start"), "{}");
    automation::expect_write_headers_only_on_writes(requests);
    expect_no_secrets(r);
  }
}

// Both cases run in order against one simulator, because the second needs the install that the
// first has started. Swapping them, or giving each its own simulator, would break the second case.
// It also shows that a refused start is not a failure: `accepted` is false and the exit code is
// still 0.
TEST(ApplySend, JsonWithoutWaitPrintsOnlyTheStartDocumentWhateverAccepted) {
  Sim sim({"--step-seconds", "60"});
  ScopedTempDir dir;
  const std::string file = write_file(dir, "setup.yaml", kFullYaml);
  struct Case {
    const char* name;
    bool accepted;
    std::string message;
    json progress;  // without updated_at_unix
  };
  const std::vector<Case> cases = {
      {"a fresh install starts",
       true,
       "Installation started.",
       {{"detail", "Installation queued"}, {"state", "queued"}, {"step", "check_device"}}},
      {"a second start while it runs is refused and still succeeds",
       false,
       "An installation is already in progress.",
       {{"detail", "Checking the device\u2026"}, {"state", "running"}, {"step", "check_device"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r =
        run_cli(against(sim.url(), {"apply", "--file", file, "--json"}), secret_env());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    json doc = sorted_document(r.out);
    // This has to hold before the members are looked up: operator[] with a key throws on a JSON
    // value such as a string or an array, which would end the test without a useful message.
    ASSERT_TRUE(doc.is_object());
    // The time differs from run to run, so only its type is checked. It is then removed so that
    // the rest can be compared exactly, where an unexpected extra member would fail too.
    ASSERT_TRUE(doc["progress"]["updated_at_unix"].is_number_unsigned());
    doc["progress"].erase("updated_at_unix");
    EXPECT_EQ(doc,
              (json{{"accepted", c.accepted}, {"message", c.message}, {"progress", c.progress}}));
    expect_no_secrets(r);
  }
}

// Each of these flags is enough on its own to clash with --file, unlike options such as
// --timezone, which next to a file are only ignored with a warning. The runs get no secret
// environment, since the refusal must not depend on one.
TEST(ApplyChoice, RefusesAFileTogetherWithSetupFlagsBeforeReadingOrSending) {
  Sim sim;
  const std::vector<std::vector<std::string>> flags = {
      {"--device-name", "lab"}, {"--llm", "ollama"}, {"--model", "m"}, {"--api-key-env", "K"}};
  for (const auto& flag : flags) {
    SCOPED_TRACE(flag[0]);
    // The file does not exist: the refusal comes before any attempt to read it.
    const RunResult r =
        run_cli(against(sim.url(), concat({"apply", "--file", "/nonexistent/setup.yaml"}, flag)));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "error: --file and flag-based apply are mutually exclusive in v1; use one or the "
              "other\n");
  }
  // The simulator is shared by all the runs, so one check at the end covers them together; even a
  // health check sent by one of them would show up here.
  EXPECT_TRUE(sim.request_lines().empty());
}

// Goes through the four combinations of a step in the file and a step on the command line, and
// reads the choice from the body of the start request. With write_config in the file and
// prepare_llm as the option, write_config is sent. The wait limit goes the other way: there the
// option wins.
TEST(ApplyChoice, TheFileRetryStepWinsOverTheOption) {
  struct Case {
    const char* name;
    std::string file_step;  // empty: the file sets none
    std::vector<std::string> option;
    std::string start_body;
  };
  const std::vector<Case> cases = {
      {"neither", "", {}, "{}"},
      {"only the option",
       "",
       {"--retry-from-step", "prepare_llm"},
       R"({"retry_from_step":"prepare_llm"})"},
      {"only the file", "write_config", {}, R"({"retry_from_step":"write_config"})"},
      {"both: the file's step",
       "write_config",
       {"--retry-from-step", "prepare_llm"},
       R"({"retry_from_step":"write_config"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A start that meets a running install is refused, so each case gets a simulator with no
    // install under way.
    Sim sim({"--step-seconds", "60"});
    ScopedTempDir dir;
    std::string content = kFullYaml;
    // Added without indentation so that it becomes a top-level key of the YAML document. This
    // needs kFullYaml to end with a line break and not to set the key itself.
    if (!c.file_step.empty()) content += "retry_from_step: " + c.file_step + "\n";
    const std::string file = write_file(dir, "setup.yaml", content);
    const RunResult r =
        run_cli(against(sim.url(), concat({"apply", "--file", file}, c.option)), secret_env());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(body_of(sim.requests(), "POST", "/api/v1/install/start"), c.start_body);
  }
  // Without a file the option goes straight through.
  Sim sim({"--step-seconds", "60"});
  // Ollama needs no API key, so this run gets by without the secret environment that the file runs
  // are given.
  const RunResult r =
      run_cli(against(sim.url(), {"apply", "--llm", "ollama", "--retry-from-step", "start_agent"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(body_of(sim.requests(), "POST", "/api/v1/install/start"),
            R"({"retry_from_step":"start_agent"})");
}

// No install can finish within these limits, so each run times out and the seconds in the last
// line tell which limit was used. The first case also shows that a 0 on the command line counts as
// a given limit: the file says 1, the option says 0, and the message must read "after 0s".
TEST(ApplyChoice, WaitLimitComesFromTheCommandLineThenTheFile) {
  struct Case {
    const char* name;
    std::string file_limit;  // empty: the file sets none
    std::vector<std::string> option;
    std::string seconds;
  };
  const std::vector<Case> cases = {
      {"the option wins over the file", "1", {"--wait-timeout-seconds", "0"}, "0"},
      {"the file's limit without the option", "0", {}, "0"},
      {"the option wins over a shorter file limit", "0", {"--wait-timeout-seconds", "1"}, "1"},
  };
  const std::string running = "[running] check_device \u2014 Checking the device\u2026";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One step lasts far longer than the longest limit here, 1 second, so the state at the timeout
    // is still the first step, running.
    Sim sim({"--step-seconds", "60"});
    ScopedTempDir dir;
    std::string content = kFullYaml;
    if (!c.file_limit.empty()) content += "wait_timeout_seconds: " + c.file_limit + "\n";
    const std::string file = write_file(dir, "setup.yaml", content);
    const RunResult r =
        run_cli(against(sim.url(), concat({"apply", "--file", file, "--wait"}, c.option)),
                secret_env(), nullptr, 20);
    // Exit code 3 stands for a timeout, apart from 2 for a blocked or failed install and 1 for an
    // error.
    EXPECT_EQ(r.status, 3) << r.err;
    const std::string last_line = "Timed out after " + c.seconds +
                                  "s waiting for install (last: [running] check_device \u2014 "
                                  "Checking the device\u2026)\n";
    // The subtraction below is unsigned: on a shorter stderr it would wrap to a huge position and
    // substr would throw, so the size is asserted first.
    ASSERT_GE(r.err.size(), last_line.size());
    EXPECT_EQ(r.err.substr(r.err.size() - last_line.size()), last_line) << r.err;
    // Searching backwards from position 0 can only match at the very start, which makes this a
    // prefix test. Only the beginning and the end of stderr are pinned, so further output between
    // them during a longer wait would not fail the test.
    EXPECT_EQ(r.err.rfind(kQueuedLine + running + "\n", 0), 0u) << r.err;
  }
}

// A simulator setup and the expected end of the wait. The text test uses all the fields. The JSON
// test takes only the simulator's arguments, state and faults, the file and the exit status, and
// builds the expected output itself.
struct WaitCase {
  const char* name;
  std::vector<std::string> sim_args;
  json state;  // null: leave the simulator as started
  std::vector<json> faults;
  std::string file_content;
  int status;
  std::string out_after_start;   // stdout after the start message
  std::string err_after_queued;  // stderr after the start's progress line
  std::vector<std::string> lines_after_start;
};

// Covers the three exit codes of a wait: 0 for completed, 2 for blocked or failed, 3 for a
// timeout. A completed install stays at 0 even when the cloud settings or the diagnostics cannot
// be read afterwards; such a failure only changes or removes the claim block.
std::vector<WaitCase> text_wait_cases() {
  // The cloud settings and diagnostics are read after the wait whatever its outcome, so the
  // timeout case expects this list too, although it prints no claim.
  const std::vector<std::string> completed_reads = {kPoll, kGetCloud, kDiagnostics};
  // Only a blocked or failed install goes on to read the checkpoints, and it does so last.
  const std::vector<std::string> stopped_reads = {kPoll, kGetCloud, kDiagnostics, kCheckpoints};
  const std::string blocked_detail =
      "Installing the runtime is blocked: simulated block; resume when ready";
  // The literal "<step>" stays in the hint when the checkpoint list is empty or cannot be read,
  // since there is then no unfinished step to name.
  const std::string resume_hint = "Resume with: zefra-setup resume --from <step> --wait\n";
  // Named after the first unfinished checkpoint, when the service lists one.
  const std::string resume_named =
      "Resume with: zefra-setup resume --from install_runtime --wait\n";
  // Scripted progress for the case that needs a block with an empty checkpoint list, which its
  // fault supplies. The time is fixed and appears nowhere in the text output.
  const json fixed_blocked = {{"state", "blocked"},
                              {"step", "write_config"},
                              {"detail", "disk full"},
                              {"updated_at_unix", 1700000000}};
  return {
      {.name = "completed: claim URL from the stored cloud settings, named after the device",
       .sim_args = {"--step-seconds", "0"},
       .state = {{"cloud_bridge", kBridge}},
       .faults = {},
       .file_content = kFullYaml,
       .status = 0,
       .out_after_start =
           "\nSetup completed.\n\n" +
           claim_block("https://cloud.example/claim?code=ZF-TEST-CODE&name=kitchen-agent"),
       .err_after_queued = kCompletedLine,
       .lines_after_start = completed_reads},
      {.name = "completed: the service's own cloud base URL wins",
       .sim_args = {"--step-seconds", "0"},
       .state = {{"cloud_bridge", kBridge}},
       .faults = {{{"path", "/api/v1/cloud/config"},
                   {"method", "GET"},
                   {"status", 200},
                   {"body", R"({"apiBaseUrl":"https://fetched.example/"})"}}},
       .file_content = kFullYaml,
       .status = 0,
       .out_after_start =
           "\nSetup completed.\n\n" +
           claim_block("https://fetched.example/claim?code=ZF-TEST-CODE&name=kitchen-agent"),
       .err_after_queued = kCompletedLine,
       .lines_after_start = completed_reads},
      {.name = "completed: a failed cloud read falls back to the setup's base URL",
       .sim_args = {"--step-seconds", "0"},
       .state = {{"cloud_bridge", kBridge}},
       .faults =
           {{{"path", "/api/v1/cloud/config"}, {"method", "GET"}, {"status", 500}, {"body", "x"}}},
       .file_content = kFullYaml,
       .status = 0,
       .out_after_start =
           "\nSetup completed.\n\n" +
           claim_block("https://cloud.example/claim?code=ZF-TEST-CODE&name=kitchen-agent"),
       .err_after_queued = kCompletedLine,
       .lines_after_start = completed_reads},
      {.name = "completed without any cloud base URL: code only",
       .sim_args = {"--step-seconds", "0"},
       .state = {{"cloud_bridge", kBridge}},
       .faults = {},
       .file_content = kOpenAiJson,
       .status = 0,
       .out_after_start = "\nSetup completed.\n\n"
                          "Claim this agent in zefra Cloud:\n"
                          "  Code: ZF-TEST-CODE\n"
                          "  Open the dashboard Claim flow and enter the code above.\n"
                          "  (No cloud api base URL was configured to build a full claim URL.)\n",
       .err_after_queued = kCompletedLine,
       .lines_after_start = completed_reads},
      {.name = "completed, diagnostics failing: no claim block",
       .sim_args = {"--step-seconds", "0"},
       .state = {{"cloud_bridge", kBridge}},
       .faults = {{{"path", "/api/v1/troubleshooting/diagnostics"},
                   {"status", 500},
                   {"body", "x"}}},
       .file_content = kFullYaml,
       .status = 0,
       .out_after_start = "\nSetup completed.\n\n",
       .err_after_queued = kCompletedLine,
       .lines_after_start = completed_reads},
      {.name = "blocked: the state, every checkpoint and how to resume",
       .sim_args = {"--step-seconds", "0", "--block-at", "install_runtime"},
       .state = nullptr,
       .faults = {},
       .file_content = kFullYaml,
       .status = 2,
       .out_after_start = "",
       .err_after_queued = "[blocked] install_runtime \u2014 " + blocked_detail + "\n" +
                           "Install blocked: step=install_runtime detail=" + blocked_detail + "\n" +
                           "Checkpoints:\n"
                           "  [x] check_device Checking the device\n"
                           "  [x] write_config Writing the configuration\n"
                           "  [ ] install_runtime Installing the runtime\n"
                           "  [ ] prepare_llm Preparing the AI provider\n"
                           "  [ ] register_cloud Registering with zefra Cloud\n"
                           "  [ ] start_agent Starting the agent\n" +
                           resume_named,
       .lines_after_start = stopped_reads},
      {.name = "blocked with no checkpoints recorded: no Checkpoints line",
       .sim_args = {"--step-seconds", "0"},
       .state = {{"progress_script", json::array({fixed_blocked})}},
       .faults = {{{"path", "/api/v1/install/checkpoints"}, {"status", 200}, {"body", "[]"}}},
       .file_content = kFullYaml,
       .status = 2,
       .out_after_start = "",
       .err_after_queued = "[blocked] write_config \u2014 disk full\n"
                           "Install blocked: step=write_config detail=disk full\n" +
                           resume_hint,
       .lines_after_start = stopped_reads},
      {.name = "failed, checkpoints unreadable: reported as none",
       .sim_args = {"--step-seconds", "0", "--fail-at", "prepare_llm"},
       .state = nullptr,
       .faults = {{{"path", "/api/v1/install/checkpoints"}, {"status", 500}, {"body", "x"}}},
       .file_content = kOpenAiJson,
       .status = 2,
       .out_after_start = "",
       .err_after_queued =
           "[failed] prepare_llm \u2014 Preparing the AI provider failed: simulated failure\n"
           "Install failed: step=prepare_llm detail=Preparing the AI provider failed: simulated "
           "failure\n" +
           resume_hint,
       .lines_after_start = stopped_reads},
      {.name = "timeout after one poll of a running install",
       .sim_args = {"--step-seconds", "60"},
       .state = nullptr,
       .faults = {},
       .file_content = kFullYaml,
       .status = 3,
       .out_after_start = "",
       .err_after_queued =
           "[running] check_device \u2014 Checking the device\u2026\n"
           "Timed out after 0s waiting for install (last: [running] check_device \u2014 Checking "
           "the device\u2026)\n",
       .lines_after_start = completed_reads},
  };
}

// Call this once the simulator is up and before the command runs, so that the first request
// already meets the state and faults of the case. A null state must be skipped and not sent on, as
// it means that the case has no state to set.
void prepare(const Sim& sim, const WaitCase& c) {
  if (!c.state.is_null()) sim.set_state(c.state);
  for (const auto& fault : c.faults) sim.fault(fault);
}

// A limit of 0 seconds still allows one poll, so each case has exactly one poll line and one poll
// request. With steps of 0 seconds that poll finds the install ended; with steps of 60 it finds it
// running, and the wait times out.
TEST(ApplyWait, TextReportsEachWayTheInstallEnds) {
  for (const auto& c : text_wait_cases()) {
    SCOPED_TRACE(c.name);
    Sim sim(c.sim_args);
    prepare(sim, c);
    ScopedTempDir dir;
    const std::string file = write_file(
        dir, c.file_content == kOpenAiJson ? "setup.json" : "setup.yaml", c.file_content);
    const RunResult r = run_cli(
        against(sim.url(), {"apply", "--file", file, "--wait", "--wait-timeout-seconds", "0"}),
        secret_env(), nullptr, 20);
    EXPECT_EQ(r.status, c.status) << r.err;
    // kOpenAiJson has no cloud section, so its runs save no cloud settings and print one line less
    // before the start.
    const std::string started = c.file_content == kOpenAiJson
                                    ? "Draft saved (version 1).\nInstallation started.\n"
                                    : kSavedAndStarted;
    EXPECT_EQ(r.out, started + c.out_after_start);
    EXPECT_EQ(r.err, kQueuedLine + c.err_after_queued);
    const auto lines = sim.request_lines();
    // Only the requests after the start are compared, since the ones before it are covered by the
    // ApplySend cases. If no start was sent, `start` is the end iterator and `start + 1` would be
    // invalid, which the assertion prevents.
    const auto start = std::find(lines.begin(), lines.end(), kStart);
    ASSERT_NE(start, lines.end());
    EXPECT_EQ(std::vector<std::string>(start + 1, lines.end()), c.lines_after_start);
    expect_no_secrets(r);
  }
}

// With --json a wait prints a single document once it is over. The start's message, its queued
// line and the text reports are all left out, so stderr holds the poll's line alone, and the exit
// codes are the same as in text mode.
TEST(ApplyWait, JsonPrintsOneSortedDocumentAndPollLinesOnStderr) {
  struct Case {
    const char* name;
    WaitCase wait;
    // A null here is itself an expected value: when the diagnostics fail, the document still has
    // the `claim` member, set to null.
    json claim;        // for completed
    bool checkpoints;  // for blocked/failed
  };
  // The inner braces fill WaitCase by position. Its name, two text outputs and request list stay
  // empty because this test does not read them; a field added in the middle of the struct would
  // shift the values in each row.
  const std::vector<Case> cases = {
      {"completed with a claim",
       {"", {"--step-seconds", "0"}, {{"cloud_bridge", kBridge}}, {}, kFullYaml, 0, "", "", {}},
       {{"already_registered", false},
        {"claim_code", "ZF-TEST-CODE"},
        {"claim_state", "unclaimed"},
        {"claim_url", "https://cloud.example/claim?code=ZF-TEST-CODE&name=kitchen-agent"},
        {"last_error", nullptr}},
       false},
      {"completed, diagnostics failing: claim is null",
       {"",
        {"--step-seconds", "0"},
        nullptr,
        {{{"path", "/api/v1/troubleshooting/diagnostics"}, {"status", 500}, {"body", "x"}}},
        kFullYaml,
        0,
        "",
        "",
        {}},
       nullptr,
       false},
      {"blocked, with the checkpoints",
       {"",
        {"--step-seconds", "0", "--block-at", "write_config"},
        nullptr,
        {},
        kFullYaml,
        2,
        "",
        "",
        {}},
       nullptr,
       true},
      {"failed, with the checkpoints",
       {"",
        {"--step-seconds", "0", "--fail-at", "check_device"},
        nullptr,
        {},
        kFullYaml,
        2,
        "",
        "",
        {}},
       nullptr,
       true},
      {"timeout",
       {"", {"--step-seconds", "60"}, nullptr, {}, kFullYaml, 3, "", "", {}},
       nullptr,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sim sim(c.wait.sim_args);
    prepare(sim, c.wait);
    ScopedTempDir dir;
    const std::string file = write_file(dir, "setup.yaml", c.wait.file_content);
    const RunResult r = run_cli(against(sim.url(), {"apply", "--file", file, "--wait",
                                                    "--wait-timeout-seconds", "0", "--json"}),
                                secret_env(), nullptr, 20);
    EXPECT_EQ(r.status, c.wait.status) << r.err;
    // The expected document is taken from the simulator after the run, so the times agree without
    // being cut out. This works because nothing moves in between: the install has either ended or
    // is in a step that lasts 60 seconds.
    const json state = sim.state();
    const json& progress = state["progress"];
    json expected;
    // Each outcome has its own shape. `claim` appears only on success, while `checkpoints` appears
    // only for a blocked or failed install, whose `outcome` repeats the progress state. A timeout
    // has to name its outcome itself, because the progress still says "running".
    switch (c.wait.status) {
      case 0:
        expected = {{"claim", c.claim}, {"ok", true}, {"progress", progress}};
        break;
      case 2:
        expected = {{"checkpoints", state["checkpoints"]},
                    {"ok", false},
                    {"outcome", progress["state"]},
                    {"progress", progress}};
        break;
      default:
        expected = {{"ok", false}, {"outcome", "timeout"}, {"progress", progress}};
    }
    EXPECT_EQ(sorted_document(r.out), expected);
    // The expected list was copied from the simulator, so two empty lists would also compare
    // equal; this makes sure that there were checkpoints to report.
    if (c.checkpoints) {
      EXPECT_FALSE(state["checkpoints"].empty());
    }
    // Only the one poll line: the start's line and the reports are text-mode output.
    EXPECT_EQ(r.err, "[" + progress["state"].get<std::string>() + "] " +
                         progress["step"].get<std::string>() + " \u2014 " +
                         progress["detail"].get<std::string>() + "\n");
    expect_no_secrets(r);
  }
}

// The faults hit the health check, the cloud save, the draft and the start in turn. The request
// list must end with the refused request, and what was saved before it is not taken back. The runs
// pass --wait, so a poll after a refused start would show up as well.
TEST(ApplyFailures, EachFailureStopsBeforeTheNextWriteAndKeepsWhatWasSaved) {
  struct Case {
    const char* name;
    // A fault without a method also catches writes, which is what the cloud case needs here: its
    // PUT is the request to be refused.
    json fault;
    std::string out;
    std::string err;
    std::vector<std::string> lines;
    bool cloud_saved;
  };
  // The expected errors also pin how a reply's body is shown. From {"error":"disk full"} only
  // "disk full" is printed, the plain text "cloud store down" is printed as it is, and the health
  // check's "down" is left out, leaving just the status.
  const std::vector<Case> cases = {
      {"health check refused: nothing written",
       {{"path", "/healthz"}, {"status", 503}, {"body", "down"}},
       "",
       "error: healthz returned 503 Service Unavailable\n",
       {kHealth},
       false},
      {"cloud save refused: no draft",
       {{"path", "/api/v1/cloud/config"}, {"status", 500}, {"body", "cloud store down"}},
       "",
       "error: local-api returned 500 Internal Server Error: cloud store down\n",
       {kHealth, kPutCloud},
       false},
      {"draft refused: the cloud settings stay saved",
       {{"path", "/api/v1/setup/draft"}, {"status", 500}, {"body", R"({"error":"disk full"})"}},
       "Cloud config saved.\n",
       "error: local-api returned 500 Internal Server Error: disk full\n",
       {kHealth, kPutCloud, kPutDraft},
       true},
      {"start refused after both were saved",
       {{"path", "/api/v1/install/start"}, {"status", 409}, {"body", R"({"error":"busy"})"}},
       "Cloud config saved.\nDraft saved (version 1).\n",
       "error: local-api returned 409 Conflict: busy\n",
       {kHealth, kPutCloud, kPutDraft, kStart},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cloud settings saved in one case would still be there in the next and spoil the check of the
    // simulator's state, so none is shared.
    Sim sim;
    sim.fault(c.fault);
    ScopedTempDir dir;
    const std::string file = write_file(dir, "setup.yaml", kFullYaml);
    const RunResult r =
        run_cli(against(sim.url(), {"apply", "--file", file, "--wait"}), secret_env());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(sim.request_lines(), c.lines);
    const json saved = {{"apiBaseUrl", "https://cloud.example/api"}, {"accessKey", kCloudKey}};
    // Where nothing was saved, the simulator reports an empty object and not null. In the last two
    // cases the stored access key is the value from the environment.
    EXPECT_EQ(sim.state()["cloud"], c.cloud_saved ? saved : json::object());
    expect_no_secrets(r);
  }
}

// Both commands that read a setup file print its warning once, before the validation error,
// and send nothing.
TEST(SetupFileWarning, ShownOnceBeforeAValidationError) {
  const std::string literal_key = "sk-literal-0123456789abcdefghijklmnopqrs";  // 40 bytes
  // Keeps an edit to the literal from changing its length unnoticed.
  ASSERT_EQ(literal_key.size(), 40u);
  ScopedTempDir dir;
  // The file is wrong in two independent ways. Mode 0644 lets others read it while it holds a
  // literal key, which draws the warning, and the missing settings.model is the validation error.
  // The kind is written "openai" here but appears as "open-ai" in the message.
  const std::string file =
      write_file(dir, "setup.yaml",
                 "llm_provider:\n  kind: openai\n  secrets:\n    api_key: " + literal_key + "\n",
                 std::filesystem::perms(0644));
  const std::string expected_err =
      "warning: config file '" + file +
      "' may be group/world-readable and field 'llm_provider.secrets.api_key' looks like a raw "
      "secret; prefer ${ENV} expansion and chmod 600\n"
      "error: llm_provider.settings.model is required for open-ai\n";
  Sim sim;
  // With --wait and --push-draft both commands would have requests to send if the file were valid,
  // so the empty request list at the end says something about each of them.
  for (const auto& command : std::vector<std::vector<std::string>>{
           {"apply", "--file", file, "--wait"}, {"validate", "--file", file, "--push-draft"}}) {
    SCOPED_TRACE(command[0]);
    const RunResult r = run_cli(against(sim.url(), command));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, expected_err);
    // Already implied by the comparison above, but stated on its own so that the rule survives a
    // change to the expected text: the warning names the field and never shows its value.
    EXPECT_EQ(r.err.find(literal_key), std::string::npos);
  }
  // Not even a health check has arrived from either run, so the file is validated before the
  // service is first contacted.
  EXPECT_TRUE(sim.request_lines().empty());
}

}  // namespace
