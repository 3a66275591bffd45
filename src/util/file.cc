/*
 * Reads a whole file into a string under a caller's byte limit and reports failures as Error
 * values. The size from fstat allows an early refusal, while the total checked after each chunk
 * covers files that report no size or grow.
 */
#include "util/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace zefra {

Error os_error(int err) {
  return Error(std::generic_category().message(err) + " (os error " + std::to_string(err) + ")");
}

std::string size_bound_text(std::size_t max_bytes) {
  constexpr std::size_t kMiB = 1u << 20;
  // 1048576 gives "1 MiB"; 1572864 is not a whole multiple and gives "1572864 bytes"; 0 gives "0
  // bytes".
  return max_bytes >= kMiB && max_bytes % kMiB == 0 ? std::to_string(max_bytes / kMiB) + " MiB"
                                                    : std::to_string(max_bytes) + " bytes";
}

namespace {

Error too_large(std::size_t max_bytes) {
  return Error("file is larger than " + size_bound_text(max_bytes));
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  std::string text;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    // A regular file says its size: one too large is refused before a byte of it is read.
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
      ::close(fd);
      return too_large(max_bytes);
    }
    text.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      return os_error(err);
    }
    text.append(buf, static_cast<std::size_t>(n));
    // Tested after appending, so text can pass the limit by at most one chunk; exactly max_bytes
    // is accepted.
    if (text.size() > max_bytes) {
      ::close(fd);
      return too_large(max_bytes);
    }
  }
  ::close(fd);
  return text;
}

}  // namespace zefra
