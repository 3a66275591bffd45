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

// The same for a stop: the attributes a stop puts back, the ones a continue applies again,
// and word for the reading loop that it must draw the entry again.
termios g_stop_saved_attributes;
termios g_hidden_attributes;
constexpr std::array<int, 2> kStopSignals = {SIGTSTP, SIGCONT};
std::array<struct sigaction, kStopSignals.size()> g_previous_stop_actions;
volatile sig_atomic_t g_resumed = 0;

extern "C" void restore_then_stop(int) {
  const int saved_errno = errno;
  tcsetattr(STDIN_FILENO, TCSANOW, &g_stop_saved_attributes);
  struct sigaction stop_now {};
  stop_now.sa_handler = SIG_DFL;
  sigemptyset(&stop_now.sa_mask);
  struct sigaction ours {};
  sigaction(SIGTSTP, &stop_now, &ours);
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
  // The default action stops the process right here; it carries on from here once continued.
  // In a process group no shell controls (orphaned) the stop is discarded instead; hiding
  // again here covers that case too.
  raise(SIGTSTP);
  sigaction(SIGTSTP, &ours, nullptr);
  tcsetattr(STDIN_FILENO, TCSANOW, &g_hidden_attributes);
  g_resumed = 1;
  errno = saved_errno;
}

extern "C" void hide_again(int) {
  const int saved_errno = errno;
  // At once, so that nothing typed after the continue is echoed.
  tcsetattr(STDIN_FILENO, TCSANOW, &g_hidden_attributes);
  g_resumed = 1;
  errno = saved_errno;
}

extern "C" void restore_then_die(int signo) {
  const int saved_errno = errno;
  tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_attributes);
  signal(signo, SIG_DFL);
  // Delivered once this handler returns (the signal is blocked while it runs).
  raise(signo);
  errno = saved_errno;
}

}  // namespace

ProcessTerminal::~ProcessTerminal() {
  unguard_stops();
  unguard_signals();
}

bool ProcessTerminal::input_is_terminal() const { return isatty(STDIN_FILENO) == 1; }

std::optional<termios> ProcessTerminal::get_attributes() const {
  termios attributes{};
  if (tcgetattr(STDIN_FILENO, &attributes) != 0) return std::nullopt;
  return attributes;
}

bool ProcessTerminal::set_attributes(const termios& attributes) {
  return tcsetattr(STDIN_FILENO, TCSANOW, &attributes) == 0;
}

Terminal::Key ProcessTerminal::read_key() {
  unsigned char byte = 0;
  for (;;) {
    // A continue that lands between this test and the read is reported with the next key.
    if (g_resumed != 0) {
      g_resumed = 0;
      return {Key::Kind::resumed, 0};
    }
    const ssize_t n = read(STDIN_FILENO, &byte, 1);
    if (n == 1) return {Key::Kind::byte, byte};
    if (n < 0 && errno == EINTR) continue;
    return {};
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

namespace zefra {

void ProcessTerminal::guard_stops(const termios& saved, const termios& hidden) {
  if (stops_guarded_) unguard_stops();
  g_stop_saved_attributes = saved;
  g_hidden_attributes = hidden;
  g_resumed = 0;
  for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
    sigaction(kStopSignals[i], nullptr, &g_previous_stop_actions[i]);
  }
  // Without SA_RESTART, so that a read blocked at the stop returns and the loop can redraw.
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  // A process told to ignore stops (no job control) keeps ignoring them.
  if (g_previous_stop_actions[0].sa_handler != SIG_IGN) {
    action.sa_handler = restore_then_stop;
    sigaction(SIGTSTP, &action, nullptr);
  }
  action.sa_handler = hide_again;
  sigaction(SIGCONT, &action, nullptr);
  stops_guarded_ = true;
}

void ProcessTerminal::unguard_stops() {
  if (!stops_guarded_) return;
  for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
    sigaction(kStopSignals[i], &g_previous_stop_actions[i], nullptr);
  }
  g_resumed = 0;
  stops_guarded_ = false;
}

}  // namespace zefra
