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
  // One byte from file descriptor 0; nothing at end of input or on a read failure.
  virtual std::optional<unsigned char> read_byte() = 0;
  // One line typed without echo on the controlling terminal, line end removed; the fallback
  // when the attributes of standard input cannot be changed.
  virtual std::optional<std::string> read_hidden_line() = 0;

  // While guarded, an interrupt, quit, hang-up or termination signal first puts `saved`
  // back on the terminal and then takes its default action.
  virtual void guard_signals(const termios& saved) = 0;
  virtual void unguard_signals() = 0;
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
  std::optional<unsigned char> read_byte() override;
  std::optional<std::string> read_hidden_line() override;
  void guard_signals(const termios& saved) override;
  void unguard_signals() override;

 private:
  bool guarded_ = false;
};

}  // namespace zefra
