// Standard output through a buffer that notices every failed write, so that a result lost to
// a full disk or a closed descriptor is an error instead of silence.
#pragma once

#include <array>
#include <streambuf>

namespace zefra {

class CheckedFdBuf final : public std::streambuf {
 public:
  // `line_buffered`: pass each completed line on at once (for a terminal, as stdio does).
  CheckedFdBuf(int fd, bool line_buffered);
  ~CheckedFdBuf() override;
  CheckedFdBuf(const CheckedFdBuf&) = delete;
  CheckedFdBuf& operator=(const CheckedFdBuf&) = delete;

  // The errno of the first failed write; 0 while every write has gone through. After a
  // failure nothing more is written and every further write fails too.
  int first_error() const { return first_error_; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* data, std::streamsize size) override;
  int sync() override;

 private:
  // Writes out what is buffered; false once anything has failed.
  bool drain();
  // Buffers or writes `data`; false once anything has failed.
  bool put(const char* data, std::size_t size);
  bool write_all(const char* data, std::size_t size);

  int fd_;
  bool line_buffered_;
  int first_error_ = 0;
  std::array<char, 4096> buffer_{};
  std::size_t pending_ = 0;
};

}  // namespace zefra
