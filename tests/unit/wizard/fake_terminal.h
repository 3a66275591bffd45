// A scripted terminal: typed bytes, attributes that can be refused, and a record of what the
// prompt did to the terminal while it read.
#pragma once

#include <termios.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "wizard/terminal.h"

namespace zefra::testing {

inline termios cooked_attributes() {
  termios t{};
  t.c_iflag = ICRNL | IXON;
  t.c_oflag = OPOST | ONLCR;
  t.c_cflag = CS8 | CREAD;
  t.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN;
  t.c_cc[VMIN] = 7;
  t.c_cc[VTIME] = 3;
  t.c_cc[VINTR] = 3;
  return t;
}

inline bool same_attributes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

class FakeTerminal final : public Terminal {
 public:
  bool tty = true;
  bool can_get = true;
  bool can_set = true;
  std::string typed;                       // bytes read_byte hands out; then end of input
  std::optional<std::string> hidden_line;  // what the fallback line input yields
  termios current = cooked_attributes();

  // What the terminal looked like while bytes were being read.
  std::vector<termios> attributes_while_reading;
  std::vector<bool> guarded_while_reading;
  std::optional<termios> guarded_with;
  bool guarded = false;
  int fallback_reads = 0;

  bool input_is_terminal() const override { return tty; }
  std::optional<termios> get_attributes() const override {
    if (!can_get) return std::nullopt;
    return current;
  }
  bool set_attributes(const termios& attributes) override {
    if (!can_set) return false;
    current = attributes;
    return true;
  }
  std::optional<unsigned char> read_byte() override {
    attributes_while_reading.push_back(current);
    guarded_while_reading.push_back(guarded);
    if (next_ >= typed.size()) return std::nullopt;
    return static_cast<unsigned char>(typed[next_++]);
  }
  std::optional<std::string> read_hidden_line() override {
    ++fallback_reads;
    return hidden_line;
  }
  void guard_signals(const termios& saved) override {
    guarded = true;
    guarded_with = saved;
  }
  void unguard_signals() override { guarded = false; }

 private:
  std::size_t next_ = 0;
};

}  // namespace zefra::testing
