// Hidden entry through the real program on a pseudo-terminal: stopped and continued (Ctrl+Z and
// fg in a job-control shell, or signals from outside), the entry stays hidden and keeps what
// was typed on both sides of the stop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/pty.h"
#include "support/text.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kToken = "tok-SECRET-9";
const std::string kTokenPrompt = "\u273B This device needs a setup token. Paste it\n> ";
// The question after the token; the device name has the machine's name as its default.
const std::string kNextQuestion = "\u273B What should I call this device?\n> [";

std::map<std::string, std::string> wizard_env() {
  return {{"HOME", "/nonexistent"}, {"TZ", "Europe/Berlin"}, {"LANG", "C.UTF-8"}};
}

// An interactive bash on its own terminal, so the wizard runs as a job it can stop and bring
// back, as a user's shell does.
class ShellPty {
 public:
  ShellPty() {
    std::signal(SIGPIPE, SIG_IGN);
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
      throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
    }
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    auto env = wizard_env();
    env["PS1"] = "$ ";
    env["INPUTRC"] = "/dev/null";
    env["TERM"] = "dumb";
    std::vector<std::string> env_strings = e2e::child_environment(env);
    std::vector<std::string> argv_strings = {"/bin/bash", "--norc", "--noprofile", "-i"};
    std::vector<char*> argv = e2e::c_args(argv_strings);
    std::vector<char*> envp = e2e::c_args(env_strings);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      setsid();
      ioctl(slave_, TIOCSCTTY, 0);
      if (dup2(slave_, 0) < 0 || dup2(slave_, 1) < 0 || dup2(slave_, 2) < 0) _exit(127);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    fcntl(master_, F_SETFL, O_NONBLOCK);
  }
  ~ShellPty() {
    // The whole session: the shell and any job it still holds.
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    close(master_);
    close(slave_);
  }
  ShellPty(const ShellPty&) = delete;
  ShellPty& operator=(const ShellPty&) = delete;

  void send(const std::string& keys) {
    std::size_t done = 0;
    while (done < keys.size()) {
      const ssize_t n = write(master_, keys.data() + done, keys.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else {
        pump(10);
      }
    }
  }

  // Like PtySession::expect: from the end of the previous match, "\r\n" read as "\n".
  bool expect(const std::string& text, int timeout_ms = 15000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      const auto at = screen_.find(text, cursor_);
      if (at != std::string::npos) {
        cursor_ = at + text.size();
        return true;
      }
      if (Clock::now() >= deadline) return false;
      pump(50);
    }
  }

  bool wait_for_echo(bool on, int timeout_ms = 15000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      termios t{};
      if (tcgetattr(slave_, &t) == 0 && ((t.c_lflag & ECHO) != 0) == on) return true;
      if (Clock::now() >= deadline) return false;
      pump(5);
    }
  }

  const std::string& screen() const { return screen_; }

 private:
  void pump(int timeout_ms) {
    pollfd fd{master_, POLLIN, 0};
    if (poll(&fd, 1, timeout_ms) <= 0) return;
    char buffer[4096];
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n > 0) e2e::append_screen_bytes(screen_, pending_cr_, buffer, static_cast<std::size_t>(n));
  }

  pid_t pid_ = -1;
  int master_ = -1;
  int slave_ = -1;
  std::string screen_;
  std::size_t cursor_ = 0;
  bool pending_cr_ = false;
};

TEST(HiddenEntryJobControl, CtrlZThenFgInAShellKeepsTheEntryHidden) {
  e2e::Sim sim({"--step-seconds", "0", "--require-token", kToken});
  ShellPty shell;
  ASSERT_TRUE(shell.expect("$ ")) << shell.screen();
  shell.send(zefra::testing::cat({ZEFRA_SETUP_BIN, " --api-base ", sim.url(), " wizard\n"}));
  ASSERT_TRUE(shell.expect(kTokenPrompt)) << shell.screen();
  ASSERT_TRUE(shell.wait_for_echo(false));
  shell.send("tok-");
  ASSERT_TRUE(shell.expect("****")) << shell.screen();
  shell.send("\x1a");
  ASSERT_TRUE(shell.expect("Stopped")) << shell.screen();
  ASSERT_TRUE(shell.expect("$ ")) << shell.screen();
  shell.send("fg\n");
  // Back in front: the marker and the stars are drawn again over the shell's line.
  ASSERT_TRUE(shell.expect("\r> ****")) << shell.screen();
  ASSERT_TRUE(shell.wait_for_echo(false));
  shell.send("SECRET-9\n");
  // The device took the whole token, typed on both sides of the stop.
  ASSERT_TRUE(shell.expect(kNextQuestion)) << shell.screen();
  shell.send("\x03");
  ASSERT_TRUE(shell.expect("$ ")) << shell.screen();
  shell.send("echo status=$?\n");
  EXPECT_TRUE(shell.expect("status=130")) << shell.screen();
  EXPECT_EQ(shell.screen().find("SECRET"), std::string::npos) << shell.screen();
  EXPECT_EQ(shell.screen().find("tok-"), std::string::npos) << shell.screen();
}

// Without a shell: a stop that cannot happen (nobody controls the process group), or a stop
// and continue sent from outside while something put echo back on the terminal meanwhile.
// Arrow keys and Ctrl+U around it change nothing of the token the device receives.
TEST(HiddenEntryJobControl, StopAndContinueFromOutsideKeepTheEntryHidden) {
  enum class Stop { ctrl_z_key, signals_with_echo_reset };
  for (const Stop stop : {Stop::ctrl_z_key, Stop::signals_with_echo_reset}) {
    SCOPED_TRACE(stop == Stop::ctrl_z_key ? "Ctrl+Z key" : "SIGSTOP and SIGCONT");
    e2e::Sim sim({"--step-seconds", "0", "--require-token", kToken});
    e2e::PtySession pty({"--api-base", sim.url(), "wizard"}, wizard_env());
    ASSERT_TRUE(pty.expect(kTokenPrompt)) << pty.screen() << pty.err();
    ASSERT_TRUE(pty.wait_for_echo(false));
    pty.send("xx\x15tok-\x1b[D\x1b[A");
    ASSERT_TRUE(pty.expect("**\b \b\b \b****")) << pty.screen();
    if (stop == Stop::ctrl_z_key) {
      pty.send("\x1a");
    } else {
      kill(pty.pid(), SIGSTOP);
      int status = 0;
      ASSERT_EQ(waitpid(pty.pid(), &status, WUNTRACED), pty.pid());
      ASSERT_TRUE(WIFSTOPPED(status));
      // What a shell does when it takes the terminal back.
      const std::string tty = "/proc/" + std::to_string(pty.pid()) + "/fd/0";
      const int fd = open(tty.c_str(), O_RDWR | O_NOCTTY);
      ASSERT_GE(fd, 0);
      termios t{};
      ASSERT_EQ(tcgetattr(fd, &t), 0);
      t.c_lflag |= ECHO | ICANON;
      ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
      close(fd);
      ASSERT_TRUE(pty.wait_for_echo(true));
      kill(pty.pid(), SIGCONT);
    }
    ASSERT_TRUE(pty.expect("\r> ****")) << pty.screen();
    ASSERT_TRUE(pty.wait_for_echo(false));
    pty.send("SECRET-9\n");
    ASSERT_TRUE(pty.expect(kNextQuestion)) << pty.screen() << pty.err();
    pty.send("\x03");
    EXPECT_EQ(pty.wait(), 128 + SIGINT);
    EXPECT_EQ(pty.screen().find("SECRET"), std::string::npos) << pty.screen();
    EXPECT_EQ(pty.screen().find("tok-"), std::string::npos) << pty.screen();
    EXPECT_EQ(pty.err(), "");
  }
}

}  // namespace
