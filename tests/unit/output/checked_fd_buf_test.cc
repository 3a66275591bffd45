/*
 * Checks a stream buffer that writes to a file descriptor. Pipes show when bytes leave the buffer:
 * at a flush when it isn't line buffered, and at a newline when it is. Device files then show that
 * a failed write reaches the ostream as badbit and that its errno stays readable through
 * first_error().
 */
#include "output/checked_fd_buf.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>
#include <string>

namespace zefra {
namespace {

// A pipe whose read end can be drained without blocking.
struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() {
    EXPECT_EQ(pipe(fds), 0);
    // Without this, drain() would hang: the write end stays open in the same object, so an empty
    // pipe gives read() no end of file. Non-blocking, it returns -1 and ends the loop.
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
  }
  ~Pipe() {
    close(fds[0]);
    close(fds[1]);
  }
  std::string drain() const {
    std::string got;
    char buffer[8192];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) {
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }
};

TEST(CheckedFdBuf, HoldsOutputUntilFlushedAndPassesEveryByteOn) {
  Pipe pipe;
  CheckedFdBuf buffer(pipe.fds[1], /*line_buffered=*/false);
  std::ostream out(&buffer);
  const std::string big(10000, 'x');
  out << "one\n" << 'c';
  EXPECT_EQ(pipe.drain(), "");
  out << big << "tail";
  out.flush();
  EXPECT_EQ(pipe.drain(), "one\nc" + big + "tail");
  EXPECT_TRUE(out.good());
  EXPECT_EQ(buffer.first_error(), 0);
}

TEST(CheckedFdBuf, LineBufferedPassesEachCompletedLineAtOnce) {
  Pipe pipe;
  CheckedFdBuf buffer(pipe.fds[1], /*line_buffered=*/true);
  std::ostream out(&buffer);
  out << "> ";
  EXPECT_EQ(pipe.drain(), "");
  out << "answer\npartial";
  EXPECT_EQ(pipe.drain(), "> answer\npartial");
  out << 'z' << '\n';
  EXPECT_EQ(pipe.drain(), "z\n");
}

TEST(CheckedFdBuf, FirstFailureIsKeptAndEndsAllWriting) {
  struct Case {
    const char* name;
    const char* path;
    int flags;
    std::size_t size;  // small ones fail at the flush, big ones at once
    int error;
  };
  const Case cases[] = {
      {"full disk at the flush", "/dev/full", O_WRONLY, 10, ENOSPC},
      {"full disk, larger than the buffer", "/dev/full", O_WRONLY, 100000, ENOSPC},
      {"descriptor not open for writing", "/dev/null", O_RDONLY, 10, EBADF},
  };
  for (const auto& c : cases) {
    const int fd = open(c.path, c.flags);
    ASSERT_GE(fd, 0);
    {
      CheckedFdBuf buffer(fd, false);
      std::ostream out(&buffer);
      out << std::string(c.size, 'd');
      out.flush();
      EXPECT_TRUE(out.bad()) << c.name;
      EXPECT_EQ(buffer.first_error(), c.error) << c.name;
      // clear() resets only the ostream's own flags. The buffer still holds its first error, so
      // the next output must set badbit again and leave that errno in place.
      out.clear();
      out << "more" << std::flush;
      EXPECT_TRUE(out.bad()) << c.name;
      EXPECT_EQ(buffer.first_error(), c.error) << c.name;
    }
    close(fd);
  }
}

}  // namespace
}  // namespace zefra
