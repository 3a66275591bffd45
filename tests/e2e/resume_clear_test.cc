// resume (restart from a checkpoint, optionally following it) and clear-draft (only with --yes).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/automation_support.h"
#include "e2e/harness.h"

namespace {

using e2e::progress;
using automation::body_of;
using e2e::against;
using e2e::kCheckpoints;
using e2e::kClear;
using e2e::kHealth;
using e2e::kPoll;
using e2e::kStart;
using e2e::run_cli;
using e2e::RunResult;
using e2e::Sim;
using nlohmann::json;
using nlohmann::ordered_json;

// A device whose install failed at write_config, with a draft staged.
json failed_install() {
  // The states agree with each other: check_device is completed, write_config is not, and progress
  // names write_config as the failed step, so a resume from there has something to pick up. Keep
  // them in step when editing. json::array() is spelled out because a bare {} would not give an
  // empty array.
  return {
      {"draft",
       {{"version", 1},
        {"updated_at_unix", 1700000000},
        {"device_name", "lab"},
        {"timezone", nullptr},
        {"gateways", json::array()},
        {"llm_provider", nullptr}}},
      {"checkpoints",
       {{{"name", "check_device"},
         {"label", "Checking the device"},
         {"completed", true},
         {"completed_at_unix", 1700000000}},
        {{"name", "write_config"}, {"label", "Writing the configuration"}, {"completed", false}},
        {{"name", "start_agent"}, {"label", "Starting the agent"}, {"completed", false}}}},
      {"progress", progress("failed", "write_config", "disk full", 1700000100)}};
}

// Builds the stderr line expected for a progress record; failed_install()'s own record gives
// "[failed] write_config — disk full" and a newline. All three fields must be present as strings.
std::string line_of(const json& p) {
  return "[" + p["state"].get<std::string>() + "] " + p["step"].get<std::string>() + " \u2014 " +
         p["detail"].get<std::string>() + "\n";
}

// The exit status is 0 in all four cases: without --wait, a refusal is an answer to show, not an
// error of the command.
TEST(Resume, WithoutWaitShowsTheServiceAnswerAndSucceedsWhateverAccepted) {
  // A refusal as the service may word it, keys in another order than the record's.
  const std::string refusal =
      R"({"message":"Refused: install busy.","progress":{"updated_at_unix":1700000200,)"
      R"("detail":"Working","step":"prepare_llm","state":"running"},"accepted":false})";
  // The out and err texts are compared only when json_output is false; the record rows leave them
  // empty and build their expected output further down.
  struct Case {
    const char* name;
    bool refused;
    bool json_output;
    std::string out;  // text mode
    std::string err;
  };
  const std::vector<Case> cases = {
      {"refused", true, false, "Refused: install busy.\n",
       "[running] prepare_llm \u2014 Working\n"},
      {"accepted after a failure", false, false, "Resuming from write_config.\n",
       "[queued] write_config \u2014 Installation queued\n"},
      {"refused, as the record", true, true, "", ""},
      {"accepted, as the record", false, true, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A minute per step keeps the resumed install in its first step for the whole case, so the
    // updated_at_unix read from sim.state() is still the one the start response carried.
    Sim sim({"--step-seconds", "60"});
    sim.set_state(failed_install());
    // The fault answers the start request in place of the simulator, so in the refused cases no
    // install begins.
    if (c.refused) {
      sim.fault({{"path", "/api/v1/install/start"}, {"status", 200}, {"body", refusal}});
    }
    std::vector<std::string> args = {"resume", "--from", "write_config"};
    if (c.json_output) args.push_back("--json");
    const RunResult r = run_cli(against(sim.url(), args));
    EXPECT_EQ(r.status, 0) << r.err;
    // The exact list also proves that nothing is polled after the start when --wait is absent.
    EXPECT_EQ(sim.request_lines(), (std::vector<std::string>{kHealth, kCheckpoints, kStart}));
    EXPECT_EQ(body_of(sim.requests(), "POST", "/api/v1/install/start"),
              R"({"retry_from_step":"write_config"})");
    if (!c.json_output) {
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err, c.err);
      continue;
    }
    EXPECT_EQ(r.err, "");
    // The start response as a record: its own key order, not sorted.
    ordered_json p;
    // ordered_json keeps insertion order, so the order of these assignments is itself under test.
    // The refusal sends message first and accepted last, yet the output must begin with accepted.
    if (c.refused) {
      p["state"] = "running";
      p["step"] = "prepare_llm";
      p["detail"] = "Working";
      p["updated_at_unix"] = 1700000200;
    } else {
      p["state"] = "queued";
      p["step"] = "write_config";
      p["detail"] = "Installation queued";
      // The simulator's clock sets this stamp, so it is read back instead of being written as a
      // constant.
      p["updated_at_unix"] = sim.state()["progress"]["updated_at_unix"];
    }
    ordered_json expected;
    expected["accepted"] = !c.refused;
    expected["progress"] = p;
    expected["message"] = c.refused ? "Refused: install busy." : "Resuming from write_config.";
    EXPECT_EQ(r.out, expected.dump(2) + "\n");
  }
}

// The exit status tells the outcomes apart: 0 for completed, 2 for blocked or failed, 3 for a
// timeout with the install still running.
TEST(Resume, WaitFollowsTheResumedInstallToItsEnd) {
  struct Case {
    const char* name;
    std::string step_seconds;
    json script;  // null: the real run; else the progress the device reports
    bool json_output;
    int status;
    std::string outcome;
  };
  const json blocked = progress("blocked", "start_agent", "waiting for network", 1700000100);
  const json failed = progress("failed", "write_config", "disk still full", 1700000100);
  const std::vector<Case> cases = {
      {"completed, text", "0", nullptr, false, 0, "completed"},
      {"completed, document", "0", nullptr, true, 0, "completed"},
      {"blocked, document", "0", json::array({blocked}), true, 2, "blocked"},
      {"failed, text", "0", json::array({failed}), false, 2, "failed"},
      {"timeout, document", "60", nullptr, true, 3, "timeout"},
      {"timeout, text", "60", nullptr, false, 3, "timeout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sim sim({"--step-seconds", c.step_seconds});
    json state = failed_install();
    // A script replaces what the polls report, which lets a resume end blocked or failed although
    // the simulator's own run would go on to complete.
    if (!c.script.is_null()) state["progress_script"] = c.script;
    sim.set_state(state);
    // A timeout of 0 still allows one poll, as the single kPoll below shows. With 0-second steps
    // that poll already sees the end; with 60-second steps it sees a running install and the
    // command gives up at once.
    std::vector<std::string> args = {
        "resume", "--from", "write_config", "--wait", "--wait-timeout-seconds", "0"};
    if (c.json_output) args.push_back("--json");
    const RunResult r = run_cli(against(sim.url(), args), {}, nullptr, 20);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(sim.request_lines(),
              (std::vector<std::string>{kHealth, kCheckpoints, kStart, kPoll}));
    // The simulator's own last progress is the reference for both output forms. The assertion
    // comes first so that a wrong state stops the test before the texts are compared; a timeout
    // has no state of its own and shows as running.
    const json last = sim.state()["progress"];
    ASSERT_EQ(last["state"], c.outcome == "timeout" ? "running" : c.outcome);
    if (c.json_output) {
      // Plain json sorts its keys, so here the progress inside the document runs detail, state,
      // step, updated_at_unix, unlike the record printed without --wait. Stderr carries the poll
      // line alone, without the queued one.
      EXPECT_EQ(r.out, (json{{"outcome", c.outcome}, {"progress", last}}).dump(2) + "\n");
      EXPECT_EQ(r.err, line_of(last));
    } else {
      // Nothing after the poll line: no report, no checkpoints, no hint.
      EXPECT_EQ(r.out, "Resuming from write_config.\n");
      EXPECT_EQ(r.err, "[queued] write_config \u2014 Installation queued\n" + line_of(last));
    }
  }
}

TEST(ClearDraft, RefusesWithoutYesAndSendsNothing) {
  Sim sim;
  // The dead URL must give the same message as the live one: had the command tried to connect
  // before checking for --yes, a connection error would show instead.
  for (const std::string& url : {sim.url(), e2e::dead_url()}) {
    for (const bool json_output : {false, true}) {
      SCOPED_TRACE(url + (json_output ? " --json" : ""));
      std::vector<std::string> args = {"clear-draft"};
      if (json_output) args.push_back("--json");
      const RunResult r = run_cli(against(url, args));
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "error: refusing to clear staged config without --yes\n");
    }
  }
  EXPECT_TRUE(sim.request_lines().empty());
}

TEST(ClearDraft, ClearsAfterTheHealthCheckAndShowsTheAnswer) {
  struct Case {
    const char* name;
    bool json_output;
    json fault;  // null: the device's own answer
    std::string out;
  };
  // Both refusals send message before accepted, while the record form must print accepted first,
  // so passing the body through unchanged would fail.
  const std::vector<Case> cases = {
      {"text", false, nullptr, "Staged configuration cleared.\n"},
      {"the record, in its own key order", true, nullptr,
       "{\n  \"accepted\": true,\n  \"message\": \"Staged configuration cleared.\"\n}\n"},
      {"a refusal still succeeds",
       false,
       {{"path", "/api/v1/recovery/clear-staged-config"},
        {"status", 200},
        {"body", R"({"message":"Nothing to clear.","accepted":false})"}},
       "Nothing to clear.\n"},
      {"a refusal as the record",
       true,
       {{"path", "/api/v1/recovery/clear-staged-config"},
        {"status", 200},
        {"body", R"({"message":"Nothing to clear.","accepted":false})"}},
       "{\n  \"accepted\": false,\n  \"message\": \"Nothing to clear.\"\n}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sim sim;
    sim.set_state(json{{"draft", failed_install()["draft"]}});
    if (!c.fault.is_null()) sim.fault(c.fault);
    std::vector<std::string> args = {"clear-draft", "--yes"};
    if (c.json_output) args.push_back("--json");
    const RunResult r = run_cli(against(sim.url(), args));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(sim.request_lines(), (std::vector<std::string>{kHealth, kClear}));
    const json requests = sim.requests();
    EXPECT_EQ(body_of(requests, "POST", "/api/v1/recovery/clear-staged-config"), "{}");
    automation::expect_write_headers_only_on_writes(requests);
    // The draft is gone only if the simulator handled the request itself. An injected answer
    // stands in for the real handler, so the draft stays staged even though the command succeeds.
    EXPECT_EQ(sim.state()["draft"].is_null(), c.fault.is_null());
  }
}

TEST(ClearDraft, FailsOnTheHealthCheckWhenTheServiceIsDown) {
  const RunResult r = run_cli(against(e2e::dead_url(), {"clear-draft", "--yes"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
  // system's wording of the connection error open.
  EXPECT_EQ(r.err.rfind("error: GET /healthz failed: ", 0), 0u) << r.err;
}

}  // namespace
