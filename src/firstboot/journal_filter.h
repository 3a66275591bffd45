// The journal gets each progress line once: a wait prints one line per poll, and a line equal
// to the one before it is dropped.
#pragma once

#include <ostream>
#include <streambuf>
#include <string>

namespace zefra::firstboot {

class RepeatFilterBuf final : public std::streambuf {
 public:
  explicit RepeatFilterBuf(std::ostream& to) : to_(to) {}
  ~RepeatFilterBuf() override;  // writes an unfinished last line

 protected:
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  std::ostream& to_;
  std::string line_;
  std::string last_;
  bool any_ = false;
};

// An ostream over a RepeatFilterBuf.
class RepeatFilter final : public std::ostream {
 public:
  explicit RepeatFilter(std::ostream& to) : std::ostream(nullptr), buf_(to) { rdbuf(&buf_); }

 private:
  RepeatFilterBuf buf_;
};

}  // namespace zefra::firstboot
