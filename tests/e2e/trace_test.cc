// The request trace (-v, -vv, ZEFRA_SETUP_DEBUG) through the real binary: its lines, that it
// leaves stdout alone, and that no secret, token or access key ever appears in it.
#include <gtest/gtest.h>

#include <regex>
#include <set>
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

const std::string kToken = "setup-TOKEN-SECRET-77aa01";

// "< 200 OK in 3 ms (2 bytes)" with the time as N.
std::string without_times(const std::string& text) {
  static const std::regex times(R"((in|after) [0-9]+ ms)");
  return std::regex_replace(text, times, "$1 N ms");
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t end = text.find('\n', begin);
    lines.push_back(text.substr(begin, end - begin));
    if (end == std::string::npos) break;
    begin = end + 1;
  }
  return lines;
}

TEST(Trace, VerboseWritesOneLinePerRequestAndAnswerOnStderrOnly) {
  Sim sim({"--step-seconds", "0", "--hostname", "trace-host"});
  const RunResult plain = run_cli(against(sim.url(), {"--json", "checkpoints"}));
  for (const auto& args : std::vector<std::vector<std::string>>{{"-v", "--json", "checkpoints"},
                                                                {"--json", "checkpoints", "--verbose"}}) {
    SCOPED_TRACE(args.front());
    const RunResult r = run_cli(against(sim.url(), args));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, plain.out);
    EXPECT_EQ(without_times(r.err),
              "> GET /healthz\n"
              "< 200 OK in N ms (2 bytes)\n"
              "> GET /api/v1/install/checkpoints\n"
              "< 200 OK in N ms (2 bytes)\n");
  }
  // The environment asks for the same; "2" also for the bodies.
  const RunResult by_env = run_cli(against(sim.url(), {"--json", "checkpoints"}), {{"ZEFRA_SETUP_DEBUG", "1"}});
  EXPECT_EQ(without_times(by_env.err),
            "> GET /healthz\n< 200 OK in N ms (2 bytes)\n"
            "> GET /api/v1/install/checkpoints\n< 200 OK in N ms (2 bytes)\n");
  const RunResult bodies = run_cli(against(sim.url(), {"--json", "checkpoints"}), {{"ZEFRA_SETUP_DEBUG", "2"}});
  EXPECT_EQ(without_times(bodies.err),
            "> GET /healthz\n< 200 OK in N ms (2 bytes)\n< ok\n"
            "> GET /api/v1/install/checkpoints\n< 200 OK in N ms (2 bytes)\n< []\n");
  EXPECT_EQ(bodies.out, plain.out);
}

TEST(Trace, TransportFailureIsTracedBeforeTheError) {
  const RunResult r = run_cli(against(e2e::dead_url(), {"-v", "status"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(without_times(r.err),
            "> GET /healthz\n"
            "< failed after N ms: Connection refused\n"
            "error: GET /healthz failed: Connection refused\n");
}

// Every operation the client has, with every kind of secret set, under -vv: whatever the
// command, stderr shows the requests and their bodies and never a secret's value.
TEST(Trace, NoSecretTokenOrAccessKeyInTheFullTraceOfAnyCommand) {
  zefra::testing::ScopedTempDir dir;
  const std::string file = e2e::write_file(dir, "setup.yaml", automation::kFullYaml);
  Sim sim({"--step-seconds", "0", "--block-at", "install_runtime", "--require-token", kToken});
  auto env = automation::secret_env();
  env["ZEFRA_SETUP_TOKEN"] = kToken;

  const std::vector<std::vector<std::string>> commands = {
      {"validate", "--file", file, "--push-draft"},
      {"apply", "--file", file, "--wait"},  // ends blocked
      {"status"},
      {"--json", "status"},
      {"progress"},
      {"checkpoints"},
      {"resume", "--from", "install_runtime", "--wait"},
      {"diagnose"},  // after the resume: no error to report
      {"--json", "diagnose"},
      {"progress", "--follow"},
      {"clear-draft", "--yes"},
  };
  std::set<std::string> traced;
  const std::regex request_line(R"(^> (GET|PUT|POST) (/\S*)( \(\d+ bytes\))?$)");
  for (const auto& command : commands) {
    std::vector<std::string> args = {"-vv"};
    args.insert(args.end(), command.begin(), command.end());
    SCOPED_TRACE(::testing::PrintToString(command));
    const RunResult r = run_cli(against(sim.url(), args), env);
    EXPECT_NE(r.status, 1) << r.err;
    automation::expect_no_secrets(r);
    EXPECT_EQ(r.err.find(kToken), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find(kToken), std::string::npos) << r.out;
    for (const auto& line : lines_of(r.err)) {
      std::smatch m;
      if (std::regex_match(line, m, request_line)) traced.insert(m[1].str() + " " + m[2].str());
    }
    // Whatever carries the token shows it redacted.
    if (r.err.find("x-zefra-setup-token") != std::string::npos) {
      EXPECT_NE(r.err.find("> x-zefra-setup-token: ********\n"), std::string::npos) << r.err;
    }
  }
  // The table reaches every operation, and the secrets in their bodies were there to hide.
  const std::set<std::string> every_operation = {
      e2e::kHealth, e2e::kStatus,   e2e::kGetDraft, e2e::kPutDraft,    e2e::kGetCloud, e2e::kPutCloud,
      e2e::kStart,  e2e::kPoll,     e2e::kCheckpoints, e2e::kDiagnostics, e2e::kClear};
  EXPECT_EQ(traced, every_operation);
  const RunResult cloud = run_cli(against(sim.url(), {"-vv", "status"}), env);
  EXPECT_NE(cloud.err.find(R"("accessKey":"********")"), std::string::npos) << cloud.err;
}

}  // namespace
