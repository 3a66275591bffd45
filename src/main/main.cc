#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "main/cli.h"
#include "main/run.h"
#include "output/checked_fd_buf.h"

namespace {

// A standard descriptor that was closed would be handed to the next file or socket opened,
// and output meant for the terminal would land there. Hold each such number with /dev/null
// opened the other way round, so using it still fails as on a closed descriptor.
void hold_closed_standard_descriptors() {
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int held = open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
    if (held >= 0 && held != fd) {
      dup2(held, fd);
      close(held);
    }
  }
}

// `--version` alone is answered without the command line: building it and the parser's throw
// for the flag would cost more than the rest of the process. The text is the parser's own.
zefra::Result<zefra::ExitCode> print_version() {
  std::cout << zefra::version_line() << '\n';
  return zefra::ExitCode{0};
}

}  // namespace

int main(int argc, char** argv) {
  hold_closed_standard_descriptors();
  // Every byte of the result goes through this buffer, which remembers a failed write.
  zefra::CheckedFdBuf stdout_buffer(STDOUT_FILENO, isatty(STDOUT_FILENO) == 1);
  std::streambuf* const previous = std::cout.rdbuf(&stdout_buffer);
  auto result =
      zefra::asks_only_version(argc, argv) ? print_version() : zefra::run(argc, argv);
  std::cout.flush();
  std::cout.rdbuf(previous);

  if (!result.ok()) {
    if (result.error().is_interrupted()) return zefra::kInterruptedStatus;
    std::cerr << "error: " << result.error().full_text() << '\n';
    std::cerr.flush();
    return 1;
  }
  // A result that did not reach its reader is a failure, whatever the command said.
  if (const int code = stdout_buffer.first_error(); code != 0) {
    const zefra::Error lost("failed to write output", zefra::Error(std::strerror(code)));
    std::cerr << "error: " << lost.full_text() << '\n';
    std::cerr.flush();
    return 1;
  }
  return *result;
}
