/*
 * Turns failed stream writes and flushes into Error values, using errno for the text.
 */
#include "wizard/io.h"

#include <cerrno>
#include <cstring>
#include <ostream>

namespace zefra {

Error last_io_error() {
  const int code = errno != 0 ? errno : EIO;
  return Error(std::strerror(code));
}

Result<void> write_out(std::ostream& out, std::string_view text) {
  // Cleared so an older failure's code is not reported; if it stays 0, last_io_error uses EIO.
  errno = 0;
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) return last_io_error();
  return {};
}

Result<void> flush_out(std::ostream& out) {
  errno = 0;
  out.flush();
  if (!out) return last_io_error();
  return {};
}

Error end_interrupted(std::ostream& out) {
  out << '\n';
  out.flush();
  return Error::interrupted();
}

}  // namespace zefra
