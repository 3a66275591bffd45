#include "wizard/stdin_reader.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace zefra {

FdByteBuf::int_type FdByteBuf::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  for (;;) {
    const ssize_t n = read(fd_, &byte_, 1);
    if (n == 1) {
      setg(&byte_, &byte_, &byte_ + 1);
      return traits_type::to_int_type(byte_);
    }
    if (n == 0) return traits_type::eof();
    if (errno == EINTR) continue;
    // The prompts report errno once the stream has gone bad, so keep it intact.
    const int code = errno;
    std::system_error failure(code, std::generic_category());
    errno = code;
    throw failure;
  }
}

}  // namespace zefra
