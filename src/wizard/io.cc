#include "wizard/io.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>

#include "wizard/constants.h"

namespace zefra {

Error last_io_error() {
  const int code = errno != 0 ? errno : EIO;
  return Error(std::strerror(code));
}

Result<void> write_out(std::ostream& out, std::string_view text) {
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

void end_interrupted(std::ostream& out) {
  out << '\n';
  out.flush();
  std::fflush(nullptr);
  std::_Exit(kInterruptedStatus);
}

}  // namespace zefra
