// Where the program sends its requests: to loopback only. A base URL whose host is elsewhere is
// refused by every command before anything is sent, from --api-base and ZEFRA_SETUP_API_BASE
// alike; every spelling of loopback still reaches the service.
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/automation_support.h"
#include "e2e/harness.h"
#include "e2e/pty.h"
#include "support/idle_listener.h"
#include "support/temp_dir.h"

namespace {

using e2e::run_cli;
using e2e::RunResult;
using e2e::Sim;
using nlohmann::json;

const std::string kToken = "setup-token-SECRET-61c0";
// A refused command ends at once; one that tried to connect would be waiting for an answer.
constexpr int kDeadlineSeconds = 5;

std::string refusal(const std::string& host) {
  return "error: GET /healthz failed: host " + host +
         " is not a loopback address: use a base URL on 127.0.0.0/8 or ::1\n";
}

// Every secret a command could carry is at hand: the token, the setup file's references,
// the flag-based API key.
std::map<std::string, std::string> secrets_env(std::map<std::string, std::string> extra = {}) {
  std::map<std::string, std::string> env = automation::secret_env();
  env["ZEFRA_SETUP_TOKEN"] = kToken;
  for (auto& [k, v] : extra) env[k] = v;
  return env;
}

// Every command that talks to the service, the ones that send secrets and the ones that only
// read, with the options that would make one wait.
std::vector<std::vector<std::string>> service_commands(const std::string& setup_file) {
  return {
      {"status"},
      {"status", "--json"},
      {"--service-timeout", "30", "status"},
      {"progress"},
      {"progress", "--follow", "--wait-timeout-seconds", "30"},
      {"checkpoints"},
      {"apply", "--file", setup_file, "--wait"},
      {"apply", "--file", setup_file, "--json"},
      {"apply", "--file", setup_file, "--converge"},
      {"apply", "--file", setup_file, "--dry-run"},
      {"apply", "--llm", "openai", "--model", "gpt-4o-mini", "--cloud-api-base-url",
       "https://cloud.example/api", "--cloud-access-key-env", "ZEFRA_CLOUD_ACCESS_KEY", "--wait"},
      {"validate", "--file", setup_file, "--push-draft"},
      {"resume", "--from", "install_runtime", "--wait"},
      {"clear-draft", "--yes"},
  };
}

// Every command, with the documented example; and a few that carry every secret, against this
// machine's own addresses (where a connection would succeed, so a listener there tells whether
// one was made).
TEST(Loopback, EveryCommandRefusesAHostElsewhereAtOnceAndConnectsToNothing) {
  zefra::testing::ScopedTempDir dir;
  const std::string file = e2e::write_file(dir, "setup.yaml", automation::kFullYaml);
  const auto expect_refused = [](const std::string& url, const std::string& host,
                                 const std::vector<std::string>& command) {
    for (const bool from_environment : {false, true}) {
      SCOPED_TRACE(url + (from_environment ? " from the environment " : " from the option ") +
                   ::testing::PrintToString(command));
      std::vector<std::string> args = command;
      std::map<std::string, std::string> env = secrets_env();
      if (from_environment) {
        env["ZEFRA_SETUP_API_BASE"] = url;
      } else {
        args.insert(args.begin(), {"--api-base", url});
      }
      const RunResult r = run_cli(args, env, nullptr, kDeadlineSeconds);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, refusal(host));
      automation::expect_no_secrets(r);
      EXPECT_EQ(r.err.find(kToken), std::string::npos);
    }
  };

  for (const auto& command : service_commands(file)) {
    expect_refused("http://192.0.2.2:18555", "192.0.2.2", command);
  }

  std::size_t listened = 0;
  for (const auto& address : zefra::testing::non_loopback_local_addresses()) {
    zefra::testing::IdleListener listener(address);
    if (!listener.listening()) continue;
    ++listened;
    SCOPED_TRACE(listener.url());
    for (const auto& command : std::vector<std::vector<std::string>>{
             {"apply", "--file", file, "--wait"},
             {"--service-timeout", "30", "status"},
             {"progress", "--follow"}}) {
      expect_refused(listener.url(), address, command);
      // A command that connected would be waiting for its answer: one is enough to know.
      if (::testing::Test::HasFailure()) break;
    }
    EXPECT_EQ(listener.connections_before_probe(), std::optional<int>(0));
  }
  if (listened == 0) std::cout << "[ note ] no address but loopback to listen on here\n";
}

// With no service to start there, the wizard shows the refusal as every command does, right
// after its banner.
TEST(Loopback, TheWizardRefusesAHostElsewhereAfterItsBanner) {
  const std::string banner =
      "\nzefra setup\n\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\n\n";
  const std::map<std::string, std::string> base = {
      {"HOME", "/nonexistent"}, {"TZ", "Europe/Berlin"}, {"LANG", "C.UTF-8"},
      {"ZEFRA_SETUP_TOKEN", kToken}};
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
  };
  std::map<std::string, std::string> with_variable = base;
  with_variable["ZEFRA_SETUP_API_BASE"] = "http://192.0.2.2:18555";
  const std::vector<Case> cases = {
      {{"--api-base", "http://192.0.2.2:18555", "wizard"}, base},
      {{"wizard"}, with_variable},
      {{}, with_variable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    e2e::PtySession pty(c.args, c.env);
    EXPECT_EQ(pty.wait(kDeadlineSeconds * 1000), 1);
    EXPECT_EQ(pty.screen(), banner);
    EXPECT_EQ(pty.err(), refusal("192.0.2.2"));
  }
}

// diagnose reads nothing either: its report says the service was not contacted, and the
// finding says what to change, for where the base URL came from.
TEST(Loopback, DiagnoseReportsTheRefusedBaseUrlAsAFinding) {
  const std::string url = "http://192.0.2.2:18555";
  const std::string message = "The base URL " + url +
                              " is refused: GET /healthz failed: host 192.0.2.2 is not a "
                              "loopback address: use a base URL on 127.0.0.0/8 or ::1";
  const std::string option_hint =
      "use a loopback base URL, such as --api-base http://127.0.0.1:8081";
  const std::string variable_hint =
      "set ZEFRA_SETUP_API_BASE to a loopback base URL, or unset it for http://127.0.0.1:8081";

  const RunResult text = run_cli({"--api-base", url, "diagnose"}, secrets_env(), nullptr,
                                 kDeadlineSeconds);
  EXPECT_EQ(text.status, 1);
  EXPECT_EQ(text.err, "");
  EXPECT_NE(text.out.find("Local API: " + url + " (from --api-base)\n"), std::string::npos)
      << text.out;
  const auto service = text.out.find("\nService: ");
  ASSERT_NE(service, std::string::npos) << text.out;
  EXPECT_EQ(text.out.substr(service + 1),
            "Service: not contacted (its host is not loopback)\n\nFindings:\n  error: " + message +
                "\n    next: " + option_hint + "\n");

  const RunResult doc = run_cli({"diagnose", "--json"}, secrets_env({{"ZEFRA_SETUP_API_BASE", url}}),
                                nullptr, kDeadlineSeconds);
  EXPECT_EQ(doc.status, 1);
  EXPECT_EQ(doc.err, "");
  const json report = json::parse(doc.out);
  EXPECT_EQ(report["local_api"], json({{"base_url", url}, {"source", "environment"}}));
  EXPECT_EQ(report["service"]["reachable"], false);
  EXPECT_EQ(report["findings"],
            json::array({{{"hint", variable_hint}, {"message", message}, {"severity", "error"}}}));
  EXPECT_EQ(doc.out.find(kToken), std::string::npos);
}

// Loopback in its other spellings is the service's address like 127.0.0.1: another address
// of 127.0.0.0/8, ::1, the IPv4-mapped form and the name localhost. The token goes there.
TEST(Loopback, EverySpellingOfLoopbackReachesTheService) {
  zefra::testing::ScopedTempDir dir;
  const std::string file = e2e::write_file(dir, "setup.yaml", automation::kFullYaml);
  struct Case {
    std::vector<std::string> listen;  // the simulator's --listen
    std::string scheme_and_host;      // the base URL, before the port
  };
  const std::vector<Case> cases = {
      {{"--listen", "127.0.0.2:0"}, "http://127.0.0.2"},
      {{"--listen", "[::1]:0"}, "http://[::1]"},
      {{}, "http://[::ffff:127.0.0.1]"},
      {{}, "http://localhost"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scheme_and_host);
    std::vector<std::string> sim_args = {"--step-seconds", "0", "--require-token", kToken};
    sim_args.insert(sim_args.end(), c.listen.begin(), c.listen.end());
    Sim sim(sim_args);
    const std::string port = sim.url().substr(sim.url().rfind(':'));
    const std::string base = c.scheme_and_host + port;

    const RunResult status = run_cli({"--api-base", base, "status"}, secrets_env(), nullptr,
                                     kDeadlineSeconds);
    EXPECT_EQ(status.status, 0) << status.err;
    const RunResult apply = run_cli({"apply", "--file", file, "--wait"},
                                    secrets_env({{"ZEFRA_SETUP_API_BASE", base}}), nullptr,
                                    kDeadlineSeconds);
    EXPECT_EQ(apply.status, 0) << apply.err;
    const json requests = sim.requests();
    EXPECT_EQ(automation::body_of(requests, "PUT", "/api/v1/setup/draft"),
              automation::kFullDraftBody);
    bool token_sent = false;
    for (const auto& request : requests) {
      if (request["path"] == "/api/v1/install/start") {
        token_sent = request["headers"].value("x-zefra-setup-token", "") == kToken;
      }
    }
    EXPECT_TRUE(token_sent);
  }
}

}  // namespace
