// The command line as users meet it: usage errors, help and version, where the API base and
// the setup token come from, and that global options work after the subcommand.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

using e2e::run_cli;
using e2e::RunResult;
using e2e::Sim;
using e2e::write_file;
using zefra::testing::ScopedTempDir;

// Ends a refusal by the command line parser; a command that ran and failed prints "error: "
// instead.
constexpr const char* kHint = "Run with --help for more information.";

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// One bad command line, without the --api-base that the test puts in front.
struct UsageCase {
  std::vector<std::string> args;
  std::string names;  // the offending argument or option the message must name
};

// Every row is pointed at a live simulator, so a command that ran by mistake would leave a request
// behind.
TEST(CliUsage, UsageErrorsExitTwoAndContactNothing) {
  Sim sim({"--step-seconds", "0"});
  // The rows cover an unknown command and option, a required option left out, bad wait limits and
  // a stray argument. 18446744073709551616 is 2^64, one more than an unsigned 64-bit number can
  // hold, so it must be refused rather than wrapped to 0.
  const std::vector<UsageCase> cases = {
      {{"frobnicate"}, "frobnicate"},
      {{"status", "--bogus"}, "--bogus"},
      {{"validate"}, "--file"},
      {{"validate", "--push-draft"}, "--file"},
      {{"resume", "--wait"}, "--from"},
      {{"progress", "--follow", "--wait-timeout-seconds", "abc"}, "abc"},
      {{"progress", "--follow", "--wait-timeout-seconds", "-1"}, "-1"},
      {{"progress", "--follow", "--wait-timeout-seconds", "1.5"}, "1.5"},
      {{"apply", "--wait", "--wait-timeout-seconds", "18446744073709551616"},
       "18446744073709551616"},
      {{"status", "checkpoints"}, "checkpoints"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = {"--api-base", sim.url()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = run_cli(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(contains(r.err, c.names)) << r.err;
    EXPECT_TRUE(contains(r.err, kHint)) << r.err;
    EXPECT_FALSE(contains(r.err, "error: ")) << "no command may have run: " << r.err;
  }
  // The simulator is not cleared between rows, so this one check after the loop covers them all.
  EXPECT_EQ(sim.request_lines(), std::vector<std::string>{});
}

// The API base points at a dead address, so these answers cannot depend on a running service.
TEST(CliUsage, HelpAndVersionGoToStdoutWithStatusZero) {
  struct Case {
    std::vector<std::string> args;
    std::string out_part;
  };
  // The "-h" text spans a line break, which pins the heading and its first example as neighbouring
  // lines.
  const std::vector<Case> cases = {
      {{"--version"}, "zefra-setup 0.1.0\n"},
      {{"-V"}, "zefra-setup 0.1.0\n"},
      {{"--help"}, "Finish zefra BYOH setup from the terminal via loopback local-api"},
      {{"-h"}, "Non-interactive / automation:\nzefra-setup apply --file setup.yaml --wait"},
      {{"progress", "--help"}, "Keep polling until terminal state or Ctrl+C"},
      // Help wins over a missing required option.
      {{"validate", "-h"}, "Also PUT the draft to local-api without starting install"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const RunResult r = run_cli(c.args, {{"ZEFRA_SETUP_API_BASE", e2e::dead_url()}});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(contains(r.out, c.out_part)) << r.out;
    EXPECT_EQ(r.err, "");
  }
  // The loop accepts any output that contains the expected part; this exact comparison shows that
  // nothing surrounds the version line.
  EXPECT_EQ(run_cli({"--version"}).out, "zefra-setup 0.1.0\n");
}

// `--version` or `-V` alone is answered before the command line is built; with anything more
// the parser answers. Both must say the same.
TEST(CliUsage, VersionAloneAnswersAsTheParserDoes) {
  // The added --json makes the command line longer than the lone flag, which sends it to the
  // parser.
  for (const char* flag : {"--version", "-V"}) {
    SCOPED_TRACE(flag);
    const RunResult alone = run_cli({flag});
    const RunResult parsed = run_cli({flag, "--json"});
    EXPECT_EQ(alone.status, parsed.status);
    EXPECT_EQ(alone.out, parsed.out);
    EXPECT_EQ(alone.err, parsed.err);
    // Two empty outputs would compare equal above, so one of them must be shown to hold text.
    EXPECT_FALSE(alone.out.empty());
  }
}

// The bare command line and the explicit subcommand run against the same simulator and must agree
// in status and on both streams.
TEST(CliDispatch, NoSubcommandRunsTheWizard) {
  Sim sim({"--step-seconds", "0"});
  const RunResult bare = run_cli({"--api-base", sim.url()});
  // Puts the simulator back to its starting state, so that nothing the first run did can make the
  // second one differ.
  sim.reset();
  const RunResult wizard = run_cli({"--api-base", sim.url(), "wizard"});
  // Without this, two runs that failed alike for a reason unrelated to the wizard would pass as
  // equal.
  EXPECT_NE(wizard.err.find("wizard"), std::string::npos) << wizard.err;
  EXPECT_EQ(bare.status, wizard.status);
  EXPECT_EQ(bare.out, wizard.out);
  EXPECT_EQ(bare.err, wizard.err);
}

// The status is 1 and not the 2 of a usage error: the parser accepts --json here and the wizard
// itself turns it down. With a dead API base, the exact text also shows that the refusal comes
// before any connection error.
TEST(CliDispatch, WizardRefusesJsonWherePlaced) {
  const std::string refusal =
      "error: wizard does not support --json; use apply/validate for automation\n";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--json"}, {"--json", "wizard"}, {"wizard", "--json"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const RunResult r = run_cli(args, {{"ZEFRA_SETUP_API_BASE", e2e::dead_url()}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, refusal);
  }
}

TEST(CliGlobals, GlobalOptionsAfterTheSubcommandActAsBefore) {
  Sim sim({"--step-seconds", "0", "--hostname", "pi"});
  // Terminal already, so following ends at the first poll.
  sim.set_state(
      {{"progress",
        {{"state", "completed"}, {"step", "done"}, {"detail", "ok"}, {"updated_at_unix", 9}}}});
  struct Pair {
    std::vector<std::string> before;
    std::vector<std::string> after;
  };
  // Each pair gives the same options in two orders. The second pair also swaps the separate value
  // for the "=" form, and the last two put --json behind the subcommand's name.
  const std::vector<Pair> pairs = {
      {{"--json", "--api-base", sim.url(), "status"},
       {"status", "--json", "--api-base", sim.url()}},
      {{"--api-base", sim.url(), "status"}, {"status", "--api-base=" + sim.url()}},
      {{"--json", "--api-base", sim.url(), "checkpoints"},
       {"checkpoints", "--api-base", sim.url(), "--json"}},
      {{"--api-base", sim.url(), "--json", "progress", "--follow"},
       {"progress", "--api-base", sim.url(), "--follow", "--json"}},
  };
  for (const auto& p : pairs) {
    SCOPED_TRACE(::testing::PrintToString(p.after));
    const RunResult before = run_cli(p.before);
    const RunResult after = run_cli(p.after);
    // Success is required of the first run, since two identical failures would satisfy the
    // comparisons that follow.
    EXPECT_EQ(before.status, 0) << before.err;
    EXPECT_EQ(after.status, before.status);
    EXPECT_EQ(after.out, before.out);
    EXPECT_EQ(after.err, before.err);
  }
  // --json really reached the command from behind the subcommand.
  EXPECT_EQ(run_cli({"status", "--api-base", sim.url(), "--json"}).out.substr(0, 2), "{\n");
}

// "Local API: ..." is the first line of status, and names the base the client holds.
std::string local_api_line(const RunResult& r) { return r.out.substr(0, r.out.find('\n')); }

// The address printed by status tells which source won, and a successful run shows that this
// address was really contacted.
TEST(CliGlobals, ApiBaseOptionWinsOverEnvironmentWinsOverDefault) {
  Sim sim({"--step-seconds", "0"});
  const std::string dead = e2e::dead_url();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
  };
  // Where option and environment compete, the variable holds the dead address, so a wrong order of
  // precedence fails the run instead of passing unnoticed.
  const std::vector<Case> cases = {
      {"environment only", {"status"}, {{"ZEFRA_SETUP_API_BASE", sim.url()}}},
      {"option over environment",
       {"--api-base", sim.url(), "status"},
       {{"ZEFRA_SETUP_API_BASE", dead}}},
      {"option after subcommand over environment",
       {"status", "--api-base", sim.url()},
       {{"ZEFRA_SETUP_API_BASE", dead}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = run_cli(c.args, c.env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(local_api_line(r), "Local API: " + sim.url());
  }
  // And the environment is really used: pointing it at nothing fails.
  const RunResult down = run_cli({"status"}, {{"ZEFRA_SETUP_API_BASE", dead}});
  EXPECT_EQ(down.status, 1);
  // rfind with position 0 matches at the start of the text or not at all, so this tests a prefix.
  // The cause after it is left open.
  EXPECT_EQ(down.err.rfind("error: GET /healthz failed: ", 0), 0u) << down.err;
}

// True when nothing listens on 127.0.0.1:`port`. A plain bind (no port sharing) fails
// whenever any listener holds the port, also one that allows sharing it.
bool loopback_port_free(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Without a socket nothing can be said about the port, so it counts as taken and the caller
  // skips its test.
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The socket is bound but does not listen, and it is closed before returning, so the simulator
  // can take the port afterwards.
  const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return free;
}

// The default port is fixed, so this test cannot move to another one when something already holds
// it; it is skipped then.
TEST(CliGlobals, WithoutOptionOrEnvironmentTheDefaultAddressIsUsed) {
  if (!loopback_port_free(8081)) GTEST_SKIP() << "127.0.0.1:8081 is in use on this machine";
  // The process id makes the name particular to this run: process 4242 looks for
  // "default-base-4242". Another service answering on the port would not report that name.
  const std::string host = "default-base-" + std::to_string(::getpid());
  Sim sim({"--listen", "127.0.0.1:8081", "--step-seconds", "0", "--hostname", host});
  const RunResult r = run_cli({"status"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(local_api_line(r), "Local API: http://127.0.0.1:8081");
  // This very simulator answered.
  EXPECT_NE(r.out.find("Local hostname: " + host + "\n"), std::string::npos) << r.out;
  EXPECT_EQ(sim.request_lines().front(), e2e::kHealth);
}

// The printed base must lose its slashes, and the full request list pins the paths too, where a
// slash left on the base would show up doubled.
TEST(CliGlobals, TrailingSlashesOfTheApiBaseAreDropped) {
  Sim sim({"--step-seconds", "0"});
  for (const char* suffix : {"/", "///"}) {
    SCOPED_TRACE(suffix);
    // The list compared below must hold this run's requests alone, not those of the previous
    // suffix.
    sim.clear_requests();
    const RunResult r = run_cli({"--api-base", sim.url() + suffix, "status"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(local_api_line(r), "Local API: " + sim.url());
    EXPECT_EQ(sim.request_lines(), (std::vector<std::string>{
                                       e2e::kHealth,
                                       e2e::kStatus,
                                       e2e::kGetCloud,
                                       e2e::kDiagnostics,
                                   }));
  }
}

// The progress request is the one inspection request that carries the setup token.
struct TokenCase {
  const char* name;
  // Appended after "progress --api-base URL", so the token options in every row stand behind the
  // subcommand.
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::optional<std::string> file_content;  // written to a file passed as --setup-token-file
  std::optional<std::string> expected;      // the x-zefra-setup-token header, if any
};

// The rows fix the order of precedence: --setup-token, then the token file, then
// ZEFRA_FERROX_SETUP_TOKEN, then ZEFRA_SETUP_TOKEN. A source that is empty or blank passes the
// choice on to the next one.
TEST(CliToken, TheChosenTokenReachesTheProgressRequest) {
  Sim sim({"--step-seconds", "0"});
  ScopedTempDir dir;
  // File content is trimmed at both ends, so "\n  from-file \t\n" is sent as "from-file", while
  // the space inside "tok en" survives. With no token from any source the header is left out
  // altogether.
  const std::vector<TokenCase> cases = {
      {"none anywhere", {}, {}, std::nullopt, std::nullopt},
      {"empty environment values",
       {},
       {{"ZEFRA_FERROX_SETUP_TOKEN", ""}, {"ZEFRA_SETUP_TOKEN", ""}},
       std::nullopt,
       std::nullopt},
      {"explicit, inner space kept", {"--setup-token", "tok en"}, {}, std::nullopt, "tok en"},
      {"explicit after the subcommand", {"--setup-token=t1"}, {}, std::nullopt, "t1"},
      {"file, trimmed", {}, {}, "\n  from-file \t\n", "from-file"},
      {"explicit over file and environment",
       {"--setup-token", "cli"},
       {{"ZEFRA_FERROX_SETUP_TOKEN", "ferrox"}, {"ZEFRA_SETUP_TOKEN", "plain"}},
       "file",
       "cli"},
      {"file over environment", {}, {{"ZEFRA_FERROX_SETUP_TOKEN", "ferrox"}}, "file", "file"},
      {"blank file falls through", {}, {{"ZEFRA_SETUP_TOKEN", "plain"}}, " \n\t ", "plain"},
      {"ferrox variable over plain",
       {},
       {{"ZEFRA_FERROX_SETUP_TOKEN", "ferrox"}, {"ZEFRA_SETUP_TOKEN", "plain"}},
       std::nullopt,
       "ferrox"},
      {"empty explicit falls through",
       {"--setup-token", ""},
       {{"ZEFRA_SETUP_TOKEN", "plain"}},
       std::nullopt,
       "plain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim.clear_requests();
    std::vector<std::string> args = {"progress", "--api-base", sim.url()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Without content the option itself is left out. That differs from the blank file, which is
    // named and read but yields no token.
    if (c.file_content) {
      args.push_back("--setup-token-file");
      args.push_back(write_file(dir, "token", *c.file_content));
    }
    const RunResult r = run_cli(args, c.env);
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json requests = sim.requests();
    // The health check comes first and the progress request second. This must be an ASSERT,
    // because the next line indexes the second entry.
    ASSERT_EQ(requests.size(), 2u);
    const nlohmann::json& progress = requests[1];
    EXPECT_EQ(progress["path"], "/api/v1/install/progress");
    EXPECT_EQ(progress["headers"].value("x-zefra-local-write", ""), "setup-cli");
    if (c.expected) {
      EXPECT_EQ(progress["headers"].value("x-zefra-setup-token", "<none>"), *c.expected);
    } else {
      // Tests for absence rather than for an empty value, so a header sent with nothing in it
      // fails as well.
      EXPECT_FALSE(progress["headers"].contains("x-zefra-setup-token"));
    }
    // Reads other than progress never carry it.
    EXPECT_FALSE(requests[0]["headers"].contains("x-zefra-setup-token"));
    EXPECT_FALSE(requests[0]["headers"].contains("x-zefra-local-write"));
  }
}

// A token file that cannot be read is an error, unlike a blank one: the token in the environment
// must not step in for it.
TEST(CliToken, AnUnreadableTokenFileFailsEveryCommandFirst) {
  Sim sim({"--step-seconds", "0"});
  ScopedTempDir dir;
  const std::string missing = (dir.path() / "missing-token").string();
  const std::string setup = write_file(dir, "setup.yaml", "device_name: pi\n");
  // The first validate also names a setup file that does not exist, so the message shows which
  // file is read first. The second has a good setup file and must still fail on the token.
  const std::vector<std::vector<std::string>> commands = {
      {"status"},
      {"validate", "--file", (dir.path() / "no-such-setup.yaml").string()},
      {"validate", "--file", setup},
      {"checkpoints"},
  };
  for (const auto& command : commands) {
    SCOPED_TRACE(::testing::PrintToString(command));
    std::vector<std::string> args = {"--api-base", sim.url(), "--setup-token-file", missing};
    args.insert(args.end(), command.begin(), command.end());
    const RunResult r = run_cli(args, {{"ZEFRA_FERROX_SETUP_TOKEN", "env-token"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The message must name the file; the reason after the colon is not compared.
    const std::string prefix = "error: failed to read setup token file " + missing + ": ";
    EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
    // Exactly one line break means a one-line error, with no usage hint after it.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  EXPECT_EQ(sim.request_lines(), std::vector<std::string>{});
}

// In HTTP a line break ends a header, so the text after it in this token would become a header of
// its own. The token must be refused, not sent in part.
TEST(CliToken, ATokenWithALineBreakFailsProgressBeforeSendingIt) {
  Sim sim({"--step-seconds", "0"});
  const std::vector<std::vector<std::string>> commands = {{"progress"}, {"progress", "--follow"}};
  for (const auto& command : commands) {
    SCOPED_TRACE(::testing::PrintToString(command));
    sim.clear_requests();
    std::vector<std::string> args = {"--api-base", sim.url(), "--setup-token", "sekrit\nX-Evil: 1"};
    args.insert(args.end(), command.begin(), command.end());
    const RunResult r = run_cli(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Comparing the whole of stderr also shows that the token's value is not repeated in the
    // message.
    EXPECT_EQ(r.err,
              "error: GET /api/v1/install/progress failed: invalid setup token header value\n");
    // The health check carries no token and still goes out; the progress request does not follow
    // it.
    EXPECT_EQ(sim.request_lines(), std::vector<std::string>{e2e::kHealth});
  }
}

}  // namespace

namespace {

// Wait limits are 64-bit everywhere: on a 32-bit board a limit past 2^32 seconds that went
// through a 32-bit integer would turn into 0 (give up at the first poll) or 1 second.
TEST(CliWaitLimits, LimitsPast32BitsStillMeanNoPracticalLimit) {
  // The first two values are 2^32 and 2^32 + 1, whose low 32 bits are 0 and 1. The last is 2^64 -
  // 1, the largest limit accepted, where adding even one second in 64 unsigned bits would wrap to
  // 0.
  for (const std::string limit : {"4294967296", "4294967297", "18446744073709551615"}) {
    SCOPED_TRACE(limit);
    // The steps take time here, unlike in the other tests, so the install is still under way when
    // following begins and a limit cut down to 0 or 1 would end it early.
    Sim sim({"--step-seconds", "0.4"});
    // Without --wait, apply starts the install and returns, which leaves the waiting to the
    // progress command below.
    const RunResult started =
        run_cli({"--api-base", sim.url(), "apply", "--device-name", "board", "--llm", "ollama"});
    ASSERT_EQ(started.status, 0) << started.err;
    const RunResult r = run_cli(
        {"--api-base", sim.url(), "progress", "--follow", "--wait-timeout-seconds", limit}, {},
        nullptr, 90);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("[completed] done"), std::string::npos) << r.err;  // progress is on stderr
  }
}

}  // namespace

// The hidden entry the completion scripts call reads checkpoint names from the service that
// the words (or the environment) name, and says nothing else, also when the service is down.
TEST(CliCompletion, CheckpointNamesComeFromTheNamedService) {
  // One checkpoint is completed and one is not; the rows below expect both to be offered.
  Sim sim({"--step-seconds", "0"});
  sim.set_state({{"checkpoints",
                  {{{"name", "write_config"}, {"label", "Writing"}, {"completed", true}},
                   {{"name", "check_device"}, {"label", "Checking"}, {"completed", false}}}}});
  const std::string dead = e2e::dead_url();
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::map<std::string, std::string> env;
    std::string out;
  };
  // The output opens with the line "words", followed by one candidate per line. The last word is
  // the one being typed and filters by prefix: "" gives both names, "ch" just check_device and "w"
  // just write_config. In the first row the dead address in the variable shows that the typed
  // --api-base wins. The last row completes a subcommand, which needs no service and adds a
  // description after a tab.
  const std::vector<Case> cases = {
      {"--api-base before the subcommand",
       {"--api-base", sim.url(), "resume", "--from", ""},
       {{"ZEFRA_SETUP_API_BASE", dead}},
       "words\nwrite_config\ncheck_device\n"},
      {"--api-base= after it, a prefix typed",
       {"apply", "--api-base=" + sim.url(), "--retry-from-step", "ch"},
       {},
       "words\ncheck_device\n"},
      {"the variable", {"resume", "--from", ""}, {{"ZEFRA_SETUP_API_BASE", sim.url()}},
       "words\nwrite_config\ncheck_device\n"},
      // Neither the trace nor an error reaches the terminal.
      {"traced run asked",
       {"-vv", "resume", "--from", "w"},
       {{"ZEFRA_SETUP_API_BASE", sim.url()}, {"ZEFRA_SETUP_DEBUG", "2"}},
       "words\nwrite_config\n"},
      {"service down", {"--api-base", dead, "resume", "--from", ""}, {}, "words\n"},
      {"no service needed", {"--api-base", dead, "res"}, {},
       "words\nresume\tResume install from a checkpoint step\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"__complete"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    const RunResult r = run_cli(args, c.env);
    // Status 0 and a silent stderr hold for the row with the service down too, where the "words"
    // line stands alone.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}
