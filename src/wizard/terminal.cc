#include "wizard/terminal.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>

namespace zefra {
namespace {

constexpr std::array<int, 4> kGuardedSignals = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

// A signal handler can reach nothing but globals: these hold the attributes to put back and
// the dispositions to return to, and live only while a hidden entry is being read.
termios g_saved_attributes;
std::array<struct sigaction, kGuardedSignals.size()> g_previous_actions;

extern "C" void restore_then_die(int signo) {
  const int saved_errno = errno;
  tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_attributes);
  signal(signo, SIG_DFL);
  // Delivered once this handler returns (the signal is blocked while it runs).
  raise(signo);
  errno = saved_errno;
}

}  // namespace

ProcessTerminal::~ProcessTerminal() { unguard_signals(); }

bool ProcessTerminal::input_is_terminal() const { return isatty(STDIN_FILENO) == 1; }

std::optional<termios> ProcessTerminal::get_attributes() const {
  termios attributes{};
  if (tcgetattr(STDIN_FILENO, &attributes) != 0) return std::nullopt;
  return attributes;
}

bool ProcessTerminal::set_attributes(const termios& attributes) {
  return tcsetattr(STDIN_FILENO, TCSANOW, &attributes) == 0;
}

std::optional<unsigned char> ProcessTerminal::read_byte() {
  unsigned char byte = 0;
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, &byte, 1);
    if (n == 1) return byte;
    if (n < 0 && errno == EINTR) continue;
    return std::nullopt;
  }
}

std::optional<std::string> ProcessTerminal::read_hidden_line() {
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> line;
  termios saved{};
  if (tcgetattr(fd, &saved) == 0) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    if (tcsetattr(fd, TCSAFLUSH, &quiet) == 0) {
      std::string text;
      char c = 0;
      for (;;) {
        const ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == '\n') break;
        text.push_back(c);
      }
      if (!text.empty() && text.back() == '\r') text.pop_back();
      line = std::move(text);
      tcsetattr(fd, TCSAFLUSH, &saved);
    }
  }
  close(fd);
  return line;
}

void ProcessTerminal::guard_signals(const termios& saved) {
  if (guarded_) unguard_signals();
  g_saved_attributes = saved;
  struct sigaction action {};
  action.sa_handler = restore_then_die;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < kGuardedSignals.size(); ++i) {
    sigaction(kGuardedSignals[i], nullptr, &g_previous_actions[i]);
    // A signal the process was told to ignore stays ignored.
    if (g_previous_actions[i].sa_handler == SIG_IGN) continue;
    sigaction(kGuardedSignals[i], &action, nullptr);
  }
  guarded_ = true;
}

void ProcessTerminal::unguard_signals() {
  if (!guarded_) return;
  for (std::size_t i = 0; i < kGuardedSignals.size(); ++i) {
    sigaction(kGuardedSignals[i], &g_previous_actions[i], nullptr);
  }
  guarded_ = false;
}

}  // namespace zefra
