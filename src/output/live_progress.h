// How a wait shows its progress lines. On a live terminal: one line redrawn in place with the
// time elapsed, and a permanent line only when the state, step or detail changes (the last
// one stays on screen). Anywhere else: every poll's line, exactly as printed one by one.
// Either way the fields come from the service and are shown through escape_for_terminal, so
// a line is always one line and nothing in it can drive the terminal.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "model/records.h"

namespace zefra {

class Env;

// A terminal on `fd`, with TERM not "dumb" (TERM unset counts as a terminal that can do it).
bool is_live_terminal(int fd, const Env& env);

struct TerminalSize {
  std::size_t columns = 0;
  std::size_t rows = 0;
};
// The terminal's width in columns and height in rows, both 0 when they cannot be told.
TerminalSize terminal_size(int fd);
// Its width alone.
std::size_t terminal_columns(int fd);

class LiveProgress;

// Lines that share the error stream with the progress lines of a wait (the request trace).
// While a LiveProgress draws a live line on the stream, a line goes through it, so the live
// line is taken away and drawn again below; otherwise it goes straight to the stream.
class ErrLines {
 public:
  explicit ErrLines(std::ostream& err) : err_(err) {}
  ErrLines(const ErrLines&) = delete;
  ErrLines& operator=(const ErrLines&) = delete;

  // `line` has no line end; it is escaped for the terminal. Write failures are ignored.
  void write_line(std::string_view line);

 private:
  friend class LiveProgress;
  std::ostream& err_;
  LiveProgress* live_ = nullptr;  // the wait drawing on err_ now, if any
};

// Whether the lines written to a stream are drawn live, and how wide its terminal is.
struct LiveMode {
  bool live = false;
  std::size_t columns = 0;  // 0: not known
  // Where other lines for the same stream come from, so a live line can make way for them.
  ErrLines* shared = nullptr;
};
LiveMode live_mode(int fd, const Env& env);

// One poll's fields, in their wire spelling.
struct ProgressFields {
  std::string_view state;
  std::string_view step;
  std::string_view detail;
};

// "[state] step — detail", fields escaped for the terminal, no line end.
std::string progress_line(const ProgressFields& fields);

// The fields of a polled progress, as every progress line shows them.
ProgressFields fields_of(const InstallProgress& progress);

class LiveProgress {
 public:
  using Now = std::function<std::chrono::steady_clock::time_point()>;

  // `columns` limits the live line so that it never wraps (0: no limit). Elapsed time is
  // counted from construction.
  LiveProgress(std::ostream& out, bool live, std::size_t columns = 0,
               Now now = std::chrono::steady_clock::now);
  // While it draws live, the lines of `mode.shared` go through it.
  LiveProgress(std::ostream& out, LiveMode mode);
  // Finishes: the last line stays on screen.
  ~LiveProgress();
  LiveProgress(const LiveProgress&) = delete;
  LiveProgress& operator=(const LiveProgress&) = delete;

  // One poll.
  void show(const ProgressFields& fields);
  // A progress line that stays where it is printed, whatever follows (the state found before
  // a wait begins, with other output after it). On a terminal, polls that repeat it right
  // after are shown live but never printed again.
  void print(const ProgressFields& fields);
  // A permanent line of other text (a warning) while a wait is shown: on a terminal the live
  // line is taken away first and drawn again below it. `line` has no line end.
  void write_line(std::string_view line);
  // Turns the live line into a permanent one; later calls do nothing. Call it before writing
  // anything else to the stream (an error or the outcome), or let the destructor do it.
  void finish();

 private:
  void write(const std::string& bytes);
  std::string live_text() const;

  std::ostream& out_;
  bool live_;
  std::size_t columns_;
  Now now_;
  std::chrono::steady_clock::time_point start_;
  std::string shown_;      // the live line's "[state] step — detail", empty when none is up
  std::string permanent_;  // the last progress line printed for good
  ErrLines* shared_ = nullptr;
};

}  // namespace zefra
