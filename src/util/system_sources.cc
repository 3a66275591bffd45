/*
 * Reads whole files and runs commands, reducing failures to an empty optional. A command's output
 * comes back through a pipe: the parent spawns the child, drops its own write end, reads to end of
 * file and then reaps the child. The output is kept only if the child exited with status 0.
 */
#include "util/system_sources.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

extern char** environ;

namespace zefra {
namespace {

// Owns both ends of a pipe, so early returns close whatever is still open.
class Pipe {
 public:
  Pipe() {
    // Close-on-exec keeps these two descriptors out of the child; the copy dup2 makes on standard
    // output does not inherit the flag.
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
    // Makes a second close do nothing, so a descriptor number reused meanwhile is not closed by
    // mistake.
    fd = -1;
  }
  int fds_[2] = {-1, -1};
};

}  // namespace

std::optional<std::string> SystemDefaultSources::read_file(const std::string& path) const {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return std::nullopt;
  return bytes;
}

std::optional<std::string> SystemDefaultSources::run_command(
    const std::vector<std::string>& argv) const {
  return run_command_capture(argv);
}

std::optional<std::string> run_command_capture(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::nullopt;
  Pipe output;
  if (!output.ok()) return std::nullopt;

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return std::nullopt;
  // Standard input stays with the wizard; error chatter would land on the user's screen.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, output.write_end(), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // The pointers borrow argv's strings, which must stay alive until the spawn returns.
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::nullopt;
  // While the parent held a write end, the read loop would never see end of file.
  output.close_write();

  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(output.read_end(), buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  output.close_read();

  int status = 0;
  // Waiting comes after reading: a child blocked on a full pipe would never exit.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return bytes;
}

}  // namespace zefra
