/*
 * Starts a command from an argument list, waits for it and counts only exit status 0 as success.
 * Both public functions go through spawn and exited_0; capture_program_output adds a pipe, which
 * it must read to the end or close before waiting, or a command with much output would block.
 */
#include "util/program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace zefra {
namespace {

class Pipe {
 public:
  Pipe() {
    // O_CLOEXEC keeps the pipe's own descriptors out of the started command; the copy that dup2
    // puts on standard output stays open there.
    if (pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  bool ok() const { return fds_[0] >= 0; }
  int read_end() const { return fds_[0]; }
  int write_end() const { return fds_[1]; }
  void close_read() { close_fd(fds_[0]); }
  void close_write() { close_fd(fds_[1]); }

 private:
  static void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  int fds_[2] = {-1, -1};
};

// The one place a command is started: its standard output on `output`, or /dev/null for -1.
std::optional<pid_t> spawn(const std::vector<std::string>& argv, int output) {
  if (argv.empty()) return std::nullopt;
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return std::nullopt;
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (output >= 0) {
    posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // The pointers borrow from argv, which must stay unchanged until the spawn call returns.
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::nullopt;
  return pid;
}

bool exited_0(pid_t pid) {
  int status = 0;
  // Waiting also reaps the child. A command killed by a signal fails the WIFEXITED test below.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool run_program(const std::vector<std::string>& argv) {
  const auto pid = spawn(argv, -1);
  return pid && exited_0(*pid);
}

std::optional<std::string> capture_program_output(const std::vector<std::string>& argv,
                                                  std::size_t max_output_bytes) {
  Pipe output;
  if (!output.ok()) return std::nullopt;
  const auto pid = spawn(argv, output.write_end());
  if (!pid) return std::nullopt;
  // While this process held a write end, read would never see the end of the output.
  output.close_write();

  std::string bytes;
  bool too_much = false;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(output.read_end(), buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, static_cast<std::size_t>(n));
      // With a limit of 10, 10 bytes are kept and 11 discard the whole output.
      if (bytes.size() > max_output_bytes) {
        too_much = true;
        break;
      }
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  // Closed before the wait: a command that goes on writing ends instead of blocking.
  output.close_read();
  // exited_0 comes first so that the child is reaped even when its output was too long.
  if (!exited_0(*pid) || too_much) return std::nullopt;
  return bytes;
}

}  // namespace zefra
