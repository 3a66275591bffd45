#include "wizard/prompts.h"

#include <fmt/format.h>

#include <cerrno>
#include <istream>
#include <limits>
#include <ostream>

#include "util/terminal_text.h"
#include "util/text.h"
#include "wizard/io.h"
#include "wizard/terminal.h"

namespace zefra {
namespace {

constexpr unsigned char kCtrlC = 3;
constexpr unsigned char kCtrlD = 4;
constexpr unsigned char kBackspace = 8;
constexpr unsigned char kDelete = 127;
constexpr unsigned char kCtrlU = 0x15;
constexpr unsigned char kEscape = 0x1B;

Result<void> write_question(std::ostream& out, std::string_view question) {
  return write_out(out, fmt::format("\u273B {}\n", question));
}

Result<void> write_marker(std::ostream& out, std::string_view shown) {
  // The offered answer may come from the service's saved draft.
  ZEFRA_TRY(write_out(
      out, shown.empty() ? std::string("> ") : fmt::format("> [{}] ", escape_for_terminal(shown))));
  return flush_out(out);
}

// The byte as the character of the same code point (Latin-1), in UTF-8.
void append_latin1(std::string& text, unsigned char byte) {
  if (byte < 0x80) {
    text.push_back(static_cast<char>(byte));
  } else {
    text.push_back(static_cast<char>(0xC0 | (byte >> 6)));
    text.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
  }
}

void pop_last_character(std::string& text) {
  while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) {
    text.pop_back();
  }
  if (!text.empty()) text.pop_back();
}

// Echo off and no line editing; signals and everything else stay as they were.
termios hidden_mode(const termios& saved) {
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
  quiet.c_cc[VMIN] = 1;
  quiet.c_cc[VTIME] = 0;
  return quiet;
}

// Arrow and function keys arrive as escape sequences (ESC [ ... final, ESC O x); none of their
// bytes belong in a secret.
class EscapeFilter {
 public:
  // True when `byte` is part of a sequence and must be dropped.
  bool swallow(unsigned char byte) {
    if (state_ == State::none) {
      if (byte != kEscape) return false;
      state_ = State::start;
      return true;
    }
    // A control byte cuts a sequence short and acts on its own, so Enter, Ctrl+C and a new
    // Esc always work.
    if (byte < 0x20 || byte >= 0x7F) {
      state_ = State::none;
      return swallow(byte);
    }
    switch (state_) {
      case State::start:
        if (byte == '[') {
          state_ = State::csi;
          return true;
        }
        if (byte == 'O') {
          state_ = State::ss3;
          return true;
        }
        // Esc and then an ordinary key: only the Esc is dropped.
        state_ = State::none;
        return false;
      case State::ss3:
        state_ = State::none;
        return true;
      case State::csi:
        if (byte >= 0x40) state_ = State::none;  // the final byte
        return true;
      case State::none:
        break;
    }
    return false;
  }

 private:
  enum class State { none, start, csi, ss3 };
  State state_ = State::none;
};

Result<void> write_flushed(std::ostream& out, std::string_view text) {
  if (text.empty()) return {};
  ZEFRA_TRY(write_out(out, text));
  return flush_out(out);
}

std::string erasures(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += "\b \b";
  return text;
}

// The byte loop proper, in no-echo mode. Stops at a line end, end of input or a failed read.
Result<HiddenEntry> read_bytes(std::ostream& out, Terminal& terminal, const termios& hidden) {
  HiddenEntry entry;
  std::size_t stars = 0;  // one per stored character
  EscapeFilter escapes;
  for (;;) {
    const Terminal::Key key = terminal.read_key();
    if (key.kind == Terminal::Key::Kind::end) return entry;
    if (key.kind == Terminal::Key::Kind::resumed) {
      // Back from a stop: whatever the shell did to the terminal, hide again, and draw the
      // marker and the stars afresh (the shell has written over the line).
      terminal.set_attributes(hidden);
      ZEFRA_TRY(write_flushed(out, "\r> " + std::string(stars, '*')));
      continue;
    }
    const unsigned char byte = key.byte;
    if (escapes.swallow(byte)) continue;
    if (byte == '\r' || byte == '\n') return entry;
    if (byte == kCtrlC || byte == kCtrlD) {
      entry.interrupted = true;
      return entry;
    }
    if (byte == kBackspace || byte == kDelete) {
      if (entry.text.empty()) continue;
      pop_last_character(entry.text);
      --stars;
      ZEFRA_TRY(write_flushed(out, "\b \b"));
      continue;
    }
    if (byte == kCtrlU) {
      entry.text.clear();
      ZEFRA_TRY(write_flushed(out, erasures(stars)));
      stars = 0;
      continue;
    }
    if (byte < 0x20) continue;
    append_latin1(entry.text, byte);
    ++stars;
    ZEFRA_TRY(write_flushed(out, "*"));
  }
}

}  // namespace

Result<Answer> read_answer(std::istream& in) {
  if (in.bad()) return last_io_error();
  // A terminal can go on after an end of input, so every answer is a fresh read.
  in.clear();
  errno = 0;
  std::string line;
  std::getline(in, line);
  if (in.bad()) return last_io_error();
  // Answers end up in the review and in the stored draft, so they must be text.
  if (!is_valid_utf8(line)) return Error("input is not valid UTF-8");
  Answer answer;
  answer.end_of_input = in.fail();
  answer.text = trim_unicode_copy(line);
  return answer;
}

Result<std::string> prompt_question(std::ostream& out, std::istream& in, std::string_view question,
                                    std::string_view default_text) {
  std::string result;
  for (;;) {
    ZEFRA_TRY(write_question(out, question));
    ZEFRA_TRY(write_marker(out, default_text));
    auto answer = read_answer(in);
    if (!answer) return std::move(answer).error();
    if (!answer->text.empty()) {
      result = std::move(answer->text);
      break;
    }
    if (!default_text.empty()) {
      result = std::string(default_text);
      break;
    }
    // Asking again would only meet the same end of input forever.
    if (answer->end_of_input) return end_interrupted(out);
    ZEFRA_TRY(write_out(out, "  (required)\n"));
  }
  ZEFRA_TRY(write_out(out, "\n"));
  return result;
}

std::optional<std::uint64_t> parse_unsigned_answer(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

Result<std::size_t> prompt_choice(std::ostream& out, std::istream& in, std::string_view question,
                                  const std::vector<std::string>& options) {
  for (;;) {
    ZEFRA_TRY(write_question(out, question));
    for (std::size_t i = 0; i < options.size(); ++i) {
      ZEFRA_TRY(write_out(out, fmt::format("   {}) {}\n", i + 1, options[i])));
    }
    ZEFRA_TRY(write_marker(out, "1"));
    auto answer = read_answer(in);
    if (!answer) return std::move(answer).error();
    const std::string text = answer->text.empty() ? std::string("1") : answer->text;
    const auto number = parse_unsigned_answer(text);
    if (number && *number >= 1 && *number <= options.size()) {
      ZEFRA_TRY(write_out(out, "\n"));
      return static_cast<std::size_t>(*number);
    }
    ZEFRA_TRY(write_out(out, fmt::format("  Enter a number 1\u2013{}.\n", options.size())));
  }
}

Result<bool> prompt_yes_no(std::ostream& out, std::istream& in, std::string_view question,
                           bool default_yes) {
  const std::string_view hint = default_yes ? "Y/n" : "y/N";
  ZEFRA_TRY(write_question(out, question));
  bool result = default_yes;
  for (;;) {
    ZEFRA_TRY(write_marker(out, hint));
    auto answer = read_answer(in);
    if (!answer) return std::move(answer).error();
    if (answer->text.empty()) break;
    const std::string word = ascii_lower(answer->text);
    if (word == "y" || word == "yes") {
      result = true;
      break;
    }
    if (word == "n" || word == "no") {
      result = false;
      break;
    }
    ZEFRA_TRY(write_out(out, "  Enter y or n.\n"));
    ZEFRA_TRY(write_question(out, question));
  }
  ZEFRA_TRY(write_out(out, "\n"));
  return result;
}

Result<HiddenEntry> read_hidden_entry(std::ostream& out, Terminal& terminal) {
  const std::optional<termios> saved = terminal.get_attributes();
  if (saved) {
    const termios hidden = hidden_mode(*saved);
    terminal.guard_signals(*saved);
    if (terminal.set_attributes(hidden)) {
      terminal.guard_stops(*saved, hidden);
      auto entry = read_bytes(out, terminal, hidden);
      // Stops first: a continue after this point must not hide the terminal again.
      terminal.unguard_stops();
      terminal.set_attributes(*saved);
      terminal.unguard_signals();
      return entry;
    }
    terminal.unguard_signals();
  }
  HiddenEntry entry;
  // A line that is not text is as good as no line: the secret would be stored mangled.
  if (auto line = terminal.read_hidden_line(); line && is_valid_utf8(*line)) {
    entry.text = std::move(*line);
  }
  return entry;
}

Result<std::string> prompt_secret(std::ostream& out, std::istream& in, Terminal& terminal,
                                  std::string_view question, std::string_view hint, bool required) {
  if (!terminal.input_is_terminal()) return prompt_question(out, in, question, "");
  ZEFRA_TRY(write_out(out, hint.empty() ? fmt::format("\u273B {}\n", question)
                                        : fmt::format("\u273B {} ({})\n", question, hint)));
  ZEFRA_TRY(write_marker(out, ""));
  auto entry = read_hidden_entry(out, terminal);
  if (!entry) return std::move(entry).error();
  if (entry->interrupted) return end_interrupted(out);
  ZEFRA_TRY(write_out(out, "\n"));
  std::string secret = trim_unicode_copy(entry->text);
  if (required && secret.empty()) return Error(fmt::format("{} is required", question));
  return secret;
}

}  // namespace zefra
