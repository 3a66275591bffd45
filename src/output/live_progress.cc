#include "output/live_progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <ostream>

#include "util/env.h"
#include "util/terminal_text.h"

namespace zefra {
namespace {

// Back to the start of the line and clear it.
constexpr std::string_view kClearLine = "\r\x1b[K";
// Clear from the cursor to the end of the line.
constexpr std::string_view kClearToEnd = "\x1b[K";

std::string plain_line(const ProgressFields& f) {
  std::string line = "[";
  line.append(f.state).append("] ").append(f.step).append(" \u2014 ").append(f.detail);
  return line;
}

// m:ss, or h:mm:ss from an hour on.
std::string elapsed_text(std::chrono::steady_clock::duration elapsed) {
  const auto total = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  const long long seconds = total < 0 ? 0 : total;
  const long long h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
  auto two = [](long long v) { return std::string(v < 10 ? "0" : "") + std::to_string(v); };
  if (h > 0) return std::to_string(h) + ":" + two(m) + ":" + two(s);
  return std::to_string(m) + ":" + two(s);
}

// At most `columns` characters (code points) of UTF-8 text.
std::string cut_to(std::string text, std::size_t columns) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (count++ == columns) {
      text.resize(i);
      break;
    }
  }
  return text;
}

}  // namespace

bool is_live_terminal(int fd, const Env& env) {
  if (isatty(fd) != 1) return false;
  return env.get("TERM") != std::optional<std::string>("dumb");
}

TerminalSize terminal_size(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0) return {};
  return {size.ws_col, size.ws_row};
}

std::size_t terminal_columns(int fd) { return terminal_size(fd).columns; }

LiveMode live_mode(int fd, const Env& env) {
  if (!is_live_terminal(fd, env)) return {};
  return {true, terminal_columns(fd)};
}

ProgressFields fields_of(const InstallProgress& progress) {
  return {to_string(progress.state), progress.step, progress.detail};
}

std::string progress_line(const ProgressFields& fields) {
  return escape_for_terminal(plain_line(fields));
}

LiveProgress::LiveProgress(std::ostream& out, bool live, std::size_t columns, Now now)
    : out_(out), live_(live), columns_(columns), now_(std::move(now)), start_(now_()) {}

LiveProgress::LiveProgress(std::ostream& out, LiveMode mode)
    : LiveProgress(out, mode.live, mode.columns) {
  // Only a live line needs to make way; elsewhere lines simply follow one another.
  if (live_ && mode.shared != nullptr && mode.shared->live_ == nullptr) {
    shared_ = mode.shared;
    shared_->live_ = this;
  }
}

LiveProgress::~LiveProgress() {
  finish();
  if (shared_ != nullptr && shared_->live_ == this) shared_->live_ = nullptr;
}

void ErrLines::write_line(std::string_view line) {
  if (live_ != nullptr) {
    live_->write_line(line);
    return;
  }
  try {
    err_ << escape_for_terminal(line) << '\n' << std::flush;
  } catch (const std::exception&) {
    // A lost trace line must never end the command.
  }
}

void LiveProgress::write(const std::string& bytes) {
  try {
    out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out_.flush();
  } catch (const std::exception&) {
    // Losing a progress line must never end the wait.
  }
}

std::string LiveProgress::live_text() const {
  std::string live = elapsed_text(now_() - start_) + " " + shown_;
  // One column spare: a line that fills the width would wrap on some terminals.
  if (columns_ > 1) live = cut_to(std::move(live), columns_ - 1);
  return "\r" + live + std::string(kClearToEnd);
}

void LiveProgress::show(const ProgressFields& fields) {
  const std::string line = progress_line(fields);
  if (!live_) {
    write(line + "\n");
    return;
  }
  std::string bytes;
  // The line that is going away stays on screen, unless it is there already.
  if (!shown_.empty() && line != shown_ && shown_ != permanent_) {
    bytes.append(kClearLine).append(shown_).append("\n");
    permanent_ = shown_;
  }
  shown_ = line;
  bytes.append(live_text());
  write(bytes);
}

void LiveProgress::print(const ProgressFields& fields) {
  const std::string line = progress_line(fields);
  if (!live_) {
    write(line + "\n");
    return;
  }
  std::string bytes;
  if (!shown_.empty()) {
    bytes.append(kClearLine);
    if (shown_ != permanent_ && shown_ != line) bytes.append(shown_).append("\n");
    shown_.clear();
  }
  bytes.append(line).append("\n");
  permanent_ = line;
  write(bytes);
}

void LiveProgress::write_line(std::string_view line) {
  // Escaping text that is escaped already changes nothing, so callers may do it too.
  const std::string text = escape_for_terminal(line) + "\n";
  if (!live_ || shown_.empty()) {
    write(text);
    return;
  }
  write(std::string(kClearLine) + text + live_text());
}

void LiveProgress::finish() {
  if (!live_ || shown_.empty()) return;
  std::string bytes(kClearLine);
  if (shown_ != permanent_) {
    bytes.append(shown_).append("\n");
    permanent_ = shown_;
  }
  shown_.clear();
  write(bytes);
}

}  // namespace zefra
