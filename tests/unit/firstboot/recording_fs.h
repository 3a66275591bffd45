// The real filesystem under a scratch root, with every change recorded, and a power cut: after
// the k-th change nothing more is changed (each further change fails), and the bytes of files
// written but never flushed are lost, as after a crash of the machine. Reads and the lock pass
// through.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "config/setup_source.h"
#include "util/filesystem.h"

namespace zefra::testing {

class RecordingFileSystem final : public FileSystem {
 public:
  explicit RecordingFileSystem(std::filesystem::path root,
                               std::optional<std::size_t> cut_after = std::nullopt)
      : root_(std::move(root)), cut_after_(cut_after) {
    if (cut_after_ == 0u) cut();
  }

  // "write etc/setup.yaml.new", ... relative to the root, in order.
  const std::vector<std::string>& operations() const { return operations_; }
  bool was_cut() const { return cut_; }

  std::optional<FileInfo> stat(const std::filesystem::path& path) const override {
    return real_.stat(path);
  }
  Result<std::vector<std::string>> list(const std::filesystem::path& dir) const override {
    return real_.list(dir);
  }
  Result<std::string> read(const std::filesystem::path& path) const override {
    return real_.read(path);
  }
  // Not a change to any file that matters: never cut, never recorded.
  Result<FileLock> lock(const std::filesystem::path& file, bool wait) override {
    return real_.lock(file, wait);
  }
  Result<void> write(const std::filesystem::path& path, std::string_view bytes,
                     unsigned mode) override {
    if (cut_) return power_cut();
    auto done = real_.write(path, bytes, mode);
    if (done) unflushed_.insert(inode_of(path));
    return after("write", path, std::move(done));
  }
  // Flushed as it is overwritten.
  Result<void> overwrite(const std::filesystem::path& path) override {
    if (cut_) return power_cut();
    return after("overwrite", path, real_.overwrite(path));
  }
  Result<void> sync(const std::filesystem::path& path) override {
    if (cut_) return power_cut();
    auto done = real_.sync(path);
    if (done) unflushed_.erase(inode_of(path));
    return after("sync", path, std::move(done));
  }
  Result<void> sync_dir(const std::filesystem::path& dir) override {
    if (cut_) return power_cut();
    return after("sync_dir", dir, real_.sync_dir(dir));
  }
  Result<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (cut_) return power_cut();
    auto done = real_.rename(from, to);
    return after("rename", from, std::move(done), " -> " + relative(to));
  }
  Result<void> remove(const std::filesystem::path& path) override {
    if (cut_) return power_cut();
    return after("remove", path, real_.remove(path));
  }
  Result<void> make_dir(const std::filesystem::path& dir, unsigned mode) override {
    if (cut_) return power_cut();
    return after("make_dir", dir, real_.make_dir(dir, mode));
  }
  Result<void> set_mode(const std::filesystem::path& path, unsigned mode) override {
    if (cut_) return power_cut();
    return after("set_mode", path, real_.set_mode(path, mode));
  }

 private:
  static Error power_cut() { return Error("power cut"); }

  static ino_t inode_of(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  }

  // A scratch name shows as NAME.new, whatever its unique part.
  std::string relative(const std::filesystem::path& path) const {
    std::filesystem::path shown = path.lexically_relative(root_);
    if (const auto base = scratch_base(shown.filename().string())) {
      shown.replace_filename(*base + ".new");
    }
    return shown.string();
  }

  Result<void> after(const char* what, const std::filesystem::path& path, Result<void> done,
                     const std::string& more = "") {
    operations_.push_back(std::string(what) + " " + relative(path) + more);
    if (cut_after_ && operations_.size() >= *cut_after_) cut();
    return done;
  }

  // What was written and never flushed is lost; names stay as the last change left them.
  void cut() {
    cut_ = true;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_)) {
      if (!entry.is_regular_file()) continue;
      if (unflushed_.count(inode_of(entry.path())) != 0) {
        std::filesystem::resize_file(entry.path(), 0);
      }
    }
  }

  RealFileSystem real_{kMaxSetupFileBytes};
  std::filesystem::path root_;
  std::optional<std::size_t> cut_after_;
  std::vector<std::string> operations_;
  std::set<ino_t> unflushed_;
  bool cut_ = false;
};

}  // namespace zefra::testing
