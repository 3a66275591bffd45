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
  std::string typed;  // bytes read_key hands out; then end of input
  // Before handing out typed[i] for each i listed, the process is "stopped and continued":
  // the shell's attributes (those saved by the guard) are back on the terminal and the next
  // read reports `resumed`.
  std::vector<std::size_t> resume_before;
  std::optional<std::string> hidden_line;  // what the fallback line input yields
  termios current = cooked_attributes();

  // What the terminal looked like while bytes were being read.
  std::vector<termios> attributes_while_reading;
  std::vector<bool> guarded_while_reading;
  std::optional<termios> guarded_with;
  bool guarded = false;
  bool stops_guarded = false;
  std::optional<termios> stop_saved;
  std::optional<termios> stop_hidden;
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
  Key read_key() override {
    if (resumed_ < resume_before.size() && resume_before[resumed_] <= next_) {
      ++resumed_;
      if (stops_guarded) current = *stop_saved;
      return {Key::Kind::resumed, 0};
    }
    attributes_while_reading.push_back(current);
    guarded_while_reading.push_back(guarded && stops_guarded);
    if (next_ >= typed.size()) return {};
    return {Key::Kind::byte, static_cast<unsigned char>(typed[next_++])};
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
  void guard_stops(const termios& saved, const termios& hidden) override {
    stops_guarded = true;
    stop_saved = saved;
    stop_hidden = hidden;
  }
  void unguard_stops() override { stops_guarded = false; }

 private:
  std::size_t next_ = 0;
  std::size_t resumed_ = 0;
};

}  // namespace zefra::testing
