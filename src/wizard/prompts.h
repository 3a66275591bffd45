// The four ways the wizard asks something: a free-text question, a numbered choice, a yes/no
// question and a hidden secret. Each writes to `out`, reads from `in`, and returns the I/O
// error of a failed write, flush or read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace zefra {

class Terminal;

// One line from `in`, trimmed of Unicode white space; a line that is not UTF-8 is an input
// error. `end_of_input` is set when nothing at all could be read, which counts as an empty
// answer.
struct Answer {
  std::string text;
  bool end_of_input = false;
};
Result<Answer> read_answer(std::istream& in);

// An empty default means there is none: then an empty answer is asked again, and end of
// input writes "\n" and returns the interruption (Error::interrupted()).
Result<std::string> prompt_question(std::ostream& out, std::istream& in, std::string_view question,
                                    std::string_view default_text);

// The chosen option's number, from 1. Option 1 is the default.
Result<std::size_t> prompt_choice(std::ostream& out, std::istream& in, std::string_view question,
                                  const std::vector<std::string>& options);

Result<bool> prompt_yes_no(std::ostream& out, std::istream& in, std::string_view question,
                           bool default_yes);

// Entered without echo, one "*" per byte; falls back to a visible question when standard
// input is not a terminal. Ctrl+C or Ctrl+D typed as a byte writes "\n" and returns the
// interruption. Empty and required: the error "<question> is required".
Result<std::string> prompt_secret(std::ostream& out, std::istream& in, Terminal& terminal,
                                  std::string_view question, std::string_view hint, bool required);

// An optional "+" and then digits only, fitting in 64 bits.
std::optional<std::uint64_t> parse_unsigned_answer(std::string_view text);

// The hidden part of prompt_secret on its own: no-echo mode, the byte loop, and the
// terminal put back on every way out. Escape sequences (arrow and function keys) are dropped,
// Ctrl+U clears the entry and its stars, and after a stop (Ctrl+Z) and continue the terminal
// is hidden again and the marker and stars are drawn again. `interrupted` means Ctrl+C or Ctrl+D
// was typed; the terminal is already restored then and nothing further has been written.
struct HiddenEntry {
  std::string text;  // untrimmed
  bool interrupted = false;
};
Result<HiddenEntry> read_hidden_entry(std::ostream& out, Terminal& terminal);

}  // namespace zefra
