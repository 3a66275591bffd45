/*
 * Keeps one text in one file of a directory that stays open and locked for the life of the object.
 * The constructor takes the lock, load() clears an unfinished temporary file and reads the saved
 * one, and save() and save_or_throw() share write(), differing only in how they report its error.
 * Files are reached through the directory descriptor, so they stay in the locked directory even if
 * its path is renamed.
 */
#include "state_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {
namespace {

constexpr const char* kFileName = "state.json";
constexpr const char* kTempName = ".state.json.new";

std::string errno_text() { return std::strerror(errno); }

// Writes all of `text`, retrying short writes and interruptions.
bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    // write() may take only part of the text; the next round continues at `done`.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

StateStore::StateStore(const std::string& dir, std::ostream& log)
    : dir_(dir), file_(dir + "/" + kFileName), temp_(dir + "/" + kTempName), log_(log) {
  // An existing directory is fine. Only the last path component is created, so the parent must
  // exist.
  if (::mkdir(dir_.c_str(), 0700) != 0 && errno != EEXIST) {
    throw StateError{"cannot create state directory " + dir_ + ": " + errno_text()};
  }
  dir_fd_ = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd_ < 0) throw StateError{"cannot open state directory " + dir_ + ": " + errno_text()};
  // The lock belongs to the open descriptor, so it ends with the process even after a crash.
  // LOCK_NB makes a second start fail at once instead of waiting.
  if (::flock(dir_fd_, LOCK_EX | LOCK_NB) != 0) {
    // errno is read before close() can change it. The close is done by hand because a constructor
    // that throws gets no destructor call.
    const std::string why = errno == EWOULDBLOCK ? "another simulator is using it" : errno_text();
    ::close(dir_fd_);
    throw StateError{"cannot use state directory " + dir_ + ": " + why};
  }
}

StateStore::~StateStore() {
  if (dir_fd_ >= 0) ::close(dir_fd_);
}

std::optional<std::string> StateStore::load() {
  if (::unlinkat(dir_fd_, kTempName, 0) != 0 && errno != ENOENT) {
    throw StateError{"cannot remove " + temp_ + ": " + errno_text()};
  }
  // O_NOFOLLOW refuses a symbolic link under this name. A missing file is the normal first start.
  const int fd = ::openat(dir_fd_, kFileName, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw StateError{"cannot read " + file_ + ": " + errno_text()};
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    throw StateError{"cannot read " + file_ + ": not a regular file"};
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::string why = errno_text();
      ::close(fd);
      throw StateError{"cannot read " + file_ + ": " + why};
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

std::optional<std::string> StateStore::write(const std::string& text) {
  // The file holds the cloud access key: only this user may read it.
  const int fd =
      ::openat(dir_fd_, kTempName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return "cannot create " + temp_ + ": " + errno_text();
  // The data is flushed before the rename; otherwise a power cut could leave the final name on an
  // incomplete file.
  if (!write_all(fd, text) || ::fsync(fd) != 0) {
    const std::string why = errno_text();
    ::close(fd);
    ::unlinkat(dir_fd_, kTempName, 0);
    return "cannot write " + temp_ + ": " + why;
  }
  // close() can still report a failed write, so it is checked while the old file is in place.
  if (::close(fd) != 0) {
    const std::string why = errno_text();
    ::unlinkat(dir_fd_, kTempName, 0);
    return "cannot write " + temp_ + ": " + why;
  }
  if (::renameat(dir_fd_, kTempName, dir_fd_, kFileName) != 0) {
    const std::string why = errno_text();
    ::unlinkat(dir_fd_, kTempName, 0);
    return "cannot replace " + file_ + ": " + why;
  }
  // Until the directory is flushed the rename itself may not survive a power cut.
  if (::fsync(dir_fd_) != 0) return "cannot flush " + dir_ + ": " + errno_text();
  return std::nullopt;
}

bool StateStore::save(const std::string& text) {
  const auto error = write(text);
  if (error) log_ << "zefra-local-api-sim: cannot save state: " << *error << std::endl;
  return !error;
}

void StateStore::save_or_throw(const std::string& text) {
  if (const auto error = write(text)) throw StateError{*error};
}

}  // namespace sim
