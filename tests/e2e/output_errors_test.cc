// A result that cannot be written is an error: standard output on a full disk (/dev/full) or
// closed, for commands that print text and documents.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <map>
#include <string>
#include <vector>

#include "e2e/automation_support.h"
#include "e2e/harness.h"

namespace {

// Two ways to lose output that fail differently: /dev/full opens normally and each write fails
// with ENOSPC, while a closed descriptor 1 makes the write fail with EBADF.
enum class Stdout { full_disk, closed };

// Runs zefra-setup with standard output on /dev/full or closed; standard error is captured.
e2e::RunResult run_with_stdout(Stdout where, const std::vector<std::string>& args,
                               const std::map<std::string, std::string>& env = {}) {
  std::vector<std::string> argv_strings{ZEFRA_SETUP_BIN};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  // The arguments and environment are built before the fork, so the child has no memory to
  // allocate between fork and execve. The string vectors must stay alive as long as the pointer
  // vectors are used.
  std::vector<std::string> env_strings = e2e::child_environment(env);
  std::vector<char*> argv = e2e::c_args(argv_strings);
  std::vector<char*> envp = e2e::c_args(env_strings);
  int err_pipe[2];
  if (pipe2(err_pipe, O_CLOEXEC) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    // dup2 gives copies without the close-on-exec flag, so descriptor 2 survives execve while both
    // original pipe ends are closed by it.
    if (in < 0 || dup2(in, 0) < 0 || dup2(err_pipe[1], 2) < 0) _exit(127);
    if (where == Stdout::full_disk) {
      const int full = open("/dev/full", O_WRONLY);
      if (full < 0 || dup2(full, 1) < 0) _exit(127);
    } else {
      // Closed after /dev/null was opened: open returns the lowest free number, so closing 1
      // earlier would let that open take its place.
      close(1);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // The parent's copy of the write end has to go, or the read below would never see the end of the
  // pipe.
  close(err_pipe[1]);
  e2e::RunResult result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  char buffer[4096];
  for (;;) {
    pollfd ready{err_pipe[0], POLLIN, 0};
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      break;
    }
    // The short wait brings the loop back to the deadline check about ten times a second while the
    // program is silent.
    if (poll(&ready, 1, 100) <= 0) continue;
    const ssize_t n = read(err_pipe[0], buffer, sizeof buffer);
    if (n <= 0) break;
    result.err.append(buffer, static_cast<std::size_t>(n));
  }
  close(err_pipe[0]);
  int status = 0;
  // Reaped only after stderr was read to its end or the program was killed, because a program
  // blocked on a full pipe would never exit.
  waitpid(pid, &status, 0);
  result.status = e2e::decode_status(status);
  return result;
}

// Covers text and JSON output, and --version, which needs no device address. Each run must exit
// with 1 and print exactly one error line, so a second message or a silent success fails too.
TEST(LostOutput, EveryCommandThatPrintsFailsWithTheReason) {
  e2e::Sim sim({"--step-seconds", "0"});
  zefra::testing::ScopedTempDir dir;
  // The validate cases need a readable setup file and the secrets in env, so that the lost output
  // is their only failure.
  const std::string file = e2e::write_file(dir, "setup.json", automation::kOpenAiJson);
  const std::map<std::string, std::string> env = automation::secret_env();
  struct Case {
    const char* name;
    Stdout where;
    std::vector<std::string> args;
    std::string err;
  };
  // These are the system's texts for ENOSPC and EBADF.
  const std::string full = "error: failed to write output: No space left on device\n";
  const std::string closed = "error: failed to write output: Bad file descriptor\n";
  const Case cases[] = {
      {"status", Stdout::full_disk, {"--api-base", sim.url(), "status"}, full},
      {"status --json", Stdout::full_disk, {"--api-base", sim.url(), "--json", "status"}, full},
      {"checkpoints", Stdout::full_disk, {"--api-base", sim.url(), "checkpoints"}, full},
      {"checkpoints --json",
       Stdout::full_disk,
       {"--api-base", sim.url(), "--json", "checkpoints"},
       full},
      {"progress", Stdout::full_disk, {"--api-base", sim.url(), "progress"}, full},
      {"validate", Stdout::full_disk, {"--api-base", sim.url(), "validate", "--file", file}, full},
      {"validate --json",
       Stdout::full_disk,
       {"--api-base", sim.url(), "--json", "validate", "--file", file},
       full},
      {"version", Stdout::full_disk, {"--version"}, full},
      {"status, closed", Stdout::closed, {"--api-base", sim.url(), "status"}, closed},
      {"status --json, closed",
       Stdout::closed,
       {"--api-base", sim.url(), "--json", "status"},
       closed},
      {"validate, closed",
       Stdout::closed,
       {"--api-base", sim.url(), "validate", "--file", file},
       closed},
  };
  for (const auto& c : cases) {
    const e2e::RunResult result = run_with_stdout(c.where, c.args, env);
    EXPECT_EQ(result.status, 1) << c.name << ": " << result.err;
    EXPECT_EQ(result.err, c.err) << c.name;
  }
}

// A command's own failure is what it reports, also when its output is lost as well.
TEST(LostOutput, ACommandThatFailedKeepsItsOwnError) {
  // Nothing answers at this address, so the command fails before it has a result to print.
  const e2e::RunResult result =
      run_with_stdout(Stdout::full_disk, {"--api-base", e2e::dead_url(), "status"});
  EXPECT_EQ(result.status, 1);
  // rfind with position 0 looks only at the start, so this means "begins with error: ".
  EXPECT_EQ(result.err.rfind("error: ", 0), 0u) << result.err;
  EXPECT_EQ(result.err.find("failed to write output"), std::string::npos) << result.err;
}

}  // namespace
