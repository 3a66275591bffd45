/*
 * Runs a program on a pseudo-terminal and lets a test type to it and read what it shows. The
 * constructor forks the child and makes the parent's descriptors non-blocking. From then on output
 * is collected only inside pump(), which the sending and waiting methods call in their loops, so
 * the child does not stall on a full terminal or pipe. Matching works on the accumulated screen
 * text and a cursor that only moves forward.
 */
#include "e2e/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "e2e/harness.h"

extern char** environ;

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

std::runtime_error failure(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

PtySession::PtySession(const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env, PtyOptions options) {
  // A program that dies mid-write must not take the test down with it.
  std::signal(SIGPIPE, SIG_IGN);
  winsize size{};
  size.ws_row = options.rows != 0 ? options.rows : 24;
  size.ws_col = options.columns;
  if (openpty(&master_, &slave_, nullptr, nullptr, options.columns != 0 ? &size : nullptr) != 0) {
    throw failure("openpty");
  }
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
  int err_pipe[2];
  if (pipe2(err_pipe, O_CLOEXEC) != 0) throw failure("pipe2");

  std::vector<std::string> argv_strings{ZEFRA_SETUP_BIN};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<std::string> env_strings = child_environment(env);
  std::vector<char*> argv = c_args(argv_strings);
  std::vector<char*> envp = c_args(env_strings);

  pid_ = fork();
  if (pid_ < 0) throw failure("fork");
  if (pid_ == 0) {
    // The order matters: only a session leader without a controlling terminal can acquire one with
    // TIOCSCTTY.
    setsid();
    ioctl(slave_, TIOCSCTTY, 0);
    const int in = options.stdin_from_null ? open("/dev/null", O_RDONLY) : slave_;
    const int err = options.err_on_terminal ? slave_ : err_pipe[1];
    // dup2 clears close-on-exec on the copies, so descriptors 0 to 2 survive execve while the
    // originals marked with it close.
    if (in < 0 || dup2(in, 0) < 0 || dup2(slave_, 1) < 0 || dup2(err, 2) < 0) _exit(127);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // While the parent held this write end, the error pipe would never report end of file to pump().
  close(err_pipe[1]);
  err_fd_ = err_pipe[0];
  fcntl(master_, F_SETFL, O_NONBLOCK);
  fcntl(err_fd_, F_SETFL, O_NONBLOCK);
}

PtySession::~PtySession() {
  // Once wait() has reaped the child, its pid may belong to another process, so it must not be
  // signalled.
  if (!exited_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  for (int fd : {master_, slave_, err_fd_}) {
    if (fd >= 0) close(fd);
  }
}

void PtySession::send(const std::string& keys) {
  std::size_t done = 0;
  while (done < keys.size()) {
    const ssize_t n = write(master_, keys.data() + done, keys.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      throw failure("write to terminal");
    } else {
      // The terminal takes no more input for now; draining output lets a child blocked on writing
      // get back to reading.
      pump(10);
    }
  }
}

void append_screen_bytes(std::string& screen, bool& pending_cr, const char* data,
                         std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    const char c = data[i];
    if (pending_cr) {
      pending_cr = false;
      // The held "\r" was not part of a "\r\n", so it is kept: "a\r" then "\nb" gives "a\nb",
      // while "a\rb" stays as it is.
      if (c != '\n') screen.push_back('\r');
    }
    if (c == '\r') {
      pending_cr = true;
      continue;
    }
    screen.push_back(c);
  }
}

void PtySession::append_screen(const char* data, std::size_t size) {
  append_screen_bytes(screen_, pending_cr_, data, size);
}

bool PtySession::pump(int timeout_ms) {
  pollfd fds[2] = {{master_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  const nfds_t count = err_fd_ >= 0 ? 2 : 1;
  const int ready = poll(fds, count, timeout_ms);
  if (ready <= 0) return false;
  bool got = false;
  char buffer[4096];
  if (fds[0].revents != 0) {
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n > 0) {
      append_screen(buffer, static_cast<std::size_t>(n));
      got = true;
    }
  }
  if (count == 2 && fds[1].revents != 0) {
    const ssize_t n = read(err_fd_, buffer, sizeof buffer);
    if (n > 0) {
      err_.append(buffer, static_cast<std::size_t>(n));
      got = true;
    } else if (n == 0) {
      close(err_fd_);
      // A pipe at end of file polls as ready every time, which would turn the timed waits into
      // busy loops; -1 drops it from later polls.
      err_fd_ = -1;
    }
  }
  return got;
}

bool PtySession::expect(const std::string& text, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // The search comes before the deadline check, so text already on the screen matches even with
    // a zero timeout.
    const auto at = screen_.find(text, cursor_);
    if (at != std::string::npos) {
      cursor_ = at + text.size();
      return true;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pump(static_cast<int>(std::min<long long>(left, 50)));
  }
}

bool PtySession::wait_for_echo(bool on, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (((attributes().c_lflag & ECHO) != 0) == on) return true;
    if (Clock::now() >= deadline) return false;
    // A change of echo wakes no poll, so the attributes are sampled again after at most about 5
    // ms.
    pump(5);
  }
}

int PtySession::wait(int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  // A repeated call skips this loop and returns the stored status.
  while (!exited_) {
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exited_ = true;
      status_ = decode_status(status);
      break;
    }
    if (Clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      exited_ = true;
      status_ = -1;
      break;
    }
    pump(10);
  }
  // Collect whatever is still buffered on the terminal and the error pipe.
  while (pump(20)) {
  }
  // No further byte will decide whether this "\r" belonged to a line end, so it is shown as it
  // came.
  if (pending_cr_) {
    screen_.push_back('\r');
    pending_cr_ = false;
  }
  return status_;
}

termios PtySession::attributes() const {
  termios t{};
  // The parent's own open slave descriptor keeps this working after the child has exited.
  if (tcgetattr(slave_, &t) != 0) throw failure("tcgetattr");
  return t;
}

}  // namespace e2e
