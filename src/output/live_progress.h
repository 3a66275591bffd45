// How a wait shows its progress lines. On a live terminal: one line redrawn in place with the
// time elapsed, and a permanent line only when the state, step or detail changes (the last
// one stays on screen). Anywhere else: every poll's line, exactly as printed one by one.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

namespace zefra {

class Env;

// A terminal on `fd`, with TERM not "dumb" (TERM unset counts as a terminal that can do it).
bool is_live_terminal(int fd, const Env& env);

// The terminal's width in columns, or 0 when it cannot be told.
std::size_t terminal_columns(int fd);

// One poll's fields, in their wire spelling.
struct ProgressFields {
  std::string_view state;
  std::string_view step;
  std::string_view detail;
};

class LiveProgress {
 public:
  using Now = std::function<std::chrono::steady_clock::time_point()>;

  // `columns` limits the live line so that it never wraps (0: no limit). Elapsed time is
  // counted from construction.
  LiveProgress(std::ostream& out, bool live, std::size_t columns = 0,
               Now now = std::chrono::steady_clock::now);
  // Finishes: the last line stays on screen.
  ~LiveProgress();
  LiveProgress(const LiveProgress&) = delete;
  LiveProgress& operator=(const LiveProgress&) = delete;

  void show(const ProgressFields& fields);
  // Turns the live line into a permanent one; later calls do nothing. Call it before writing
  // anything else to the stream (an error or the outcome), or let the destructor do it.
  void finish();

 private:
  void write(const std::string& bytes);

  std::ostream& out_;
  bool live_;
  std::size_t columns_;
  Now now_;
  std::chrono::steady_clock::time_point start_;
  std::string shown_;  // the live line's "[state] step — detail", empty when none is up
};

}  // namespace zefra
