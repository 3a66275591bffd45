// The filesystem seam for files the program writes on a device: a few plain operations that a
// test can record and cut short (a power cut), and the one crash-safe way to replace a file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace zefra {

struct FileInfo {
  bool regular = false;
  bool directory = false;
  unsigned mode = 0;  // permission bits (07777)
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Follows symbolic links; nothing when the path does not exist or cannot be looked at.
  virtual std::optional<FileInfo> stat(const std::filesystem::path& path) const = 0;
  // The whole file, refused above `max_bytes` (see util/file.h).
  virtual Result<std::string> read(const std::filesystem::path& path,
                                   std::size_t max_bytes) const = 0;
  // Creates or truncates `path` with exactly `mode` (whatever the umask) and writes `bytes`.
  // Nothing is flushed.
  virtual Result<void> write(const std::filesystem::path& path, std::string_view bytes,
                             unsigned mode) = 0;
  // fsync of a file, and of a directory (which makes its renames and removals last).
  virtual Result<void> sync(const std::filesystem::path& path) = 0;
  virtual Result<void> sync_dir(const std::filesystem::path& dir) = 0;
  virtual Result<void> rename(const std::filesystem::path& from,
                              const std::filesystem::path& to) = 0;
  // A path that is absent already is fine.
  virtual Result<void> remove(const std::filesystem::path& path) = 0;
  // Creates the directory (its parents too) when absent, then gives it exactly `mode`.
  virtual Result<void> make_dir(const std::filesystem::path& dir, unsigned mode) = 0;
  virtual Result<void> set_mode(const std::filesystem::path& path, unsigned mode) = 0;
};

// The machine's own filesystem.
class RealFileSystem final : public FileSystem {
 public:
  std::optional<FileInfo> stat(const std::filesystem::path& path) const override;
  Result<std::string> read(const std::filesystem::path& path, std::size_t max_bytes) const override;
  Result<void> write(const std::filesystem::path& path, std::string_view bytes,
                     unsigned mode) override;
  Result<void> sync(const std::filesystem::path& path) override;
  Result<void> sync_dir(const std::filesystem::path& dir) override;
  Result<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  Result<void> remove(const std::filesystem::path& path) override;
  Result<void> make_dir(const std::filesystem::path& dir, unsigned mode) override;
  Result<void> set_mode(const std::filesystem::path& path, unsigned mode) override;
};

// The directory a path is in ("." for a bare name).
std::filesystem::path dir_of(const std::filesystem::path& path);

// `path` + ".new": where a replacement is written before it is renamed over.
std::filesystem::path new_name_of(const std::filesystem::path& path);

// Replaces `path` so that a power cut leaves either the old or the new bytes, never a mix:
// write `path`.new with `mode`, flush it, rename it over `path`, flush the directory.
Result<void> replace_file(FileSystem& fs, const std::filesystem::path& path, std::string_view bytes,
                          unsigned mode);

// Renames and makes the rename last (flushes the directory of `to`).
Result<void> rename_durably(FileSystem& fs, const std::filesystem::path& from,
                            const std::filesystem::path& to);

}  // namespace zefra
