#include "output/checked_fd_buf.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zefra {

CheckedFdBuf::CheckedFdBuf(int fd, bool line_buffered) : fd_(fd), line_buffered_(line_buffered) {
  setp(buffer_.data(), buffer_.data() + buffer_.size());
}

CheckedFdBuf::~CheckedFdBuf() { drain(); }

bool CheckedFdBuf::write_all(const char* data, std::size_t size) {
  while (size > 0 && first_error_ == 0) {
    const ssize_t n = write(fd_, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A descriptor someone else made non-blocking: wait until it takes more.
      pollfd ready{fd_, POLLOUT, 0};
      if (poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
    }
    first_error_ = n < 0 ? errno : EIO;
  }
  return first_error_ == 0;
}

bool CheckedFdBuf::drain() {
  const std::size_t pending = static_cast<std::size_t>(pptr() - pbase());
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  if (pending == 0) return first_error_ == 0;
  return write_all(buffer_.data(), pending);
}

CheckedFdBuf::int_type CheckedFdBuf::overflow(int_type c) {
  if (!drain()) return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  if (line_buffered_ && traits_type::to_char_type(c) == '\n' && !drain()) {
    return traits_type::eof();
  }
  return c;
}

std::streamsize CheckedFdBuf::xsputn(const char* data, std::streamsize size) {
  if (first_error_ != 0) return 0;
  const auto count = static_cast<std::size_t>(size);
  const auto room = static_cast<std::size_t>(epptr() - pptr());
  if (count <= room) {
    std::memcpy(pptr(), data, count);
    pbump(static_cast<int>(count));
  } else {
    // Larger than what is left: out with the buffer, then straight through.
    if (!drain() || !write_all(data, count)) return 0;
  }
  if (line_buffered_ && std::memchr(data, '\n', count) != nullptr && !drain()) return 0;
  return size;
}

int CheckedFdBuf::sync() { return drain() ? 0 : -1; }

}  // namespace zefra
