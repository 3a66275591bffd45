// validate: the offline check (no service needed) and --push-draft (staging without starting).
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/automation_support.h"
#include "e2e/harness.h"

namespace {

using automation::body_of;
using automation::expect_no_secrets;
using automation::kCloudKey;
using automation::kFullCloudBody;
using automation::kFullDraftBody;
using automation::kFullYaml;
using automation::kOpenAiDraftBody;
using automation::kOpenAiJson;
using automation::secret_env;
using automation::sorted_document;
using e2e::against;
using e2e::run_cli;
using e2e::RunResult;
using e2e::Sim;
using e2e::write_file;
using nlohmann::json;
using zefra::testing::ScopedTempDir;

// One file fed to `validate` and the exact stdout it must give. The file extension in file_name
// matters as much as content, since the cases cover .yaml, .yml and .json, and json_output decides
// whether --json is added.
struct OfflineCase {
  const char* name;
  std::string file_name;
  std::string content;
  bool json_output;
  std::string out;
};

// Every run is pointed at an address where no service answers, so status 0 with an empty stderr
// shows that plain `validate` judges the file without needing the service.
TEST(ValidateOffline, SummarisesTheSetupWithTheServiceDown) {
  // A missing device name is treated differently by the two output forms: the text summary drops
  // the whole line, while the document keeps the key with null. The expected documents are built
  // with nlohmann's json, which sorts object keys, so the order of the initialisers here has no
  // effect on the compared bytes.
  const std::vector<OfflineCase> cases = {
      {"YAML with a device name and a gateway", "setup.yaml", kFullYaml, false,
       "Config valid.\n  device_name: kitchen-agent\n  llm: ollama\n  gateways: 1\n"},
      {"JSON without a device name has no device line", "setup.json", kOpenAiJson, false,
       "Config valid.\n  llm: open-ai\n  gateways: 0\n"},
      {"YAML as a document", "setup.yml", kFullYaml, true,
       json{{"device_name", "kitchen-agent"},
            {"gateway_count", 1},
            {"llm_kind", "ollama"},
            {"pushed", false},
            {"valid", true}}
               .dump(2) +
           "\n"},
      {"no device name is null in the document", "setup.json", kOpenAiJson, true,
       json{{"device_name", nullptr},
            {"gateway_count", 0},
            {"llm_kind", "open-ai"},
            {"pushed", false},
            {"valid", true}}
               .dump(2) +
           "\n"},
  };
  const std::string down = e2e::dead_url();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case keeps cases with the same file name, such as the two
    // setup.json ones, from seeing each other's content.
    ScopedTempDir dir;
    const std::string file = write_file(dir, c.file_name, c.content);
    std::vector<std::string> args = {"validate", "--file", file};
    if (c.json_output) args.push_back("--json");
    const RunResult r = run_cli(against(down, args), secret_env());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    // Stderr is compared as well, because a stray warning on a valid setup would leave both status
    // and stdout unchanged.
    EXPECT_EQ(r.err, "");
  }
}

// Each setup here parses but can't be used. The error is the same plain line with and without
// --json, and stdout stays empty, so a script that reads the document gets nothing rather than
// half an answer.
TEST(ValidateOffline, RefusesAnIncompleteSetupWithoutSayingValid) {
  struct Case {
    const char* name;
    std::string file_name;
    std::string content;
    // The variables handed to the run. A name mapped to "" and a name left out are different
    // inputs, and the last two cases depend on that.
    std::map<std::string, std::string> env;
    std::string err;
  };
  // The gateway id is itself a reference. The expected message says 'tg-main', so ${GW_ID} has to
  // be replaced before the gateway is named in an error.
  const std::string gateway_yaml =
      "llm_provider:\n  kind: ollama\n  settings:\n    base_url: http://h\n    default: m\n"
      "gateways:\n  - id: ${GW_ID}\n    kind: telegram\n    settings:\n      chat_id: \"1\"\n"
      "    secrets:\n      bot_token: ${TELEGRAM_BOT_TOKEN}\n";
  // The two secret cases differ only in TELEGRAM_BOT_TOKEN. Set to "", it is replaced by an empty
  // value and then fails the check for required secrets; left out, it fails at the reference, and
  // the message quotes the variable and the way it was written.
  const std::vector<Case> cases = {
      {"no LLM provider",
       "setup.yaml",
       "device_name: x\n",
       {},
       "error: llm_provider is required\n"},
      {"a secret whose variable is empty",
       "setup.yaml",
       gateway_yaml,
       {{"GW_ID", "tg-main"}, {"TELEGRAM_BOT_TOKEN", ""}},
       "error: gateway 'tg-main' secrets.bot_token is required\n"},
      {"a secret whose variable is unset",
       "setup.yaml",
       gateway_yaml,
       {{"GW_ID", "tg-main"}},
       "error: environment variable 'TELEGRAM_BOT_TOKEN' is not set (referenced as "
       "${TELEGRAM_BOT_TOKEN})\n"},
  };
  const std::string down = e2e::dead_url();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    const std::string file = write_file(dir, c.file_name, c.content);
    for (const bool json_output : {false, true}) {
      std::vector<std::string> args = {"validate", "--file", file};
      if (json_output) args.push_back("--json");
      const RunResult r = run_cli(against(down, args), c.env);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, c.err);
    }
  }
  // A file that cannot be parsed names itself; the reader's reason follows.
  ScopedTempDir dir;
  // The comma before the closing brace is what makes this invalid JSON.
  const std::string file = write_file(dir, "broken.json", R"({"device_name": "x",})");
  const RunResult r = run_cli(against(down, {"validate", "--file", file}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // rfind with position 0 matches only at the start of the string, so this is a prefix test. The
  // parser's own wording comes after the prefix and is left open.
  EXPECT_EQ(r.err.rfind("error: failed to parse JSON setup file " + file + ": ", 0), 0u) << r.err;
}

// A file full of unknown keys: twenty are named, one line counts the rest; stdout (and the
// --json document) is what the same file without them gives.
TEST(ValidateOffline, NamesTwentyUnknownKeysAndCountsTheRest) {
  std::string extra;
  std::string named;
  for (int i = 0; i < 25; ++i) {
    extra += "extra" + std::to_string(i) + ": x\n";
    if (i < 20) {
      named += "warning: unknown key `extra" + std::to_string(i) + "` at line " +
               std::to_string(i + 1) + " column 1 is ignored\n";
    }
  }
  const std::string down = e2e::dead_url();
  ScopedTempDir dir;
  const std::string clean = write_file(dir, "clean.yaml", kFullYaml);
  // The extra keys go in front of the valid setup. Appended after it, their line numbers would
  // change with the length of kFullYaml.
  const std::string noisy = write_file(dir, "noisy.yaml", extra + kFullYaml);
  for (const bool json_output : {false, true}) {
    SCOPED_TRACE(json_output ? "--json" : "text");
    // Both files go through this one helper, so the file is the sole difference between the two
    // runs. It reads json_output from the enclosing loop by reference.
    const auto run = [&](const std::string& file) {
      std::vector<std::string> with_file = {"validate", "--file", file};
      if (json_output) with_file.push_back("--json");
      return run_cli(against(down, with_file), secret_env());
    };
    // The output for the file without extra keys serves as the expected value, so this test needs
    // no change when the summary format does.
    const RunResult expected = run(clean);
    const RunResult r = run(noisy);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected.out);
    // The three bytes are the UTF-8 form of an ellipsis, and the space after them ends the last
    // hex escape. The count is 25 keys less the 20 named, which gives 5.
    EXPECT_EQ(r.err, named + "warning: \xE2\x80\xA6 and 5 more unknown keys are ignored\n");
  }
}

// A literal key with a stray "${" must not reach the terminal or a CI log; a YAML syntax
// error is the reader's own message with its position, and nothing else is printed.
TEST(ValidateOffline, ReportsBrokenFilesWithoutEchoingSecrets) {
  struct Case {
    const char* name;
    std::string content;
    std::string err;  // after "error: "
  };
  // Each content has SECRETVALUE right beside a malformed reference. The messages give the path of
  // the setting and the kind of mistake but not the value; a gateway is identified by its id, as
  // in gateways[tg1]. The three mistakes are a brace that is never closed, a colon inside the
  // name, and an empty name.
  const std::vector<Case> cases = {
      {"stray reference opener in an API key",
       "llm_provider:\n  kind: openai\n  settings: {model: m}\n  secrets:\n"
       "    api_key: \"${sk-proj-SECRETVALUE123\"\n",
       "invalid environment reference in llm_provider.secrets.api_key: '${' without a closing "
       "'}'"},
      {"bad name in a gateway secret",
       "llm_provider: {kind: ollama}\ngateways:\n- id: tg1\n  kind: telegram\n"
       "  secrets: {bot_token: \"${12:SECRETVALUE}\"}\n",
       "invalid environment reference in gateways[tg1].secrets.bot_token: '${...}' with a "
       "character other than A-Z, a-z, 0-9 or '_' in the name"},
      {"empty reference in the cloud access key",
       "llm_provider: {kind: ollama}\ncloud: {access_key: \"SECRETVALUE${}\"}\n",
       "invalid environment reference in cloud.access_key: '${}' without a variable name"},
  };
  const std::string down = e2e::dead_url();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    const std::string file = write_file(dir, "setup.yaml", c.content);
    for (const bool json_output : {false, true}) {
      std::vector<std::string> args = {"validate", "--file", file};
      if (json_output) args.push_back("--json");
      // No variables are passed, because these references are rejected for their form before a
      // lookup could matter.
      const RunResult r = run_cli(against(down, args));
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "error: " + c.err + "\n");
      // The comparison above already fixes the whole text. This check still fails if someone later
      // edits an expected message so that it includes the secret.
      EXPECT_EQ(r.err.find("SECRETVALUE"), std::string::npos);
    }
  }
  ScopedTempDir dir;
  const std::string file =
      write_file(dir, "broken.yaml", "device_name: {a: b\ntimezone: UTC\n");
  const RunResult r = run_cli(against(down, {"validate", "--file", file}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: failed to parse YAML setup file " + file +
                       ": missing comma in flow mapping at line 2 column 9\n");
}

// A push has to send its requests in a fixed order, report what the service stored, and leave the
// installation idle. Each case has its own simulator, so the first draft stored there gets version
// 1.
TEST(ValidatePush, StagesCloudAndDraftWithoutStarting) {
  // Stands in for the service's reply to the draft PUT. Its version 7 and its device name both
  // differ from what was sent, so output built from the local file instead of the reply would be
  // caught.
  const std::string renamed_view =
      R"({"version":7,"updated_at_unix":1700000000,"device_name":"renamed-by-service",)"
      R"("timezone":null,"gateways":[],"llm_provider":null})";
  struct Case {
    const char* name;
    std::string file_name;
    std::string content;
    bool json_output;
    json fault;  // null: none
    std::string out;
    std::vector<std::string> lines;
    // Empty when no cloud request is expected. In that case `lines` is what proves that none was
    // sent.
    std::string cloud_body;
    std::string draft_body;
  };
  // The cloud settings go before the draft, and the health check before both.
  const std::vector<std::string> with_cloud = {e2e::kHealth, e2e::kPutCloud, e2e::kPutDraft};
  // After a push the document changes shape: gateway_count and llm_kind are gone and draft_version
  // appears.
  const std::vector<Case> cases = {
      {.name = "text",
       .file_name = "setup.yaml",
       .content = kFullYaml,
       .json_output = false,
       .fault = nullptr,
       .out = "Config valid. Draft pushed (version 1).\n",
       .lines = with_cloud,
       .cloud_body = kFullCloudBody,
       .draft_body = kFullDraftBody},
      {.name = "document",
       .file_name = "setup.yaml",
       .content = kFullYaml,
       .json_output = true,
       .fault = nullptr,
       .out = json{{"device_name", "kitchen-agent"},
                   {"draft_version", 1},
                   {"pushed", true},
                   {"valid", true}}
                  .dump(2) +
              "\n",
       .lines = with_cloud,
       .cloud_body = kFullCloudBody,
       .draft_body = kFullDraftBody},
      {.name = "the document shows the draft as the service stored it",
       .file_name = "setup.yaml",
       .content = kFullYaml,
       .json_output = true,
       .fault = {{"path", "/api/v1/setup/draft"},
                 {"method", "PUT"},
                 {"status", 200},
                 {"body", renamed_view}},
       .out = json{{"device_name", "renamed-by-service"},
                   {"draft_version", 7},
                   {"pushed", true},
                   {"valid", true}}
                  .dump(2) +
              "\n",
       .lines = with_cloud,
       .cloud_body = kFullCloudBody,
       .draft_body = kFullDraftBody},
      {.name = "no cloud section: no cloud request, no device name",
       .file_name = "setup.json",
       .content = kOpenAiJson,
       .json_output = true,
       .fault = nullptr,
       .out =
           json{{"device_name", nullptr}, {"draft_version", 1}, {"pushed", true}, {"valid", true}}
               .dump(2) +
           "\n",
       .lines = {e2e::kHealth, e2e::kPutDraft},
       .cloud_body = "",
       .draft_body = kOpenAiDraftBody},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sim sim({"--step-seconds", "0"});
    // A null fault leaves the simulator's normal behaviour in place.
    if (!c.fault.is_null()) sim.fault(c.fault);
    ScopedTempDir dir;
    const std::string file = write_file(dir, c.file_name, c.content);
    std::vector<std::string> args = {"validate", "--file", file, "--push-draft"};
    if (c.json_output) args.push_back("--json");
    const RunResult r = run_cli(against(sim.url(), args), secret_env());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    // The full list is compared, so an extra request fails the test just as a missing or misplaced
    // one does.
    EXPECT_EQ(sim.request_lines(), c.lines);
    const json requests = sim.requests();
    if (!c.cloud_body.empty()) {
      EXPECT_EQ(body_of(requests, "PUT", "/api/v1/cloud/config"), c.cloud_body);
    }
    EXPECT_EQ(body_of(requests, "PUT", "/api/v1/setup/draft"), c.draft_body);
    automation::expect_write_headers_only_on_writes(requests);
    // Staged, not started.
    EXPECT_EQ(sim.state()["progress"]["state"], "idle");
    expect_no_secrets(r);
  }
}

// The file has a cloud section in each case, so a full run would make two writes. The cases fail
// before the first, at the first and at the second, and check both what was sent and what the
// service kept.
TEST(ValidatePush, FailuresStopBeforeTheNextWrite) {
  struct Case {
    const char* name;
    std::string api;  // "" : the simulator's URL
    json fault;
    std::string err_prefix;
    std::vector<std::string> lines;
    bool cloud_saved;
  };
  const std::vector<Case> cases = {
      {"service down", e2e::dead_url(), nullptr, "error: GET /healthz failed: ", {}, false},
      {"cloud save refused: the draft is not sent",
       "",
       {{"path", "/api/v1/cloud/config"}, {"status", 500}, {"body", "nope"}},
       "error: local-api returned 500 Internal Server Error: nope\n",
       {e2e::kHealth, e2e::kPutCloud},
       false},
      {"draft refused: the cloud settings stay saved",
       "",
       {{"path", "/api/v1/setup/draft"}, {"status", 500}, {"body", "nope"}},
       "error: local-api returned 500 Internal Server Error: nope\n",
       {e2e::kHealth, e2e::kPutCloud, e2e::kPutDraft},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Started for the "service down" case too, where the command goes to another address. Its
    // request list and cloud state must then be empty.
    Sim sim;
    if (!c.fault.is_null()) sim.fault(c.fault);
    ScopedTempDir dir;
    const std::string file = write_file(dir, "setup.yaml", kFullYaml);
    const RunResult r = run_cli(
        against(c.api.empty() ? sim.url() : c.api, {"validate", "--file", file, "--push-draft"}),
        secret_env());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The connection failure ends in a reason that isn't fixed here, so only its start is
    // compared. For the two refusals the prefix is the full line with its newline.
    EXPECT_EQ(r.err.rfind(c.err_prefix, 0), 0u) << r.err;
    // The first newline must also be the last character. Empty output would pass this line, since
    // size() - 1 wraps round to npos, but the prefix check before it rejects that.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    EXPECT_EQ(sim.request_lines(), c.lines);
    const json saved = {{"apiBaseUrl", "https://cloud.example/api"}, {"accessKey", kCloudKey}};
    // There is no rollback: when the draft is refused, the cloud settings written just before it
    // remain. When nothing was saved, the simulator's cloud state is an empty object.
    EXPECT_EQ(sim.state()["cloud"], c.cloud_saved ? saved : json::object());
    expect_no_secrets(r);
  }
}

}  // namespace
