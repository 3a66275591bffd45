/*
 * Carries out file operations relative to directory descriptors, so that checks and work apply to
 * the same opened object. dir_fd_if_there opens a directory at its first use and keeps it in
 * dirs_, which owns it; open_file then checks a name, opens it and checks the descriptor again,
 * and its caller must close the result. The free functions at the end use only the FileSystem
 * interface: replace_file chains write, sync, rename and sync_dir, an order it depends on to
 * survive a power cut.
 */
#include "util/filesystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>

#include "util/file.h"

namespace zefra {
namespace {

namespace fs = std::filesystem;

Error failed(std::string_view what, const fs::path& path, int err) {
  return Error(std::string(what) + " " + path.string(), os_error(err));
}

FileInfo info_of(const struct stat& st) {
  FileType type = FileType::other;
  if (S_ISREG(st.st_mode)) type = FileType::regular;
  if (S_ISDIR(st.st_mode)) type = FileType::directory;
  if (S_ISLNK(st.st_mode)) type = FileType::symlink;
  if (S_ISFIFO(st.st_mode)) type = FileType::fifo;
  if (S_ISSOCK(st.st_mode)) type = FileType::socket;
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) type = FileType::device;
  return FileInfo{type, static_cast<unsigned>(st.st_mode & 07777),
                  static_cast<std::uint64_t>(st.st_nlink), static_cast<std::uint64_t>(st.st_size)};
}

const char* kind_of(FileType type) {
  switch (type) {
    case FileType::regular:
      return "a regular file";
    case FileType::directory:
      return "a directory";
    case FileType::symlink:
      return "a symbolic link";
    case FileType::fifo:
      return "a FIFO";
    case FileType::socket:
      return "a socket";
    case FileType::device:
      return "a device";
    case FileType::other:
      break;
  }
  return "something else";
}

// The key a directory's descriptor is kept under: "a/b/" and "a/./b" are "a/b".
std::string dir_key(const fs::path& dir) {
  // A trailing slash would make the open follow a symbolic link despite O_NOFOLLOW, so the key has
  // none. The size test below keeps the root "/", and an empty path becomes ".".
  std::string key = dir.lexically_normal().string();
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key.empty() ? "." : key;
}

void close_keeping_errno(int fd) {
  const int err = errno;
  ::close(fd);
  errno = err;
}

Result<void> write_all(int fd, std::string_view bytes, const fs::path& path,
                       std::string_view what) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(what, path, errno);
    }
    // write may take fewer bytes than offered: when 4 of 10 are taken, the next call offers the 6
    // from offset 4.
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

// The type is tested first, so a FileInfo holding only the type symlink still yields an error;
// open_file and lock dereference the result on that ground. A size equal to max_bytes passes.
std::optional<Error> unfit_file(const fs::path& path, const FileInfo& info, std::size_t max_bytes) {
  if (info.type != FileType::regular) {
    return Error(path.string() + " is " + kind_of(info.type) + ", not a regular file");
  }
  // With more than one link the same bytes can be changed under another name; 0 is what fstat
  // shows when the name was removed after opening.
  if (info.links != 1) {
    return Error(path.string() + " has " + std::to_string(info.links) + " hard links, not 1");
  }
  if (info.size > max_bytes) {
    return Error(path.string() + " is larger than " + size_bound_text(max_bytes));
  }
  return std::nullopt;
}

std::optional<Error> unfit_directory(const fs::path& path, const FileInfo& info) {
  if (info.type == FileType::directory) return std::nullopt;
  return Error(path.string() + " is " + kind_of(info.type) + ", not a directory");
}

// Closing the old descriptor releases its lock before the other's is taken over; the self test
// keeps a self-move from dropping the lock.
FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

// Directory descriptors are closed only here, so a method that gets one from dir_fd must leave it
// open.
RealFileSystem::~RealFileSystem() {
  for (const auto& [key, fd] : dirs_) ::close(fd);
}

// Gives a descriptor, nothing for a name lstat cannot find, or an error for one that is there but
// cannot be opened. Failures are not remembered, so a directory created later is found by the next
// call; make_dir counts on that.
Result<std::optional<int>> RealFileSystem::dir_fd_if_there(const fs::path& dir,
                                                           int* open_errno) const {
  const std::string key = dir_key(dir);
  if (const auto found = dirs_.find(key); found != dirs_.end()) {
    return std::optional<int>(found->second);
  }
  const int fd = ::open(key.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    // Looked at only when it could not be opened: absent, or not a directory.
    struct stat st {};
    if (::lstat(key.c_str(), &st) != 0) {
      if (open_errno != nullptr) *open_errno = err;
      return std::optional<int>();
    }
    // Either code can mean a link or a file at this name, and unfit_directory says which. If lstat
    // shows a directory after all, the general error below is used.
    if (err == ELOOP || err == ENOTDIR) {
      if (auto unfit = unfit_directory(key, info_of(st))) return *std::move(unfit);
    }
    return failed("failed to open", key, err);
  }
  dirs_.emplace(key, fd);
  return std::optional<int>(fd);
}

Result<int> RealFileSystem::dir_fd(const fs::path& dir) const {
  int err = 0;
  ZEFRA_TRY_ASSIGN(const std::optional<int> fd, dir_fd_if_there(dir, &err));
  if (!fd) return failed("failed to open", dir_key(dir), err);
  return *fd;
}

Result<int> RealFileSystem::open_file(const fs::path& path, int flags, std::uint64_t* size) const {
  ZEFRA_TRY_ASSIGN(const int dir, dir_fd(dir_of(path)));
  const std::string name = path.filename().string();
  // Looked at before it is opened, so that no FIFO or device is ever opened; and again after,
  // in case the name was changed in between.
  struct stat before {};
  if (::fstatat(dir, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) {
    return failed("failed to open", path, errno);
  }
  if (auto unfit = unfit_file(path, info_of(before), max_file_bytes_)) return *std::move(unfit);
  // If a FIFO takes the name after the first check, O_NONBLOCK keeps the open from waiting for its
  // other end, and the check on the descriptor then refuses it. A link put there fails with ELOOP.
  const int fd = ::openat(dir, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) return *unfit_file(path, FileInfo{FileType::symlink}, max_file_bytes_);
    return failed("failed to open", path, errno);
  }
  struct stat after {};
  if (::fstat(fd, &after) != 0) {
    close_keeping_errno(fd);
    return failed("failed to open", path, errno);
  }
  std::optional<Error> unfit = unfit_file(path, info_of(after), max_file_bytes_);
  // Another regular file would pass unfit_file too; device and inode number together tell whether
  // this is the file looked at before.
  if (!unfit && (after.st_dev != before.st_dev || after.st_ino != before.st_ino)) {
    unfit = Error(path.string() + " was replaced while it was opened");
  }
  if (unfit) {
    ::close(fd);
    return *std::move(unfit);
  }
  if (size != nullptr) *size = static_cast<std::uint64_t>(after.st_size);
  return fd;
}

std::optional<FileInfo> RealFileSystem::stat(const fs::path& path) const {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return info_of(st);
}

Result<std::vector<std::string>> RealFileSystem::list(const fs::path& dir) const {
  std::vector<std::string> names;
  ZEFRA_TRY_ASSIGN(const std::optional<int> there, dir_fd_if_there(dir));
  if (!there) return names;
  const int fd = *there;
  // A descriptor of its own for the stream, which closes it; the offset is shared, so rewind.
  const int copy = ::dup(fd);
  if (copy < 0) return failed("failed to list", dir, errno);
  // On success the stream owns copy; on failure it must be closed here. Without the rewind below,
  // a second listing of the same directory would start where the first stopped and find no names.
  DIR* stream = ::fdopendir(copy);
  if (stream == nullptr) {
    close_keeping_errno(copy);
    return failed("failed to list", dir, errno);
  }
  ::rewinddir(stream);
  // readdir returns null both at the end and on an error, and only errno tells them apart, so it
  // is cleared first.
  errno = 0;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int err = errno;
  ::closedir(stream);
  if (err != 0) return failed("failed to list", dir, err);
  return names;
}

Result<std::string> RealFileSystem::read(const fs::path& path) const {
  ZEFRA_TRY_ASSIGN(const int fd, open_file(path, O_RDONLY));
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      close_keeping_errno(fd);
      return failed("failed to read", path, errno);
    }
    text.append(buf, static_cast<std::size_t>(n));
    // It may grow while it is read.
    if (text.size() > max_file_bytes_) {
      ::close(fd);
      return Error(path.string() + " is larger than " + size_bound_text(max_file_bytes_));
    }
  }
  ::close(fd);
  return text;
}

// O_EXCL makes an existing name, even a link, an error. The mode is set before the first byte goes
// in. After a later failure the new file stays, perhaps partly written; replace_file removes it.
Result<void> RealFileSystem::write(const fs::path& path, std::string_view bytes, unsigned mode) {
  ZEFRA_TRY_ASSIGN(const int dir, dir_fd(dir_of(path)));
  const int fd = ::openat(dir, path.filename().c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                          static_cast<mode_t>(mode));
  if (fd < 0) return failed("failed to write", path, errno);
  // The umask may have taken bits away.
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
    close_keeping_errno(fd);
    return failed("failed to write", path, errno);
  }
  if (auto written = write_all(fd, bytes, path, "failed to write"); !written) {
    ::close(fd);
    return written;
  }
  // Some filesystems report a failed write only at close, so its result counts.
  if (::close(fd) != 0) return failed("failed to write", path, errno);
  return {};
}

Result<void> RealFileSystem::overwrite(const fs::path& path) {
  std::uint64_t length = 0;
  // No O_TRUNC: truncating would free the old blocks instead of writing over them.
  ZEFRA_TRY_ASSIGN(const int fd, open_file(path, O_WRONLY, &length));
  const std::string zeros(65536, '\0');
  for (std::uint64_t at = 0; at < length;) {
    // The last piece is cut so that the file does not grow: 70000 bytes take 65536 zeros at offset
    // 0, then 4464 at 65536. An empty file skips the loop.
    const auto size =
        static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), length - at));
    const ssize_t n = ::pwrite(fd, zeros.data(), size, static_cast<off_t>(at));
    if (n < 0) {
      if (errno == EINTR) continue;
      close_keeping_errno(fd);
      return failed("failed to overwrite", path, errno);
    }
    at += static_cast<std::uint64_t>(n);
  }
  if (::fsync(fd) != 0) {
    close_keeping_errno(fd);
    return failed("failed to overwrite", path, errno);
  }
  if (::close(fd) != 0) return failed("failed to overwrite", path, errno);
  return {};
}

Result<void> RealFileSystem::sync(const fs::path& path) {
  ZEFRA_TRY_ASSIGN(const int fd, open_file(path, O_RDONLY));
  const int rc = ::fsync(fd);
  close_keeping_errno(fd);
  if (rc != 0) return failed("failed to flush", path, errno);
  return {};
}

Result<void> RealFileSystem::sync_dir(const fs::path& dir) {
  ZEFRA_TRY_ASSIGN(const int fd, dir_fd(dir));
  if (::fsync(fd) != 0) return failed("failed to flush", dir, errno);
  return {};
}

Result<void> RealFileSystem::rename(const fs::path& from, const fs::path& to) {
  ZEFRA_TRY_ASSIGN(const int from_dir, dir_fd(dir_of(from)));
  ZEFRA_TRY_ASSIGN(const int to_dir, dir_fd(dir_of(to)));
  // Both names must lie on one filesystem, or renameat fails with EXDEV. Nothing is flushed here,
  // so a power cut may still undo the rename.
  if (::renameat(from_dir, from.filename().c_str(), to_dir, to.filename().c_str()) != 0) {
    return Error("failed to rename " + from.string() + " to " + to.string(), os_error(errno));
  }
  return {};
}

Result<void> RealFileSystem::remove(const fs::path& path) {
  ZEFRA_TRY_ASSIGN(const std::optional<int> dir, dir_fd_if_there(dir_of(path)));
  if (!dir) return {};
  // An absent name counts as removed, so replace_file can clean up even when its scratch file was
  // never created. With flags 0 a directory is an error.
  if (::unlinkat(*dir, path.filename().c_str(), 0) != 0 && errno != ENOENT) {
    return failed("failed to remove", path, errno);
  }
  return {};
}

Result<void> RealFileSystem::make_dir(const fs::path& dir, unsigned mode) {
  // Asked first, so that a symbolic link in this place is refused before anything is created.
  ZEFRA_TRY_ASSIGN(const std::optional<int> there, dir_fd_if_there(dir));
  if (!there) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return Error("failed to create " + dir.string(), os_error(ec.value()));
  }
  int fd = -1;
  if (there) {
    fd = *there;
  } else {
    ZEFRA_TRY_ASSIGN(fd, dir_fd(dir));
  }
  // Under umask 022 a new directory usually comes out as 0755; when 0700 is wanted, the bits
  // differ and fchmod sets them. Parents created on the way keep their default mode.
  struct stat st {};
  if (::fstat(fd, &st) != 0) return failed("failed to set the mode of", dir, errno);
  // A directory made for us already (systemd's StateDirectory=) is left as it is when right.
  if ((st.st_mode & 07777) != mode && ::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
    return failed("failed to set the mode of", dir, errno);
  }
  return {};
}

Result<void> RealFileSystem::set_mode(const fs::path& path, unsigned mode) {
  ZEFRA_TRY_ASSIGN(const int fd, open_file(path, O_RDONLY));
  const int rc = ::fchmod(fd, static_cast<mode_t>(mode));
  close_keeping_errno(fd);
  if (rc != 0) return failed("failed to set the mode of", path, errno);
  return {};
}

Result<FileLock> RealFileSystem::lock(const fs::path& file, bool wait) {
  ZEFRA_TRY_ASSIGN(const int dir, dir_fd(dir_of(file)));
  const std::string name = file.filename().string();
  struct stat before {};
  if (::fstatat(dir, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) == 0) {
    if (auto unfit = unfit_file(file, info_of(before), max_file_bytes_)) return *std::move(unfit);
  }
  const int fd =
      ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == ELOOP) return *unfit_file(file, FileInfo{FileType::symlink}, max_file_bytes_);
    return failed("failed to open", file, errno);
  }
  // From here held owns fd, so the error returns below close it.
  FileLock held(fd);
  struct stat after {};
  if (::fstat(fd, &after) != 0) return failed("failed to open", file, errno);
  if (auto unfit = unfit_file(file, info_of(after), max_file_bytes_)) return *std::move(unfit);
  // The lock belongs to this opening of the file, not to the process, so a second lock() in the
  // same process also waits or is turned away.
  while (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
    if (errno == EINTR) continue;
    // Not an error: the caller gets a lock whose held() is false and must test it.
    if (errno == EWOULDBLOCK && !wait) return FileLock();
    return failed("failed to lock", file, errno);
  }
  return held;
}

fs::path dir_of(const fs::path& path) {
  const fs::path parent = path.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

// Stays in the directory of `path`, since a rename cannot cross filesystems. If two names ever
// coincide, the second write fails on the existing file instead of overwriting it.
fs::path scratch_name_of(const fs::path& path) {
  static thread_local std::mt19937 random{std::random_device{}()};
  char suffix[16];
  // Zero padding keeps the suffix at eight digits (10 gives "0000000a"), the length scratch_base
  // requires.
  std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
  fs::path name = path;
  name += ".new." + std::to_string(::getpid()) + "." + suffix;
  return name;
}

// Works from the right, because the name in front may hold dots of its own.
// "setup.yaml.new.812.5f2e09c1" splits into "5f2e09c1", "812" and "setup.yaml.new"; dropping
// ".new" leaves "setup.yaml".
std::optional<std::string> scratch_base(std::string_view name) {
  const auto all = [](std::string_view text, auto pred) {
    if (text.empty()) return false;
    for (const char c : text) {
      if (!pred(static_cast<unsigned char>(c))) return false;
    }
    return true;
  };
  const std::size_t random_dot = name.rfind('.');
  if (random_dot == std::string_view::npos) return std::nullopt;
  const std::string_view random = name.substr(random_dot + 1);
  if (random.size() != 8 || !all(random, [](unsigned char c) { return std::isxdigit(c) != 0; })) {
    return std::nullopt;
  }
  const std::string_view rest = name.substr(0, random_dot);
  const std::size_t pid_dot = rest.rfind('.');
  if (pid_dot == std::string_view::npos) return std::nullopt;
  if (!all(rest.substr(pid_dot + 1), [](unsigned char c) { return std::isdigit(c) != 0; })) {
    return std::nullopt;
  }
  const std::string_view base = rest.substr(0, pid_dot);
  constexpr std::string_view kMark = ".new";
  // ".new.812.5f2e09c1" has no name in front of the mark and gives nothing.
  if (base.size() <= kMark.size() || !base.ends_with(kMark)) return std::nullopt;
  return std::string(base.substr(0, base.size() - kMark.size()));
}

Result<void> replace_file(FileSystem& fs, const fs::path& path, std::string_view bytes,
                          unsigned mode) {
  const fs::path fresh = scratch_name_of(path);
  // One lambda holds the three steps so that a failure in any of them reaches the same cleanup.
  // The flush must come before the rename, or a power cut could leave `path` naming a file whose
  // bytes never reached the disk.
  auto written = [&]() -> Result<void> {
    ZEFRA_TRY(fs.write(fresh, bytes, mode));
    ZEFRA_TRY(fs.sync(fresh));
    return fs.rename(fresh, path);
  }();
  if (!written) {
    // Whatever was written under the scratch name goes; a power cut leaves it to the next run.
    (void)fs.remove(fresh);
    return written;
  }
  // An error here comes after the rename: `path` already has the new bytes, but they may not last.
  return fs.sync_dir(dir_of(path));
}

Result<void> rename_durably(FileSystem& fs, const fs::path& from, const fs::path& to) {
  // If the flush after this fails, the caller gets an error although the name has already changed.
  ZEFRA_TRY(fs.rename(from, to));
  return fs.sync_dir(dir_of(to));
}

}  // namespace zefra
