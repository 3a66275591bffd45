// The real zefra-setup on a pseudo-terminal: keystrokes in, the screen out, the terminal's
// attributes observable from outside.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <map>
#include <string>
#include <vector>

namespace e2e {

struct PtyOptions {
  // Standard input from /dev/null instead of the terminal (standard output stays on it).
  bool stdin_from_null = false;
  // Standard error on the terminal too (then err() stays empty and screen() holds both).
  bool err_on_terminal = false;
  // The terminal's width; 0 leaves its size unset.
  unsigned short columns = 0;
  // Its height, with a width set; 0: 24.
  unsigned short rows = 0;
};

// Appends bytes read from a terminal to `screen` with "\r\n" read as "\n"; `pending_cr`
// carries a "\r" that ended the previous read.
void append_screen_bytes(std::string& screen, bool& pending_cr, const char* data, std::size_t size);

class PtySession {
 public:
  // Starts zefra-setup with `args` as the session leader of a new terminal: standard input
  // and output on the terminal, standard error on a pipe. The environment holds PATH, the
  // sanitizer settings and `env`, nothing else.
  PtySession(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
             PtyOptions options = {});
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  pid_t pid() const { return pid_; }

  // Types `keys` on the terminal.
  void send(const std::string& keys);

  // Reads the screen until `text` appears after the end of the previous match; true when it
  // did within `timeout_ms`.
  bool expect(const std::string& text, int timeout_ms = 15000);

  // Waits until the program has switched its terminal's echo off (hidden entry) or back on.
  bool wait_for_echo(bool on, int timeout_ms = 15000);

  // Everything shown so far, with the terminal's "\r\n" as "\n".
  const std::string& screen() const { return screen_; }
  const std::string& err() const { return err_; }

  // Waits for the program to end and reads what remains; its exit status, 128 + the signal
  // that ended it, or -1 when it had to be killed after `timeout_ms`.
  int wait(int timeout_ms = 20000);

  // The terminal's attributes as the program left them (the terminal outlives the program).
  termios attributes() const;

 private:
  // Reads what is available within `timeout_ms`; false when nothing came.
  bool pump(int timeout_ms);
  void append_screen(const char* data, std::size_t size);

  pid_t pid_ = -1;
  int master_ = -1;
  int slave_ = -1;
  int err_fd_ = -1;
  int status_ = -1;
  bool exited_ = false;
  std::string screen_;
  std::string err_;
  std::size_t cursor_ = 0;
  bool pending_cr_ = false;
};

}  // namespace e2e
