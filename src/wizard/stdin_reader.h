// The one reader of standard input for a whole wizard run. It takes a single byte from file
// descriptor 0 at a time and never reads ahead, so line answers and the byte-by-byte hidden
// entry share the input without losing anything to a buffer.
#pragma once

#include <streambuf>

namespace zefra {

class FdByteBuf final : public std::streambuf {
 public:
  explicit FdByteBuf(int fd) : fd_(fd) {}

 protected:
  // End of input gives eof; a failed read throws, which the stream turns into badbit.
  int_type underflow() override;

 private:
  int fd_;
  char byte_ = 0;
};

}  // namespace zefra
