/*
 * Carries out file operations with POSIX calls and builds crash-safe replacement on top of them.
 * Replacement goes through the FileSystem interface, so it works over any implementation: the new
 * bytes are written beside the target and flushed, then renamed over it, and the directory is
 * flushed last. The first step that fails ends the sequence. Apart from stat, which answers
 * nothing, failures come back as an Error naming the operation and path, with the OS error as its
 * cause.
 */
#include "util/filesystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "util/file.h"

namespace zefra {
namespace {

Error failed(std::string_view what, const std::filesystem::path& path, int err) {
  return Error(std::string(what) + " " + path.string(), os_error(err));
}

Result<void> sync_path(const std::filesystem::path& path, int flags, std::string_view what) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return failed(what, path, errno);
  const int rc = ::fsync(fd);
  // Copied before close can change it; it means something only when rc is nonzero.
  const int err = errno;
  ::close(fd);
  if (rc != 0) return failed(what, path, err);
  return {};
}

}  // namespace

std::optional<FileInfo> RealFileSystem::stat(const std::filesystem::path& path) const {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileInfo{S_ISREG(st.st_mode), S_ISDIR(st.st_mode),
                  static_cast<unsigned>(st.st_mode & 07777)};
}

Result<std::string> RealFileSystem::read(const std::filesystem::path& path,
                                         std::size_t max_bytes) const {
  auto bytes = read_file(path, max_bytes);
  if (!bytes) return Error("failed to read " + path.string(), std::move(bytes).error());
  return bytes;
}

Result<void> RealFileSystem::write(const std::filesystem::path& path, std::string_view bytes,
                                   unsigned mode) {
  // O_NOFOLLOW refuses a symbolic link as the last component, though links in parent directories
  // are still followed. O_TRUNC empties an existing file at once, so a later failure can leave it
  // empty or partial; replace_file writes under a new name for that reason.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                        static_cast<mode_t>(mode));
  if (fd < 0) return failed("failed to write", path, errno);
  // The umask may have taken bits away, and an existing file keeps its old mode.
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
    const int err = errno;
    ::close(fd);
    return failed("failed to write", path, err);
  }
  // write may take fewer bytes than asked. If the first call takes 4 of 10, the next starts at
  // byte 4 and asks for 6. Empty input skips the loop and leaves an empty file.
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return failed("failed to write", path, err);
    }
    done += static_cast<std::size_t>(n);
  }
  // close can report a delayed write error, so its result decides success too.
  if (::close(fd) != 0) return failed("failed to write", path, errno);
  return {};
}

Result<void> RealFileSystem::sync(const std::filesystem::path& path) {
  return sync_path(path, O_RDONLY, "failed to flush");
}

Result<void> RealFileSystem::sync_dir(const std::filesystem::path& dir) {
  return sync_path(dir, O_RDONLY | O_DIRECTORY, "failed to flush");
}

Result<void> RealFileSystem::rename(const std::filesystem::path& from,
                                    const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return Error("failed to rename " + from.string() + " to " + to.string(), os_error(errno));
  }
  return {};
}

Result<void> RealFileSystem::remove(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return failed("failed to remove", path, errno);
  return {};
}

Result<void> RealFileSystem::make_dir(const std::filesystem::path& dir, unsigned mode) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Error("failed to create " + dir.string(), os_error(ec.value()));
  // Only the last directory gets this mode, even if it already existed; parents created on the way
  // keep their default permissions.
  return set_mode(dir, mode);
}

Result<void> RealFileSystem::set_mode(const std::filesystem::path& path, unsigned mode) {
  if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) {
    return failed("failed to set the mode of", path, errno);
  }
  return {};
}

std::filesystem::path dir_of(const std::filesystem::path& path) {
  const std::filesystem::path parent = path.parent_path();
  // A bare name has an empty parent, which open would reject, so "." stands in for it.
  return parent.empty() ? std::filesystem::path(".") : parent;
}

std::filesystem::path new_name_of(const std::filesystem::path& path) {
  std::filesystem::path name = path;
  // Appends without a separator: "a/conf" becomes "a/conf.new", in the same directory, as rename
  // cannot cross filesystems.
  name += ".new";
  return name;
}

Result<void> replace_file(FileSystem& fs, const std::filesystem::path& path, std::string_view bytes,
                          unsigned mode) {
  const std::filesystem::path fresh = new_name_of(path);
  ZEFRA_TRY(fs.write(fresh, bytes, mode));
  // Must come before the rename, or a power cut could leave the final name on bytes that never
  // reached the disk.
  ZEFRA_TRY(fs.sync(fresh));
  return rename_durably(fs, fresh, path);
}

Result<void> rename_durably(FileSystem& fs, const std::filesystem::path& from,
                            const std::filesystem::path& to) {
  ZEFRA_TRY(fs.rename(from, to));
  return fs.sync_dir(dir_of(to));
}

}  // namespace zefra
