/*
 * Gathers stream output in a fixed buffer and passes it to the descriptor, keeping the errno of
 * the first failure. Characters and strings meet in put, which drains the buffer when it lacks
 * room or a line ends. Once an error is set, later writes and flushes fail without touching the
 * descriptor.
 */
#include "output/checked_fd_buf.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zefra {

// No put area: every character and string comes through overflow and xsputn, so a line end
// is seen however it was written.
CheckedFdBuf::CheckedFdBuf(int fd, bool line_buffered) : fd_(fd), line_buffered_(line_buffered) {}

// A failure here can no longer be read, so flush and check first_error() before destruction.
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
    // A write that returns 0 sets no errno, so EIO stands in.
    first_error_ = n < 0 ? errno : EIO;
  }
  return first_error_ == 0;
}

bool CheckedFdBuf::drain() {
  const std::size_t pending = pending_;
  // Cleared before writing, so bytes of a failed drain are dropped, never sent twice.
  pending_ = 0;
  if (pending == 0) return first_error_ == 0;
  return write_all(buffer_.data(), pending);
}

bool CheckedFdBuf::put(const char* data, std::size_t size) {
  if (first_error_ != 0) return false;
  // With 4000 bytes pending, 96 fit; a 200-byte piece drains first and is then buffered.
  if (size <= buffer_.size() - pending_) {
    std::memcpy(buffer_.data() + pending_, data, size);
    pending_ += size;
  } else if (!drain()) {
    return false;
  } else if (size <= buffer_.size()) {
    std::memcpy(buffer_.data(), data, size);
    pending_ = size;
  } else if (!write_all(data, size)) {
    return false;
  }
  if (line_buffered_ && std::memchr(data, '\n', size) != nullptr) return drain();
  return true;
}

CheckedFdBuf::int_type CheckedFdBuf::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) {
    return first_error_ == 0 ? traits_type::not_eof(c) : traits_type::eof();
  }
  const char ch = traits_type::to_char_type(c);
  return put(&ch, 1) ? c : traits_type::eof();
}

std::streamsize CheckedFdBuf::xsputn(const char* data, std::streamsize size) {
  return put(data, static_cast<std::size_t>(size)) ? size : 0;
}

int CheckedFdBuf::sync() { return drain() ? 0 : -1; }

}  // namespace zefra
