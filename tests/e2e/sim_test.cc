// The simulator itself, through the harness: every other end-to-end test stands on it.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <regex>

#include "e2e/harness.h"

namespace e2e {
namespace {

using nlohmann::json;

// Writes are refused with 403 unless this header carries this value; another value such as
// "browser" counts as missing.
const std::map<std::string, std::string> kWrite = {{"x-zefra-local-write", "setup-cli"}};

// value() throws when the body is not JSON, for example the "ok" of /healthz or the empty body of
// a lost connection, so look at status or body first where that can happen.
struct Reply {
  int status = -1;  // -1: no response at all
  std::string body;
  json value() const { return json::parse(body); }
};

// Sends one request on a client of its own, so no connection state passes from one call to the
// next. The body is used for PUT and POST only, and a method other than GET, PUT or POST is sent
// as DELETE.
Reply send(const Sim& sim, const std::string& method, const std::string& path,
           const std::string& body = "",
           const std::map<std::string, std::string>& headers = kWrite) {
  httplib::Client client(sim.url());
  // The limit lies well above the delays injected here (400 ms), so a held answer still arrives,
  // while a server that stays silent ends the call instead of hanging the test.
  client.set_read_timeout(10, 0);
  httplib::Headers h(headers.begin(), headers.end());
  httplib::Result r = method == "GET"    ? client.Get(path.c_str(), h)
                      : method == "PUT"  ? client.Put(path.c_str(), h, body, "application/json")
                      : method == "POST" ? client.Post(path.c_str(), h, body, "application/json")
                                         : client.Delete(path.c_str(), h);
  // The result is empty when no response came, be it a refused connection, a dropped one or a
  // timeout; callers see all of these as status -1.
  if (!r) return Reply{};
  return Reply{r->status, r->body};
}

// Sends no headers at all, so each use also shows that the path can be read without the write
// header. The status check does not stop the function: a body that is not JSON then throws in
// value().
json get(const Sim& sim, const std::string& path) {
  const Reply r = send(sim, "GET", path, "", {});
  EXPECT_EQ(r.status, 200) << path << ": " << r.body;
  return r.value();
}

// The non-empty secret values share the text SECRET, so a single substring search finds a leak of
// any of them. The empty secret "unused" is there to show that it does not appear among the
// secret_fields.
const json kDraft = {{"device_name", "kitchen-pi"},
                     {"timezone", "Europe/Berlin"},
                     {"gateways",
                      {{{"id", "tg"},
                        {"kind", "telegram"},
                        {"enabled", true},
                        {"settings", {{"chat_id", "42"}, {"allowed", "all"}}},
                        {"secrets", {{"bot_token", "TG-SECRET-1"}, {"unused", ""}}}}}},
                     {"llm_provider",
                      {{"kind", "open-ai"},
                       {"settings", {{"default", "gpt-4o"}}},
                       {"secrets", {{"api_key", "sk-SECRET-2"}}}}}};

// ASSERT returns from this helper only, not from the calling test, which carries on and fails at
// its later checks. Call it before start(): whether cloud settings exist decides if the install
// includes register_cloud.
void stage(const Sim& sim, bool with_cloud) {
  if (with_cloud) {
    ASSERT_EQ(send(sim, "PUT", "/api/v1/cloud/config",
                   R"({"apiBaseUrl":"https://cloud.example/api","accessKey":"AK-SECRET-3"})")
                  .status,
              200);
  }
  ASSERT_EQ(send(sim, "PUT", "/api/v1/setup/draft", kDraft.dump()).status, 200);
}

// A refused start is also answered with 200, so this check says nothing about acceptance; callers
// must look at "accepted" themselves.
json start(const Sim& sim, const std::string& body = "{}") {
  const Reply r = send(sim, "POST", "/api/v1/install/start", body);
  EXPECT_EQ(r.status, 200) << r.body;
  return r.value();
}

// Keeps the order of the checkpoints, so comparing the result with a list checks the sequence of
// steps as well as their presence.
std::vector<std::string> names(const json& checkpoints, bool completed_only = false) {
  std::vector<std::string> out;
  for (const auto& c : checkpoints) {
    if (!completed_only || c.at("completed").get<bool>()) out.push_back(c.at("name"));
  }
  return out;
}

// Runs the simulator binary directly, for what the harness never does (bad options, help);
// one that keeps serving is stopped after 5 s and shows as status 124.
std::pair<int, std::string> run_sim(const std::string& args) {
  std::string output;
  // The arguments go into a shell command unquoted: spaces separate options, and a value with
  // characters special to the shell would need its own quotes. Stderr is merged into the output
  // because the tests look for error messages there.
  FILE* pipe = popen(
      ("timeout 5 " + std::string(ZEFRA_SIM_BIN) + " " + args + " 2>&1 </dev/null").c_str(), "r");
  if (pipe == nullptr) return {-1, ""};
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  // pclose gives a wait status, not an exit code, so it has to be decoded; timeout passes on the
  // simulator's own exit code when it ends in time.
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST(SimStartup, AnnouncesTheBoundAddressOnItsFirstLine) {
  struct Case {
    std::string listen;
    std::string url_pattern;
  };
  // Port 0 lets the system choose a free port. The [1-9] in the patterns rejects a URL that merely
  // echoes the 0, so the announced port has to be the bound one.
  for (const Case& c : std::vector<Case>{{"127.0.0.1:0", R"(http://127\.0\.0\.1:[1-9][0-9]*)"},
                                         {"127.0.0.2:0", R"(http://127\.0\.0\.2:[1-9][0-9]*)"},
                                         {"localhost:0", R"(http://localhost:[1-9][0-9]*)"}}) {
    SCOPED_TRACE(c.listen);
    Sim sim({"--listen", c.listen});
    EXPECT_TRUE(std::regex_match(sim.url(), std::regex(c.url_pattern))) << sim.url();
    // The pattern alone would accept any port; this request proves that the announced one is
    // really being served.
    const Reply health = send(sim, "GET", "/healthz", "", {});
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(health.body, "ok");
  }
}

TEST(SimStartup, APortInUseIsAnErrorNotASharedPort) {
  Sim first;
  const std::string address = first.url().substr(std::string("http://").size());
  const auto [status, output] = run_sim("--listen " + address);
  // If the second simulator could join the port, as SO_REUSEPORT permits, it would keep serving
  // until stopped and show status 124 instead of 1.
  EXPECT_EQ(status, 1);
  EXPECT_EQ(output,
            "zefra-local-api-sim: cannot listen on " + first.url() + ": Address already in use\n");
}

TEST(SimStartup, RefusesBadOptionsWithStatus2) {
  struct Case {
    std::string args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"--listen 0.0.0.0:8081",
       "zefra-local-api-sim: --listen: refusing to listen on '0.0.0.0': only loopback addresses "
       "(127.0.0.0/8, localhost, ::1) are allowed\n"},
      {"--listen 192.168.1.10:0", "refusing to listen on '192.168.1.10'"},
      {"--listen 127.0.0.1:70000", "--listen: invalid port '70000'"},
      {"--listen 127.0.0.1", "--listen expects HOST:PORT, got '127.0.0.1'"},
      {"--step-seconds -1", "--step-seconds expects a number of seconds >= 0, got '-1'"},
      {"--fail-at nowhere", "--fail-at: unknown step 'nowhere'"},
      {"--block-at", "--block-at needs a value"},
      {"--fail-at start_agent --block-at start_agent", "name the same step 'start_agent'"},
      {"--frobnicate", "unknown option '--frobnicate'"},
  };
  // The messages are matched as substrings, so most rows give only the telling part. The last
  // check makes sure that the refusal came before any address was announced.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const auto [status, output] = run_sim(c.args);
    EXPECT_EQ(status, 2);
    EXPECT_NE(output.find(c.message), std::string::npos) << output;
    EXPECT_EQ(output.find("listening on"), std::string::npos);
  }
  const auto [status, output] = run_sim("--help");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(output.rfind("Usage: zefra-local-api-sim [options]\n", 0), 0u) << output;
}

TEST(SimDraft, StoresTheDraftAndShowsOnlyTheNamesOfSecrets) {
  Sim sim;
  EXPECT_EQ(get(sim, "/api/v1/setup/draft"), json(nullptr));
  const Reply first = send(sim, "PUT", "/api/v1/setup/draft", kDraft.dump());
  ASSERT_EQ(first.status, 200) << first.body;
  const json view = first.value();
  EXPECT_EQ(view.at("version"), 1);
  // Parsed JSON objects compare equal whatever their key order, so only the content counts here;
  // the order of keys is checked on the raw body further down.
  EXPECT_EQ(view.at("gateways"), json::parse(R"([{"id":"tg","kind":"telegram","enabled":true,
      "settings":{"allowed":"all","chat_id":"42"},"secret_fields":["bot_token"]}])"));
  EXPECT_EQ(view.at("llm_provider"), json::parse(R"({"kind":"open-ai",
      "settings":{"default":"gpt-4o"},"secret_fields":["api_key"]})"));
  // The search runs over the raw text and not over known fields, so a secret showing up anywhere
  // in the answer fails the test.
  EXPECT_EQ(first.body.find("SECRET"), std::string::npos) << first.body;
  // Keys come in the record's own order.
  EXPECT_EQ(first.body.rfind(R"({"version":1,"updated_at_unix":)", 0), 0u) << first.body;

  // Storing an identical draft still counts as a new version: the number goes from 1 to 2.
  EXPECT_EQ(send(sim, "PUT", "/api/v1/setup/draft", kDraft.dump()).value().at("version"), 2);
  EXPECT_EQ(get(sim, "/api/v1/device/status").at("staged_draft_present"), true);
  const Reply cleared = send(sim, "POST", "/api/v1/recovery/clear-staged-config", "{}");
  EXPECT_EQ(cleared.body, R"({"accepted":true,"message":"Staged configuration cleared."})");
  EXPECT_EQ(get(sim, "/api/v1/setup/draft"), json(nullptr));
  EXPECT_EQ(get(sim, "/api/v1/device/status").at("staged_draft_present"), false);
}

TEST(SimDraft, RejectsMalformedRequestsWithAnErrorBody) {
  struct Case {
    std::string method;
    std::string path;
    std::string body;
    std::map<std::string, std::string> headers;
    int status;
    std::string error;  // prefix of the "error" text
  };
  // Each variant differs from the valid draft in one place, so the error can only come from that
  // place: a missing field, "openai" for the accepted "open-ai", and a number where a string
  // belongs.
  json missing_gateways = kDraft;
  missing_gateways.erase("gateways");
  json bad_kind = kDraft;
  bad_kind["llm_provider"]["kind"] = "openai";
  json secret_number = kDraft;
  secret_number["gateways"][0]["secrets"]["bot_token"] = 7;
  // The 403 rows send a valid draft so that the header is the only possible cause. An explicit
  // null for retry_from_step is an error, unlike leaving the key out, and a known path with an
  // unsupported method gives 405, not 404.
  const std::vector<Case> cases = {
      {"PUT", "/api/v1/setup/draft", "{not json", kWrite, 400, "invalid JSON body"},
      {"PUT", "/api/v1/setup/draft", missing_gateways.dump(), kWrite, 400,
       "setup draft: missing field `gateways`"},
      {"PUT", "/api/v1/setup/draft", bad_kind.dump(), kWrite, 400,
       "llm_provider: unknown kind 'openai'"},
      {"PUT", "/api/v1/setup/draft", secret_number.dump(), kWrite, 400,
       "gateways[0]: `secrets.bot_token` must be a string"},
      {"PUT", "/api/v1/cloud/config", R"({"api_base_url":"x"})", kWrite, 400,
       "cloud config: unknown field `api_base_url`"},
      {"POST", "/api/v1/install/start", R"({"retry_from_step":null})", kWrite, 400,
       "install start: `retry_from_step` must be a string"},
      {"PUT", "/api/v1/setup/draft", kDraft.dump(), {}, 403, "missing x-zefra-local-write header"},
      {"PUT",
       "/api/v1/setup/draft",
       kDraft.dump(),
       {{"x-zefra-local-write", "browser"}},
       403,
       "missing x-zefra-local-write header"},
      {"GET", "/api/v1/setup/drafts", "", {}, 404, "not found"},
      {"DELETE", "/api/v1/setup/draft", "", kWrite, 405, "method not allowed"},
  };
  // All cases share one simulator on purpose: the two reads after the loop then show that none of
  // the rejected requests stored anything.
  Sim sim;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " " + c.body);
    const Reply r = send(sim, c.method, c.path, c.body, c.headers);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.value().at("error").get<std::string>().rfind(c.error, 0), 0u) << r.body;
  }
  EXPECT_EQ(get(sim, "/api/v1/setup/draft"), json(nullptr));
  EXPECT_EQ(get(sim, "/api/v1/cloud/config"), json::object());
}

TEST(SimInstall, RunsEveryStepAndRegistersOnlyWithCloudSettings) {
  struct Case {
    bool with_cloud;
    std::vector<std::string> steps;
  };
  const std::vector<Case> cases = {
      {true,
       {"check_device", "write_config", "install_runtime", "prepare_llm", "register_cloud",
        "start_agent"}},
      {false, {"check_device", "write_config", "install_runtime", "prepare_llm", "start_agent"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.with_cloud ? "with cloud" : "without cloud");
    // With 0-second steps the whole install is over by the next read, although the start response
    // itself still says queued at the first step.
    Sim sim({"--step-seconds", "0", "--hostname", "pi-host"});
    EXPECT_EQ(get(sim, "/api/v1/install/checkpoints"), json::array());
    EXPECT_EQ(get(sim, "/api/v1/install/progress").at("state"), "idle");
    stage(sim, c.with_cloud);

    const json started = start(sim);
    EXPECT_EQ(started.at("accepted"), true);
    EXPECT_EQ(started.at("message"), "Installation started.");
    EXPECT_EQ(started.at("progress").at("state"), "queued");
    EXPECT_EQ(started.at("progress").at("step"), "check_device");

    const json done = get(sim, "/api/v1/install/progress");
    EXPECT_EQ(done.at("state"), "completed");
    EXPECT_EQ(done.at("step"), "done");
    EXPECT_EQ(done.at("detail"), "Setup complete");
    const json checkpoints = get(sim, "/api/v1/install/checkpoints");
    // The two comparisons differ: the first checks which steps were planned and in what order, the
    // second that each of them was completed. Without cloud settings register_cloud is absent, not
    // merely left undone.
    EXPECT_EQ(names(checkpoints), c.steps);
    EXPECT_EQ(names(checkpoints, true), c.steps);
    EXPECT_TRUE(checkpoints.at(0).at("completed_at_unix").is_number_unsigned());
    EXPECT_EQ(checkpoints.at(0).at("label"), "Checking the device");

    const json status = get(sim, "/api/v1/device/status");
    EXPECT_EQ(status.at("install_progress"), done);
    EXPECT_EQ(status.at("local_hostname"), "pi-host");
    EXPECT_EQ(status.at("setup_token_required"), false);

    const json bridge = get(sim, "/api/v1/troubleshooting/diagnostics").at("cloud_bridge");
    if (c.with_cloud) {
      // The pattern wants two groups of four after the prefix and admits no 0 or 1: ZF-AB2C-9XYZ
      // matches, ZF-AB1C-9XYZ does not. regex_match covers the whole string, so extra characters
      // fail too.
      EXPECT_TRUE(std::regex_match(bridge.at("claim_code").get<std::string>(),
                                   std::regex("ZF-[A-Z2-9]{4}-[A-Z2-9]{4}")))
          << bridge;
      EXPECT_EQ(bridge.at("claim_state"), "unclaimed");
      EXPECT_EQ(bridge.at("already_registered"), false);
      EXPECT_EQ(bridge.at("device_name"), "kitchen-pi");
      EXPECT_FALSE(bridge.contains("last_error"));
    } else {
      // Comparing the whole object also rules out a leftover claim_code, device_name or
      // last_error.
      EXPECT_EQ(bridge,
                json::parse(R"({"claim_state":"not_configured","already_registered":false})"));
    }
  }
}

// Steps of a minute, so real time never moves the install during the test; the control hook
// moves the simulator's clock instead.
TEST(SimInstall, AdvancesOneStepPerStepSecondsAndRefusesASecondStart) {
  Sim sim({"--step-seconds", "60"});
  stage(sim, false);
  ASSERT_EQ(start(sim).at("accepted"), true);
  const json first = get(sim, "/api/v1/install/progress");
  EXPECT_EQ(first.at("state"), "running");
  EXPECT_EQ(first.at("step"), "check_device");
  EXPECT_EQ(first.at("detail"), "Checking the device…");

  // The refusal reports the install that is already running, and the later checks show that it
  // goes on undisturbed.
  const json again = start(sim);
  EXPECT_EQ(again.at("accepted"), false);
  EXPECT_EQ(again.at("message"), "An installation is already in progress.");
  EXPECT_EQ(again.at("progress").at("state"), "running");

  // Halfway into the second step: the first is done, stamped with the end of its minute.
  sim.advance_clock(std::chrono::seconds(90));
  const json second = get(sim, "/api/v1/install/progress");
  EXPECT_EQ(second.at("state"), "running");
  EXPECT_EQ(second.at("step"), "write_config");
  // The stamp follows the step boundary, not the moment of reading: at 90 seconds it is first +
  // 60, where the first step ended and the second began.
  EXPECT_EQ(second.at("updated_at_unix").get<std::uint64_t>(),
            first.at("updated_at_unix").get<std::uint64_t>() + 60);
  const json checkpoints = get(sim, "/api/v1/install/checkpoints");
  EXPECT_EQ(names(checkpoints, true), std::vector<std::string>{"check_device"});
  EXPECT_EQ(checkpoints.at(0).at("completed_at_unix"), second.at("updated_at_unix"));

  // This brings the clock to 690 seconds after the start, well past the 300 that five steps of a
  // minute take without cloud settings.
  sim.advance_clock(std::chrono::minutes(10));
  EXPECT_EQ(get(sim, "/api/v1/install/progress").at("state"), "completed");
}

TEST(SimInstall, TheClockHookTakesOnlyAForwardStep) {
  Sim sim;
  // The rows cover an empty body, a wrong JSON type, a negative, a fraction, a string, an extra
  // key and a huge number. The last fits a signed 64-bit integer as milliseconds but would not
  // once converted to nanoseconds.
  for (const std::string body :
       {"", "[]", R"({"advance_ms":-1})", R"({"advance_ms":1.5})", R"({"advance_ms":"5"})",
        R"({"advance_ms":5,"extra":1})", R"({"advance_ms":4000000000000000000})"}) {
    SCOPED_TRACE(body);
    const Reply r = send(sim, "POST", "/__sim/clock", body, {});
    EXPECT_EQ(r.status, 400);
    EXPECT_TRUE(r.value().at("error").get<std::string>().starts_with("clock: ")) << r.body;
  }
  // An offset of exactly 2500 shows that none of the rejected bodies moved the clock. The hook
  // needs no write header, and its calls stay out of the request log.
  const Reply moved = send(sim, "POST", "/__sim/clock", R"({"advance_ms":2500})", {});
  EXPECT_EQ(moved.status, 200);
  EXPECT_EQ(moved.value(), json::parse(R"({"ok":true,"offset_ms":2500})"));
  EXPECT_TRUE(sim.request_lines().empty());
}

TEST(SimInstall, FailsOrBlocksTheFirstRunOnlySoAResumeOrRestartSucceeds) {
  struct Case {
    std::string flag;
    std::string step;
    std::string state;
    std::string detail;
    bool resume;  // else restart from scratch
  };
  // One row blocks at register_cloud, a step that exists only with cloud settings, which is why
  // every case stages them.
  const std::vector<Case> cases = {
      {"--fail-at", "install_runtime", "failed", "Installing the runtime failed: simulated failure",
       true},
      {"--block-at", "register_cloud", "blocked",
       "Registering with zefra Cloud is blocked: simulated block; resume when ready", true},
      {"--fail-at", "check_device", "failed", "Checking the device failed: simulated failure",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag + " " + c.step);
    Sim sim({"--step-seconds", "0", c.flag, c.step});
    stage(sim, true);
    ASSERT_EQ(start(sim).at("accepted"), true);
    const json stopped = get(sim, "/api/v1/install/progress");
    EXPECT_EQ(stopped.at("state"), c.state);
    EXPECT_EQ(stopped.at("step"), c.step);
    EXPECT_EQ(stopped.at("detail"), c.detail);
    const json before = get(sim, "/api/v1/install/checkpoints");
    const std::vector<std::string> before_names = names(before);
    // The steps listed ahead of the stopped one are exactly those that must be completed. For
    // install_runtime, done_before is check_device and write_config; for check_device it is empty.
    const auto failed_at = std::find(before_names.begin(), before_names.end(), c.step);
    ASSERT_NE(failed_at, before_names.end());
    const std::vector<std::string> done_before(before_names.begin(), failed_at);
    EXPECT_EQ(names(before, true), done_before);

    // Depending on the row, this sends {"retry_from_step":"install_runtime"} or an empty object,
    // which starts again from check_device.
    const json resumed =
        start(sim, c.resume ? json{{"retry_from_step", c.step}}.dump() : std::string("{}"));
    EXPECT_EQ(resumed.at("accepted"), true) << resumed;
    EXPECT_EQ(resumed.at("message"),
              c.resume ? "Resuming from " + c.step + "." : std::string("Installation started."));
    EXPECT_EQ(resumed.at("progress").at("step"), c.resume ? c.step : "check_device");
    // The simulator still runs with the same flag, so completing here shows that the flag was
    // spent on the first run.
    EXPECT_EQ(get(sim, "/api/v1/install/progress").at("state"), "completed");
    const json after = get(sim, "/api/v1/install/checkpoints");
    EXPECT_EQ(names(after, true), names(after));
    if (c.resume && !done_before.empty()) {
      // Steps done before the resume keep their original completion.
      EXPECT_EQ(after.at(0), before.at(0));
    }
  }
}

TEST(SimInstall, RefusesStartsThatCannotRun) {
  struct Case {
    std::string name;
    bool staged;
    bool blocked_first;
    std::string body;
    std::string message;
  };
  // The second row has no draft either, yet the answer is about having nothing to resume, so that
  // check comes before the one for a draft. The last row needs a blocked install first, or it
  // would get the idle message instead of the one on the unknown name.
  const std::vector<Case> cases = {
      {"no draft", false, false, "{}", "No staged draft; PUT /api/v1/setup/draft first."},
      {"resume without a draft on an idle device", false, false,
       R"({"retry_from_step":"check_device"})",
       "Nothing to resume: the installation is idle, not blocked or failed."},
      {"resume while idle", true, false, R"({"retry_from_step":"check_device"})",
       "Nothing to resume: the installation is idle, not blocked or failed."},
      {"resume from unknown step", true, true, R"({"retry_from_step":"reboot"})",
       "Unknown checkpoint 'reboot'."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The block matters only in the row that starts an install first; it leaves that install
    // blocked, a state from which a resume is allowed.
    Sim sim({"--step-seconds", "0", "--block-at", "prepare_llm"});
    if (c.staged) stage(sim, false);
    if (c.blocked_first) {
      ASSERT_EQ(start(sim).at("accepted"), true);
    }
    const json before = get(sim, "/api/v1/install/progress");
    const json refused = start(sim, c.body);
    EXPECT_EQ(refused.at("accepted"), false);
    EXPECT_EQ(refused.at("message"), c.message);
    // A refused start must change nothing: its answer carries the progress from before, and a
    // fresh read gives the same again.
    EXPECT_EQ(refused.at("progress"), before);
    EXPECT_EQ(get(sim, "/api/v1/install/progress"), before);
  }
}

TEST(SimInstall, AlreadyRegisteredDeviceReportsTheCloudError) {
  Sim sim({"--step-seconds", "0", "--already-registered"});
  stage(sim, true);
  // With cloud settings but no install yet the state is not_registered; not_configured is what a
  // device without those settings reports.
  EXPECT_EQ(get(sim, "/api/v1/troubleshooting/diagnostics").at("cloud_bridge").at("claim_state"),
            "not_registered");
  // The start is still accepted: the registration problem shows up in the diagnostics and not as a
  // refusal.
  ASSERT_EQ(start(sim).at("accepted"), true);
  const json bridge = get(sim, "/api/v1/troubleshooting/diagnostics").at("cloud_bridge");
  EXPECT_EQ(bridge.at("already_registered"), true);
  EXPECT_EQ(bridge.at("last_error"), "device serial is already registered");
}

TEST(SimToken, GuardsWritesAndProgressButNotReads) {
  struct Case {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;
    int status;
    std::string body;  // exact; empty: only the status is checked
  };
  // A successful PUT answers with the stored settings, so the same text serves as request body and
  // expected reply. It is passed for the GET rows too, where send() ignores it.
  const std::string put_body = R"({"apiBaseUrl":"https://c.example"})";
  // The order of the rows matters, since the later read of cloud/config expects what the accepted
  // PUT stored. A missing token gives 401 and a wrong one 403, a mere prefix of the right token
  // included. The row with the right token but no write header shows that the header is required
  // as well.
  const std::vector<Case> cases = {
      {"PUT", "/api/v1/cloud/config", kWrite, 401, R"({"error":"setup token required"})"},
      {"PUT",
       "/api/v1/cloud/config",
       {{"x-zefra-local-write", "setup-cli"}, {"x-zefra-setup-token", "wrong"}},
       403,
       R"({"error":"invalid setup token"})"},
      {"PUT",
       "/api/v1/cloud/config",
       {{"x-zefra-setup-token", "t0k en"}},
       403,
       R"({"error":"missing x-zefra-local-write header"})"},
      {"PUT",
       "/api/v1/cloud/config",
       {{"x-zefra-local-write", "setup-cli"}, {"x-zefra-setup-token", "t0k en"}},
       200,
       put_body},
      {"GET", "/api/v1/install/progress", kWrite, 401, R"({"error":"setup token required"})"},
      {"GET",
       "/api/v1/install/progress",
       {{"x-zefra-setup-token", "t0k"}},
       403,
       R"({"error":"invalid setup token"})"},
      {"GET", "/api/v1/install/progress", {{"x-zefra-setup-token", "t0k en"}}, 200, ""},
      {"GET", "/api/v1/cloud/config", {}, 200, put_body},
      {"GET", "/healthz", {}, 200, "ok"},
  };
  Sim sim({"--require-token", "t0k en"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    const Reply r = send(sim, c.method, c.path, put_body, c.headers);
    EXPECT_EQ(r.status, c.status);
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body);
    }
  }
  EXPECT_EQ(get(sim, "/api/v1/device/status").at("setup_token_required"), true);
}

TEST(SimFaults, InjectedResponsesReplaceTheRealOnesAsManyTimesAsAsked) {
  Sim sim;
  // Without a count a fault serves one request; the second read below already gets the real
  // answer.
  sim.fault({{"path", "/api/v1/install/progress"}, {"status", 200}, {"body", "not json"}});
  // The method is given in lower case and must still match GET requests.
  sim.fault({{"path", "/api/v1/device/status"},
             {"method", "get"},
             {"status", 502},
             {"body", R"({"error":"bad gateway"})"},
             {"count", 2}});
  sim.fault({{"path", "/api/v1/setup/draft"}, {"method", "PUT"}, {"status", 500}, {"count", 0}});

  const Reply scripted = send(sim, "GET", "/api/v1/install/progress", "", {});
  EXPECT_EQ(scripted.status, 200);
  EXPECT_EQ(scripted.body, "not json");
  EXPECT_EQ(get(sim, "/api/v1/install/progress").at("state"), "idle");

  for (int i = 0; i < 2; ++i) {
    const Reply r = send(sim, "GET", "/api/v1/device/status", "", {});
    EXPECT_EQ(r.status, 502);
    EXPECT_EQ(r.body, R"({"error":"bad gateway"})");
  }
  EXPECT_EQ(send(sim, "GET", "/api/v1/device/status", "", {}).status, 200);

  // count 0 lasts until reset, and only for the named method.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(send(sim, "PUT", "/api/v1/setup/draft", kDraft.dump()).status, 500);
  }
  // The failed PUTs stored nothing, since the fault stands in for the handler, and the GET on the
  // same path gets through because the fault names PUT.
  EXPECT_EQ(get(sim, "/api/v1/setup/draft"), json(nullptr));
  // Faulted requests are recorded like any other.
  EXPECT_EQ(sim.request_lines(),
            (std::vector<std::string>{"GET /api/v1/install/progress",
                                      "GET /api/v1/install/progress", "GET /api/v1/device/status",
                                      "GET /api/v1/device/status", "GET /api/v1/device/status",
                                      "PUT /api/v1/setup/draft", "PUT /api/v1/setup/draft",
                                      "PUT /api/v1/setup/draft", "GET /api/v1/setup/draft"}));
  // The fault with count 0 is still in force at this point, so the 200 that follows can only come
  // from the reset.
  sim.reset();
  EXPECT_EQ(send(sim, "PUT", "/api/v1/setup/draft", kDraft.dump()).status, 200);
}

TEST(SimFaults, CloseDropsTheConnectionAndDelayHoldsTheAnswer) {
  Sim sim;
  sim.fault({{"path", "/healthz"}, {"close", true}});
  EXPECT_EQ(send(sim, "GET", "/healthz", "", {}).status, -1);
  EXPECT_EQ(send(sim, "GET", "/healthz", "", {}).body, "ok");

  // With only a delay given, the real answer still follows, just later; a fault replaces the
  // answer only where it says so.
  sim.fault({{"path", "/healthz"}, {"delay_ms", 400}});
  // steady_clock is used because an adjustment of the system time during the wait could otherwise
  // distort the measurement. Only a lower bound is checked, as a busy machine may add to the
  // delay.
  const auto begin = std::chrono::steady_clock::now();
  const Reply slow = send(sim, "GET", "/healthz", "", {});
  const auto waited = std::chrono::steady_clock::now() - begin;
  EXPECT_EQ(slow.body, "ok");
  EXPECT_GE(waited, std::chrono::milliseconds(400));
}

// A short outage as seen by a poller: the next polls fail with 503, then lose their connection,
// then the service answers again.
TEST(SimFaults, ACountedOutageOfProgressPollsThenRecovery) {
  Sim sim;
  sim.fault(
      {{"path", "/api/v1/install/progress"}, {"method", "GET"}, {"status", 503}, {"count", 2}});
  // Both faults match the same requests and are used up in the order they were added, which gives
  // 503, 503, then two lost connections, then the real 200.
  sim.fault({{"path", "/api/v1/install/progress"}, {"close", true}, {"count", 2}});
  std::vector<int> seen;
  for (int i = 0; i < 5; ++i)
    seen.push_back(send(sim, "GET", "/api/v1/install/progress", "", {}).status);
  EXPECT_EQ(seen, (std::vector<int>{503, 503, -1, -1, 200}));
  // Requests whose connection was dropped count too, so a test can check how often a poller tried
  // during an outage.
  EXPECT_EQ(sim.request_lines().size(), 5u);
}

// A restart: a new simulator on the same port as a stopped one answers at once (with a fresh
// state), so a test can take the service away and bring it back.
TEST(SimStartup, ARestartOnTheSamePortServesAgain) {
  Sim first;
  stage(first, false);
  const std::string url = first.url();
  const std::string port = url.substr(url.rfind(':') + 1);
  first.stop();
  // Confirms that the old process no longer answers; otherwise it could be the one replying to the
  // checks that follow.
  EXPECT_EQ(send(first, "GET", "/healthz", "", {}).status, -1);
  Sim second({"--listen", "127.0.0.1:" + port});
  ASSERT_EQ(second.url(), url);
  EXPECT_EQ(send(second, "GET", "/healthz", "", {}).body, "ok");
  // The first simulator had a draft staged, so a null here shows that nothing carried over and
  // that the new process is answering.
  EXPECT_EQ(get(second, "/api/v1/setup/draft"), json(nullptr));
}

TEST(SimRecording, KeepsEveryApiRequestInOrderWithHeadersAndRawBody) {
  Sim sim;
  const std::string body = R"({"accessKey":"k"})";
  send(sim, "GET", "/healthz", "", {});
  send(sim, "PUT", "/api/v1/cloud/config", body,
       {{"x-zefra-local-write", "setup-cli"}, {"X-Zefra-Setup-Token", "abc"}});
  // A path the service does not know is answered with an error but recorded all the same.
  send(sim, "GET", "/no/such/path", "", {});
  sim.state();  // control calls are never recorded
  const json records = sim.requests();
  ASSERT_EQ(
      sim.request_lines(),
      (std::vector<std::string>{"GET /healthz", "PUT /api/v1/cloud/config", "GET /no/such/path"}));
  const json& put = records.at(1);
  // The body is compared as raw text, so reformatting or reordering it while recording would fail.
  EXPECT_EQ(put.at("body"), body);
  EXPECT_EQ(put.at("headers").at("x-zefra-local-write"), "setup-cli");
  // The header was sent as X-Zefra-Setup-Token: records list names in lower case, and lookups must
  // use that form.
  EXPECT_EQ(put.at("headers").at("x-zefra-setup-token"), "abc");
  EXPECT_EQ(put.at("headers").at("content-type"), "application/json");
  // The record must hold what the client sent, without an address entry added on the server's
  // side.
  EXPECT_FALSE(put.at("headers").contains("remote_addr"));
  sim.clear_requests();
  EXPECT_EQ(sim.requests(), json::array());
}

TEST(SimState, ScriptsAndFreezesWhatTheDeviceReports) {
  Sim sim({"--step-seconds", "0"});
  const json running = {
      {"state", "running"}, {"step", "x"}, {"detail", "X…"}, {"updated_at_unix", 5}};
  const json failed = {
      {"state", "failed"}, {"step", "x"}, {"detail", "boom"}, {"updated_at_unix", 6}};
  sim.set_state({{"progress_script", {running, failed}},
                 {"hostname", nullptr},
                 {"cloud_bridge", {{"claim_code", "ZF-TEST-CODE"}}}});
  // Reading the device status shows the script's current entry without using it up, so the
  // progress read that follows still gets running.
  EXPECT_EQ(get(sim, "/api/v1/device/status").at("install_progress"), running);
  // Each progress read moves the script on by one entry, and the last entry then repeats: running,
  // failed, failed.
  EXPECT_EQ(get(sim, "/api/v1/install/progress"), running);
  EXPECT_EQ(get(sim, "/api/v1/install/progress"), failed);
  EXPECT_EQ(get(sim, "/api/v1/install/progress"), failed);
  EXPECT_EQ(get(sim, "/api/v1/device/status").at("local_hostname"), nullptr);
  // The given bridge replaces the whole object, so no claim_state or other usual field appears
  // beside the claim code.
  EXPECT_EQ(get(sim, "/api/v1/troubleshooting/diagnostics"),
            json::parse(R"({"cloud_bridge":{"claim_code":"ZF-TEST-CODE"}})"));

  // A frozen blocked install with custom checkpoints resumes from one of them.
  sim.set_state(
      {{"progress_script", nullptr},
       {"progress",
        {{"state", "blocked"}, {"step", "b"}, {"detail", "wait"}, {"updated_at_unix", 7}}},
       {"checkpoints", json::parse(R"([
                    {"name":"a","label":"A","completed":true,"completed_at_unix":3},
                    {"name":"b","label":"B","completed":false,"completed_at_unix":null}])")}});
  // Setting progress_script to null ended the script; otherwise its last entry, failed, would
  // still be reported here.
  EXPECT_EQ(get(sim, "/api/v1/install/progress").at("state"), "blocked");
  stage(sim, false);
  EXPECT_EQ(start(sim, R"({"retry_from_step":"b"})").at("accepted"), true);
  EXPECT_EQ(get(sim, "/api/v1/install/progress").at("state"), "completed");
  const json state = sim.state();
  EXPECT_EQ(names(state.at("checkpoints"), true), (std::vector<std::string>{"a", "b"}));
  // Step "a" was done before the resume, so it keeps its stamp of 3 while "b" is completed by the
  // resumed run.
  EXPECT_EQ(state.at("checkpoints").at(0).at("completed_at_unix"), 3);
  EXPECT_EQ(state.at("draft").at("device_name"), "kitchen-pi");
}

}  // namespace
}  // namespace e2e
