// apply --converge, apply --dry-run and --service-timeout against the simulator: what each
// decides for every state a device can be in, that a plan and a device with nothing to do
// write nothing, and that the first health probe waits for a service that comes up late.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "e2e/automation_support.h"
#include "e2e/harness.h"

namespace {

using e2e::progress;
using automation::body_of;
using automation::expect_no_secrets;
using automation::kFullYaml;
using automation::secret_env;
using automation::sorted_document;
using e2e::against;
using e2e::kCheckpoints;
using e2e::kDiagnostics;
using e2e::kGetCloud;
using e2e::kGetDraft;
using e2e::kHealth;
using e2e::kPoll;
using e2e::kPutCloud;
using e2e::kPutDraft;
using e2e::kStart;
using e2e::kStatus;
using e2e::run_cli;
using e2e::RunResult;
using e2e::Sim;
using e2e::write_file;
using nlohmann::json;
using zefra::testing::ScopedTempDir;

using automation::kBridge;

// The time follows from the flag: 1 for a completed step, null for an open one. Both branches are
// wrapped in json because the conditional operator needs a common type for a number and a null.
json checkpoint(const std::string& name, bool completed) {
  return {{"name", name},
          {"label", name + " label"},
          {"completed", completed},
          {"completed_at_unix", completed ? json(1) : json(nullptr)}};
}

// A draft with no gateways and no provider, for the case that sets up a failed install by hand
// instead of running one.
const json kStoredDraft = {{"version", 1},
                           {"updated_at_unix", 1},
                           {"device_name", "kitchen-agent"},
                           {"timezone", "Europe/Berlin"},
                           {"gateways", json::array()},
                           {"llm_provider", nullptr}};

// Takes request lines of the form "METHOD path"; the space keeps a longer method name from
// matching. Only PUT and POST count as writes, so a client that began to use another writing
// method would need it added here.
bool is_write(const std::string& line) {
  return line.rfind("PUT ", 0) == 0 || line.rfind("POST ", 0) == 0;
}

// Runs plain `apply --wait` once so the device holds the setup and an install that ended.
void install_once(const Sim& sim, const std::string& file) {
  const RunResult r =
      run_cli(against(sim.url(), {"apply", "--file", file, "--wait"}), secret_env());
  // Status 2 is accepted because some cases start the simulator so that this first install fails
  // or blocks, and that is the state they need.
  ASSERT_TRUE(r.status == 0 || r.status == 2) << r.err;
  // Drops only the request log, so the lines compared later begin with the command under test
  // while the device keeps the install.
  sim.clear_requests();
}

// One device state with the options given and everything the run must produce. The rows fill the
// fields by position, so a new field in the middle shifts the values of every row.
struct ConvergeCase {
  const char* name;
  std::vector<std::string> sim_args;
  // Brings the device into the state the case starts from (the setup file is its argument).
  std::function<void(const Sim&, const std::string&)> prepare;
  // Appended after --converge and --file, so a row lists only what differs from the plain command.
  std::vector<std::string> options;
  int status;
  std::string action;
  bool changed;
  // A step name when the run resumes, otherwise JSON null, which is compared as such with the
  // document.
  json resume_from;
  std::string outcome;
  // The complete request log in order, so an extra read fails a case just as an extra write does.
  std::vector<std::string> requests;
  std::string start_body;  // empty: no start is sent
};

// The action follows from the device's state. A completed install needs nothing unless forced, a
// running one is followed, and a failed one is resumed if a step is still open and resuming is
// allowed. All other cases are applied from the start.
TEST(Converge, DoesWhatTheDeviceNeedsAndWritesOnlyWhenItMust) {
  // For cases that start from a fresh simulator, where the device is idle.
  const auto none = [](const Sim&, const std::string&) {};
  // The full sequence when the checkpoints are not needed for the decision. Settings and draft are
  // stored before the start, so the install runs with the new setup, and the claim is read after
  // the polling.
  const std::vector<std::string> applied = {kHealth, kStatus, kPutCloud, kPutDraft,
                                            kStart,  kPoll,   kGetCloud, kDiagnostics};
  // Two patterns help when adding a row. Runs that store no draft read the device's draft at the
  // end, and runs that do not complete finish by reading the checkpoints. A checkpoint read right
  // after the status belongs to the decision instead, and --no-resume saves it. The resumed and
  // --no-resume rows expect completion although their simulator was told to fail or block, so that
  // fault may strike the first install only.
  const std::vector<ConvergeCase> cases = {
      {"idle: applied and followed",
       {"--step-seconds", "0"},
       none,
       {},
       0,
       "apply",
       true,
       nullptr,
       "completed",
       applied,
       "{}"},
      {"completed: nothing written, the claim read",
       {"--step-seconds", "0"},
       install_once,
       {},
       0,
       "none",
       false,
       nullptr,
       "completed",
       {kHealth, kStatus, kGetCloud, kDiagnostics, kGetDraft},
       ""},
      {"completed, forced: applied again",
       {"--step-seconds", "0"},
       install_once,
       {"--force"},
       0,
       "apply",
       true,
       nullptr,
       "completed",
       applied,
       "{}"},
      {"failed at a step: the setup stored again, resumed from that step",
       {"--step-seconds", "0", "--fail-at", "install_runtime"},
       install_once,
       {},
       0,
       "resume",
       true,
       "install_runtime",
       "completed",
       {kHealth, kStatus, kCheckpoints, kPutCloud, kPutDraft, kStart, kPoll, kGetCloud,
        kDiagnostics},
       R"({"retry_from_step":"install_runtime"})"},
      {"blocked, no resume: applied from the beginning",
       {"--step-seconds", "0", "--block-at", "prepare_llm"},
       install_once,
       {"--no-resume"},
       0,
       "apply",
       true,
       nullptr,
       "completed",
       applied,
       "{}"},
      {"failed with every step done: applied",
       {"--step-seconds", "0"},
       [](const Sim& sim, const std::string&) {
         // The progress says failed, but the only recorded checkpoint is completed, so there is no
         // open step to resume from. The run falls back to a full apply with an empty start body,
         // after reading the checkpoints to find that out.
         sim.set_state({{"progress", progress("failed", "start_agent", "gave up", 1)},
                        {"checkpoints", {checkpoint("check_device", true)}},
                        {"draft", kStoredDraft}});
       },
       {},
       0,
       "apply",
       true,
       nullptr,
       "completed",
       {kHealth, kStatus, kCheckpoints, kPutCloud, kPutDraft, kStart, kPoll, kGetCloud,
        kDiagnostics},
       "{}"},
      {"running: followed to its end, nothing written",
       {"--step-seconds", "0"},
       [](const Sim& sim, const std::string&) {
         // The two scripted answers account for the two polls expected: the first still says
         // running, the second ends the wait.
         sim.set_state({{"progress_script",
                         {progress("running", "prepare_llm", "pulling", 1),
                          progress("completed", "done", "Setup complete", 1)}}});
       },
       {},
       0,
       "follow",
       false,
       nullptr,
       "completed",
       {kHealth, kStatus, kPoll, kPoll, kGetCloud, kDiagnostics, kGetDraft},
       ""},
      {"idle, the install fails: status 2 and the checkpoints",
       {"--step-seconds", "0", "--fail-at", "write_config"},
       none,
       {},
       2,
       "apply",
       true,
       nullptr,
       "failed",
       {kHealth, kStatus, kPutCloud, kPutDraft, kStart, kPoll, kGetCloud, kDiagnostics,
        kCheckpoints},
       "{}"},
      {"running past the time limit: status 3",
       {"--step-seconds", "60"},
       [](const Sim& sim, const std::string&) {
         // The state stays at running and the wait is 0 seconds, so one poll is made before the
         // run gives up. It still reads the claim and the checkpoints for its report, and exits
         // with 3 instead of the 2 of a failed install.
         sim.set_state({{"progress", progress("running", "prepare_llm", "pulling", 1)}});
       },
       {"--wait-timeout-seconds", "0"},
       3,
       "follow",
       false,
       nullptr,
       "timeout",
       {kHealth, kStatus, kPoll, kGetCloud, kDiagnostics, kGetDraft, kCheckpoints},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own simulator, since the options that make an install fail or take time
    // are given when it starts.
    Sim sim(c.sim_args);
    ScopedTempDir dir;
    const std::string file = write_file(dir, "setup.yaml", kFullYaml);
    c.prepare(sim, file);
    // Set after the preparation, so that every case has a claim code to report however its state
    // came about.
    sim.set_state({{"cloud_bridge", kBridge}});
    std::vector<std::string> args = {"--json", "apply", "--converge", "--file", file};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult r = run_cli(against(sim.url(), args), secret_env());
    EXPECT_EQ(r.status, c.status) << r.err;
    const json doc = sorted_document(r.out);
    // The lookups below need an object. If the command failed without printing one, the test stops
    // here, after the status check has shown stderr.
    ASSERT_TRUE(doc.is_object());
    EXPECT_EQ(doc["action"], c.action);
    EXPECT_EQ(doc["changed"], c.changed);
    // For rows without a resume this demands a null in the document, not an empty string.
    EXPECT_EQ(doc["resume_from"], c.resume_from);
    EXPECT_EQ(doc["outcome"], c.outcome);
    EXPECT_EQ(doc["ok"], c.outcome == "completed");
    // Outcome and state differ in one case only: a timeout is the client's own verdict, while the
    // device is still running.
    EXPECT_EQ(doc["progress"]["state"], c.outcome == "timeout" ? "running" : c.outcome);
    EXPECT_EQ(doc["claim"]["claim_code"], "ZF-TEST-CODE");
    // The steps come with every install that did not complete, and only then.
    EXPECT_EQ(doc.contains("checkpoints"), c.outcome != "completed");
    if (c.outcome == "failed") {
      // Looks at the second checkpoint, the step at which the failing row stops. It must be
      // reported as not completed, with a null time, and under its readable label.
      EXPECT_EQ(doc["checkpoints"][1], (json{{"completed", false},
                                             {"completed_at_unix", nullptr},
                                             {"label", "Writing the configuration"},
                                             {"name", "write_config"}}));
    }
    const std::vector<std::string> lines = sim.request_lines();
    EXPECT_EQ(lines, c.requests);
    // The list comparison above already covers this. The loop adds the offending line to the
    // failure and catches a row whose expected list contains a write by mistake.
    if (c.start_body.empty()) {
      for (const auto& line : lines) EXPECT_FALSE(is_write(line)) << line;
    } else {
      // Compared as text, so a full apply must send exactly {} and a resume nothing but the step.
      EXPECT_EQ(body_of(sim.requests(), "POST", "/api/v1/install/start"), c.start_body);
    }
    expect_no_secrets(r);
  }
}

// Two runs of the same command on one device. The first finds a failed install and resumes it; the
// second finds the completed install left by the first, so their order matters.
TEST(Converge, TextsForNothingToDoAndForAResume) {
  Sim sim({"--step-seconds", "0", "--fail-at", "install_runtime"});
  ScopedTempDir dir;
  const std::string file = write_file(dir, "setup.yaml", kFullYaml);
  install_once(sim, file);
  sim.set_state({{"cloud_bridge", kBridge}});

  const RunResult resumed =
      run_cli(against(sim.url(), {"apply", "--converge", "--file", file}), secret_env());
  EXPECT_EQ(resumed.status, 0) << resumed.err;
  // Version 2 because install_once has already stored the draft once; the resumed run stores it
  // again before it starts.
  EXPECT_EQ(resumed.out,
            "Cloud config saved.\n"
            "Draft saved (version 2).\n"
            "Resuming from install_runtime.\n"
            "\n"
            "Setup completed.\n"
            "\n"
            "Claim this agent in zefra Cloud:\n"
            "  Code: ZF-TEST-CODE\n"
            "  URL:  https://cloud.example/claim?code=ZF-TEST-CODE&name=kitchen-agent\n"
            "\n"
            "Or open the local browser UI if you prefer:\n"
            "  http://127.0.0.1:8081/\n");

  // The resumed run has written to the device, and its requests would fail the check for writes
  // below.
  sim.clear_requests();
  const RunResult again =
      run_cli(against(sim.url(), {"apply", "--converge", "--file", file}), secret_env());
  EXPECT_EQ(again.status, 0) << again.err;
  // The claim is repeated in full, so running the command again is a way to see the code once
  // more. No "Setup completed." appears, as nothing was installed.
  EXPECT_EQ(again.out,
            "Already set up; nothing to do.\n"
            "\n"
            "Claim this agent in zefra Cloud:\n"
            "  Code: ZF-TEST-CODE\n"
            "  URL:  https://cloud.example/claim?code=ZF-TEST-CODE&name=kitchen-agent\n"
            "\n"
            "Or open the local browser UI if you prefer:\n"
            "  http://127.0.0.1:8081/\n");
  EXPECT_EQ(again.err, "");
  for (const auto& line : sim.request_lines()) EXPECT_FALSE(is_write(line)) << line;
  expect_no_secrets(resumed);
  expect_no_secrets(again);
}

// What the device holds before the plans below: the draft of another setup, no cloud settings.
const json kKitchenDraft = {
    {"version", 4},
    {"updated_at_unix", 1},
    {"device_name", "kitchen"},
    {"timezone", "Europe/Berlin"},
    {"gateways", json::array()},
    {"llm_provider",
     {{"kind", "ollama"},
      {"settings", {{"base_url", "http://127.0.0.1:11434"}, {"default", "llama3.2"}}},
      {"secret_fields", json::array()}}}};

// Differs from the kitchen draft in everything but the time zone. The placeholders are filled from
// the environment given by secret_env(), so a run without it cannot resolve them.
const std::string kLabYaml = R"(device_name: lab-pi
timezone: Europe/Berlin
llm_provider:
  kind: openai
  settings:
    model: gpt-4o-mini
  secrets:
    api_key: ${OPENAI_API_KEY}
gateways:
  - id: tg1
    kind: telegram
    settings:
      chat_id: "-100123456"
    secrets:
      bot_token: ${TELEGRAM_BOT_TOKEN}
cloud:
  api_base_url: https://cloud.example/api
  access_key: ${ZEFRA_CLOUD_ACCESS_KEY}
)";

// The plan for the lab setup on a device holding the kitchen draft. The time zone is equal on both
// sides and so has no line. A setting that exists on one side only shows (none) on the other:
// base_url goes away, model is new. Secrets appear only as the word set, and openai from the file
// is listed as open-ai.
const std::string kLabChanges =
    "device_name: kitchen \u2192 lab-pi\n"
    "llm_provider.kind: ollama \u2192 open-ai\n"
    "llm_provider.settings.base_url: http://127.0.0.1:11434 \u2192 (none)\n"
    "llm_provider.settings.default: llama3.2 \u2192 (none)\n"
    "llm_provider.settings.model: (none) \u2192 gpt-4o-mini\n"
    "llm_provider.secrets.api_key: set\n"
    "gateways: + tg1 (telegram)\n"
    "cloud.api_base_url: (none) \u2192 https://cloud.example/api\n"
    "cloud.access_key: set\n";

// A plan exits with 0 whatever state the device is in, a failed install included, because
// describing the work succeeded.
TEST(DryRun, ShowsThePlanAndWritesNothing) {
  struct Case {
    const char* name;
    json state;
    std::vector<std::string> options;
    std::string out;
    std::vector<std::string> requests;
  };
  // The first three rows share the same changes and differ in the action and last line. The
  // completed row holds the same differing draft but lists nothing, since no write would follow.
  // All rows read the draft and the cloud settings, and only the failed install under --converge
  // adds the checkpoints. There the first open step is install_runtime, because check_device is
  // done.
  const std::vector<Case> cases = {
      {"plain apply: every change, then the start",
       {{"draft", kKitchenDraft}},
       {},
       "Action: apply\n" + kLabChanges + "would start the installation\n",
       {kHealth, kStatus, kGetDraft, kGetCloud}},
      {"plain apply with a step to start from",
       {{"draft", kKitchenDraft}},
       {"--retry-from-step", "prepare_llm"},
       "Action: apply\n" + kLabChanges + "would resume from prepare_llm\n",
       {kHealth, kStatus, kGetDraft, kGetCloud}},
      {"converge on a failed install: resumed at the first unfinished step",
       {{"draft", kKitchenDraft},
        {"progress", progress("failed", "install_runtime", "no space left", 1)},
        {"checkpoints", {checkpoint("check_device", true), checkpoint("install_runtime", false)}}},
       {"--converge"},
       "Action: resume\n" + kLabChanges + "would resume from install_runtime\n",
       {kHealth, kStatus, kCheckpoints, kGetDraft, kGetCloud}},
      {"converge on a completed install: nothing to do, no changes listed",
       {{"draft", kKitchenDraft}, {"progress", progress("completed", "done", "Setup complete", 1)}},
       {"--converge"},
       "Action: none\nnothing to do\n",
       {kHealth, kStatus, kGetDraft, kGetCloud}},
      {"converge on a running install: followed",
       {{"progress", progress("running", "prepare_llm", "pulling", 1)}},
       {"--converge"},
       "Action: follow\nwould follow the installation in progress\n",
       {kHealth, kStatus, kGetDraft, kGetCloud}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sim sim;
    sim.set_state(c.state);
    ScopedTempDir dir;
    const std::string file = write_file(dir, "setup.yaml", kLabYaml);
    std::vector<std::string> args = {"apply", "--dry-run", "--file", file};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult r = run_cli(against(sim.url(), args), secret_env());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    // The expected lists hold reads only, so this equality also proves that the plan wrote
    // nothing.
    EXPECT_EQ(sim.request_lines(), c.requests);
    expect_no_secrets(r);
  }
}

TEST(DryRun, JsonListsChangesWithSecretsAsWordsAndTheWritesInOrder) {
  Sim sim;
  // Unlike the text cases, the device already has cloud settings here, so the plan has an old
  // address and an old access key to compare with.
  sim.set_state({{"draft", kKitchenDraft},
                 {"cloud", {{"apiBaseUrl", "https://old.example"}, {"accessKey", "ak-old"}}},
                 {"cloud_bridge", kBridge}});
  ScopedTempDir dir;
  const std::string file = write_file(dir, "setup.yaml", kLabYaml);
  const RunResult r =
      run_cli(against(sim.url(), {"--json", "apply", "--dry-run", "--converge", "--file", file}),
              secret_env());
  EXPECT_EQ(r.status, 0) << r.err;
  json doc = sorted_document(r.out);
  ASSERT_TRUE(doc.is_object());
  // A time stamp changes from run to run, so it is removed before progress is compared as a whole.
  // This is why the document is not const.
  doc["progress"].erase("updated_at_unix");
  // Builds one entry of the list; a null on either side means that the value is missing there.
  const auto change = [](const std::string& path, json from, json to) {
    return json{{"from", from}, {"path", path}, {"to", to}};
  };
  // The order is part of the expectation. The access key goes from set to set: the line says that
  // a key is stored and will be sent, without revealing either value. The provider key starts from
  // null because the kitchen draft holds no secrets.
  EXPECT_EQ(
      doc["changes"],
      json::array({change("device_name", "kitchen", "lab-pi"),
                   change("llm_provider.kind", "ollama", "open-ai"),
                   change("llm_provider.settings.base_url", "http://127.0.0.1:11434", nullptr),
                   change("llm_provider.settings.default", "llama3.2", nullptr),
                   change("llm_provider.settings.model", nullptr, "gpt-4o-mini"),
                   change("llm_provider.secrets.api_key", nullptr, "set"),
                   change("gateways", nullptr, "tg1 (telegram)"),
                   change("cloud.api_base_url", "https://old.example", "https://cloud.example/api"),
                   change("cloud.access_key", "set", "set")}));
  // The same order in which a real apply sends them, with the start last.
  EXPECT_EQ(doc["writes"], json::array({"PUT /api/v1/cloud/config", "PUT /api/v1/setup/draft",
                                        "POST /api/v1/install/start"}));
  EXPECT_EQ(doc["action"], "apply");
  EXPECT_EQ(doc["resume_from"], nullptr);
  EXPECT_EQ(doc["progress"],
            (json{{"detail", "Waiting for setup"}, {"state", "idle"}, {"step", ""}}));
  EXPECT_EQ(doc["claim"]["claim_code"], "ZF-TEST-CODE");
  // This key comes from the device and not from the setup file or the environment, so it is
  // searched for separately.
  EXPECT_EQ(r.out.find("ak-old"), std::string::npos);
  for (const auto& line : sim.request_lines()) EXPECT_FALSE(is_write(line)) << line;
  expect_no_secrets(r);
}

// Also runs with --converge, which normally reads the device to decide. The check of the file has
// to come before that.
TEST(DryRun, AnInvalidSetupIsRefusedBeforeTheDeviceIsRead) {
  Sim sim;
  ScopedTempDir dir;
  const std::string file = write_file(dir, "setup.yaml", "llm_provider:\n  kind: openai\n");
  const RunResult r =
      run_cli(against(sim.url(), {"apply", "--dry-run", "--converge", "--file", file}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The file says openai, but the message uses open-ai, the same spelling as in the plans.
  EXPECT_EQ(r.err, "error: llm_provider.settings.model is required for open-ai\n");
  // Not even the health probe may be sent.
  EXPECT_TRUE(sim.request_lines().empty());
}

// Covers three outcomes: no waiting by default, success once the service recovers, and the last
// error when it never does.
TEST(ServiceTimeout, TheFirstProbeWaitsForAServiceThatIsStillStarting) {
  // Answers 503 for its first probes, as a service behind a proxy does while it starts.
  Sim busy;
  // The fault covers two probes. The run without a timeout uses up the first and fails; the
  // waiting run meets the second, and its next probe succeeds.
  busy.fault({{"path", "/healthz"}, {"status", 503}, {"count", 2}});
  const RunResult without = run_cli(against(busy.url(), {"checkpoints"}));
  EXPECT_EQ(without.status, 1);
  EXPECT_EQ(without.err, "error: healthz returned 503 Service Unavailable\n");

  // Removes the probe of the first run from the log but leaves the remaining fault in place, which
  // the waiting run needs.
  busy.clear_requests();
  const RunResult waited = run_cli(against(busy.url(), {"--service-timeout", "30", "checkpoints"}));
  EXPECT_EQ(waited.status, 0) << waited.err;
  EXPECT_EQ(waited.out, "No checkpoints recorded yet.\n");
  // Two probes, one refused and one answered, and then the command's own request. The probe is
  // repeated, not the whole command.
  EXPECT_EQ(busy.request_lines(), (std::vector<std::string>{kHealth, kHealth, kCheckpoints}));

  // A service that never comes up: the last error once the time is up.
  const std::string dead = e2e::dead_url();
  // Here the option follows the command, while the run above has it in front; both places must
  // work.
  const RunResult gave_up = run_cli(against(dead, {"status", "--service-timeout", "1"}));
  EXPECT_EQ(gave_up.status, 1);
  EXPECT_EQ(gave_up.err, "error: GET /healthz failed: Connection refused\n");
}

// The command runs in a thread because the service may start only after the command has been
// turned away. The promise carries that moment from the watcher back to the test.
TEST(ServiceTimeout, APortThatOpensLaterIsWaitedFor) {
  ScopedTempDir dir;
  const std::string file = write_file(dir, "setup.yaml", kFullYaml);
  // An address where nothing listens yet. The simulator is later started on this same port, so the
  // waiting command finds it there.
  const std::string url = e2e::dead_url();
  const std::string port = url.substr(url.rfind(':') + 1);
  // Written by the thread and read only after join(), so it needs no lock.
  RunResult r;
  // The service starts a while after the command, as on a device's boot: only once the
  // command has been refused at least once (the -v trace shows each probe), so the command
  // passes only if it tries again.
  std::promise<void> refused;
  std::future<void> refused_seen = refused.get_future();
  // A promise can be fulfilled once only, and a second set_value throws. The watcher may see the
  // same text or further refusals again, so the flag lets just the first through.
  bool told = false;
  const auto watch = [&](const std::string& err) {
    if (!told && err.find("< failed after") != std::string::npos) {
      told = true;
      refused.set_value();
    }
  };
  // The 90 seconds limit the whole command and exceed its 60 second service timeout, so a client
  // that gives up does so with its own error before it is killed.
  std::thread cli([&] {
    r = run_cli(against(url, {"-v", "--service-timeout", "60", "--json", "apply", "--converge",
                              "--file", file}),
                secret_env(), nullptr, 90, watch);
  });
  // Bounded, so a command that never reports a refusal cannot hang the test. The result is checked
  // with EXPECT because leaving the test here would destroy a thread that has not been joined,
  // which ends the whole program.
  const bool was_refused =
      refused_seen.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  EXPECT_TRUE(was_refused) << "no refused probe within 30 s";
  Sim sim({"--listen", "127.0.0.1:" + port, "--step-seconds", "0"});
  cli.join();  // run_cli waits for the command's end, with its own deadline
  EXPECT_EQ(r.status, 0) << r.err;
  const json doc = sorted_document(r.out);
  EXPECT_EQ(doc["action"], "apply");
  EXPECT_EQ(doc["outcome"], "completed");
  // The refused probes never reached the simulator, so the first request it logs is the probe that
  // succeeded.
  EXPECT_EQ(sim.request_lines().at(0), kHealth);
  expect_no_secrets(r);
}

// The file is checked before any probe, so a long service timeout must not delay the report of a
// mistake that waiting cannot cure.
TEST(ServiceTimeout, AnInvalidSetupFailsAtOnceWithoutWaiting) {
  ScopedTempDir dir;
  const std::string file = write_file(dir, "setup.yaml", "llm_provider:\n  kind: openai\n");
  // Killed after 20 s, far below the service timeout: only an answer without waiting passes.
  const RunResult r = run_cli(
      against(e2e::dead_url(), {"--service-timeout", "600", "apply", "--converge", "--file", file}),
      {}, nullptr, 20);
  EXPECT_EQ(r.status, 1);
  // The exact text matters: an error about the health probe would mean that the client had tried
  // the service first.
  EXPECT_EQ(r.err, "error: llm_provider.settings.model is required for open-ai\n");
}

}  // namespace
