// The filesystem seam for the files the program handles on a device as root: a few plain
// operations that a test can record and cut short (a power cut), and the one crash-safe way to
// replace a file. The real one opens every file relative to a directory it opened itself,
// follows no symbolic link (in the last component of a file or of a directory it works in), and
// opens only regular files with one link within a size bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

namespace zefra {

enum class FileType { regular, directory, symlink, fifo, socket, device, other };

struct FileInfo {
  FileType type = FileType::other;
  unsigned mode = 0;  // permission bits (07777)
  std::uint64_t links = 0;
  std::uint64_t size = 0;
};

// "P is a symbolic link, not a regular file", "P has 2 hard links, not 1",
// "P is larger than 1 MiB", ...: a file that must not be opened; nothing for a regular file
// with one link of at most `max_bytes`.
std::optional<Error> unfit_file(const std::filesystem::path& path, const FileInfo& info,
                                std::size_t max_bytes);
// "P is a symbolic link, not a directory", ...; nothing for a directory.
std::optional<Error> unfit_directory(const std::filesystem::path& path, const FileInfo& info);

// An exclusive lock on a file, held until it is destroyed (or moved from).
class FileLock {
 public:
  FileLock() = default;
  explicit FileLock(int fd) : fd_(fd) {}
  FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // What the name is, a symbolic link not followed; nothing when there is no such name or it
  // cannot be looked at.
  virtual std::optional<FileInfo> stat(const std::filesystem::path& path) const = 0;
  // The names in a directory (not "." and ".."); none when it does not exist.
  virtual Result<std::vector<std::string>> list(const std::filesystem::path& dir) const = 0;
  // The whole file.
  virtual Result<std::string> read(const std::filesystem::path& path) const = 0;
  // Creates `path`, which must not exist yet, with exactly `mode` (whatever the umask) and
  // writes `bytes`. Nothing is flushed.
  virtual Result<void> write(const std::filesystem::path& path, std::string_view bytes,
                             unsigned mode) = 0;
  // Overwrites every byte of the file with zeros where it lies, and flushes it: a filesystem
  // that keeps the data of removed files (FAT does) then keeps none of these bytes.
  virtual Result<void> overwrite(const std::filesystem::path& path) = 0;
  // fsync of a file, and of a directory (which makes its renames and removals last).
  virtual Result<void> sync(const std::filesystem::path& path) = 0;
  virtual Result<void> sync_dir(const std::filesystem::path& dir) = 0;
  // Renames a name; whatever `to` named before is replaced, never written through.
  virtual Result<void> rename(const std::filesystem::path& from,
                              const std::filesystem::path& to) = 0;
  // Removes a name (a link is removed, not what it points to). A name that is absent already
  // is fine.
  virtual Result<void> remove(const std::filesystem::path& path) = 0;
  // Creates the directory (its parents too) when absent, then gives it exactly `mode`.
  virtual Result<void> make_dir(const std::filesystem::path& dir, unsigned mode) = 0;
  virtual Result<void> set_mode(const std::filesystem::path& path, unsigned mode) = 0;
  // An exclusive lock on `file` (created 0600 when absent). With `wait`, waits for another
  // holder to let go; without, a lock that is not held() when another holds it.
  virtual Result<FileLock> lock(const std::filesystem::path& file, bool wait) = 0;
};

// The machine's own filesystem. Every file it opens must be a regular file with one link of at
// most `max_file_bytes`; every directory it works in is opened once and must not be a symbolic
// link.
class RealFileSystem final : public FileSystem {
 public:
  explicit RealFileSystem(std::size_t max_file_bytes) : max_file_bytes_(max_file_bytes) {}
  ~RealFileSystem() override;
  RealFileSystem(const RealFileSystem&) = delete;
  RealFileSystem& operator=(const RealFileSystem&) = delete;

  std::optional<FileInfo> stat(const std::filesystem::path& path) const override;
  Result<std::vector<std::string>> list(const std::filesystem::path& dir) const override;
  Result<std::string> read(const std::filesystem::path& path) const override;
  Result<void> write(const std::filesystem::path& path, std::string_view bytes,
                     unsigned mode) override;
  Result<void> overwrite(const std::filesystem::path& path) override;
  Result<void> sync(const std::filesystem::path& path) override;
  Result<void> sync_dir(const std::filesystem::path& dir) override;
  Result<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  Result<void> remove(const std::filesystem::path& path) override;
  Result<void> make_dir(const std::filesystem::path& dir, unsigned mode) override;
  Result<void> set_mode(const std::filesystem::path& path, unsigned mode) override;
  Result<FileLock> lock(const std::filesystem::path& file, bool wait) override;

 private:
  // The directory's descriptor, opened at its first use (O_DIRECTORY | O_NOFOLLOW).
  Result<int> dir_fd(const std::filesystem::path& dir) const;
  // The same, or nothing when stat() finds no such name (`open_errno` gets why it was not
  // opened).
  Result<std::optional<int>> dir_fd_if_there(const std::filesystem::path& dir,
                                             int* open_errno = nullptr) const;
  // The file opened relative to its directory with `flags`, checked before and after opening;
  // `size`, when given, gets its size as the check after opening saw it.
  Result<int> open_file(const std::filesystem::path& path, int flags,
                        std::uint64_t* size = nullptr) const;

  std::size_t max_file_bytes_;
  mutable std::map<std::string, int> dirs_;
};

// The directory a path is in ("." for a bare name).
std::filesystem::path dir_of(const std::filesystem::path& path);

// `path` + ".new.<pid>.<random>": a name of its own for a replacement of `path`, written there
// before it is renamed over.
std::filesystem::path scratch_name_of(const std::filesystem::path& path);
// The name a scratch name was made for ("setup.yaml" for "setup.yaml.new.812.5f2e09c1");
// nothing for any other name.
std::optional<std::string> scratch_base(std::string_view name);

// Replaces `path` so that a power cut leaves either the old or the new bytes, never a mix:
// write a scratch name with `mode`, flush it, rename it over `path`, flush the directory.
Result<void> replace_file(FileSystem& fs, const std::filesystem::path& path, std::string_view bytes,
                          unsigned mode);

// Renames and makes the rename last (flushes the directory of `to`).
Result<void> rename_durably(FileSystem& fs, const std::filesystem::path& from,
                            const std::filesystem::path& to);

}  // namespace zefra
