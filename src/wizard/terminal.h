// The terminal behind standard input, as narrow calls the prompts can be tested without.
#pragma once

#include <termios.h>

#include <optional>
#include <string>

namespace zefra {

class Terminal {
 public:
  virtual ~Terminal() = default;

  // Whether file descriptor 0 is a terminal.
  virtual bool input_is_terminal() const = 0;
  virtual std::optional<termios> get_attributes() const = 0;
  // Applied at once (TCSANOW); false when the terminal refuses them.
  virtual bool set_attributes(const termios& attributes) = 0;
  // What one read of file descriptor 0 gave: a byte; the end (end of input or a read
  // failure); or word that the process was stopped and has been continued since the last
  // read, so the entry must be drawn again.
  struct Key {
    enum class Kind { byte, end, resumed };
    Kind kind = Kind::end;
    unsigned char byte = 0;
  };
  virtual Key read_key() = 0;
  // One line typed without echo on the controlling terminal, line end removed; the fallback
  // when the attributes of standard input cannot be changed.
  virtual std::optional<std::string> read_hidden_line() = 0;

  // While guarded, an interrupt, quit, hang-up or termination signal first puts `saved`
  // back on the terminal and then takes its default action.
  virtual void guard_signals(const termios& saved) = 0;
  virtual void unguard_signals() = 0;

  // While guarded, a stop request (Ctrl+Z) first puts `saved` back, so the shell gets a sane
  // terminal, and then stops; on continuing, `hidden` is applied again at once and the next
  // read reports `resumed`. Unguarding returns the previous dispositions.
  virtual void guard_stops(const termios& saved, const termios& hidden) = 0;
  virtual void unguard_stops() = 0;
};

// File descriptor 0 and the process's signal dispositions.
class ProcessTerminal final : public Terminal {
 public:
  ProcessTerminal() = default;
  ~ProcessTerminal() override;
  ProcessTerminal(const ProcessTerminal&) = delete;
  ProcessTerminal& operator=(const ProcessTerminal&) = delete;

  bool input_is_terminal() const override;
  std::optional<termios> get_attributes() const override;
  bool set_attributes(const termios& attributes) override;
  Key read_key() override;
  std::optional<std::string> read_hidden_line() override;
  void guard_signals(const termios& saved) override;
  void unguard_signals() override;
  void guard_stops(const termios& saved, const termios& hidden) override;
  void unguard_stops() override;

 private:
  bool guarded_ = false;
  bool stops_guarded_ = false;
};

}  // namespace zefra
