#include "state_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace sim {
namespace {

constexpr const char* kFileName = "state.json";
// Far above any state a device keeps (the draft of a setup file is well under 1 MiB). A larger
// one is not saved, so whatever was saved can be read back.
constexpr std::size_t kMaxStateFileBytes = std::size_t{16} << 20;

std::string errno_text() { return std::strerror(errno); }

}  // namespace

StateStore::StateStore(const std::string& dir, std::ostream& log)
    : dir_(dir), file_(dir + "/" + kFileName), log_(log), fs_(kMaxStateFileBytes) {
  if (::mkdir(dir_.c_str(), 0700) != 0 && errno != EEXIST) {
    throw StateError{"cannot create state directory " + dir_ + ": " + errno_text()};
  }
  dir_fd_ = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd_ < 0) throw StateError{"cannot open state directory " + dir_ + ": " + errno_text()};
  if (::flock(dir_fd_, LOCK_EX | LOCK_NB) != 0) {
    const std::string why = errno == EWOULDBLOCK ? "another simulator is using it" : errno_text();
    ::close(dir_fd_);
    throw StateError{"cannot use state directory " + dir_ + ": " + why};
  }
  // The directory is the operator's choice, links and all (systemd's StateDirectory= is one for
  // a dynamic user); only the files in it are held to the file system seam's rules.
  std::error_code ec;
  const auto dir_path = std::filesystem::canonical(dir_, ec);
  resolved_ = (ec ? std::filesystem::path(dir_) : dir_path) / kFileName;
}

StateStore::~StateStore() {
  if (dir_fd_ >= 0) ::close(dir_fd_);
}

std::optional<std::string> StateStore::load() {
  const std::filesystem::path dir = resolved_.parent_path();
  auto names = fs_.list(dir);
  if (!names) throw StateError{names.error().full_text()};
  // The one listing says both what a cut save left and whether anything was saved.
  bool saved = false;
  for (const auto& name : *names) {
    if (name == kFileName) saved = true;
    if (zefra::scratch_base(name) != kFileName) continue;
    if (auto removed = fs_.remove(dir / name); !removed) {
      throw StateError{removed.error().full_text()};
    }
  }
  if (!saved) return std::nullopt;
  auto text = fs_.read(resolved_);
  if (!text) throw StateError{text.error().full_text()};
  return std::move(text).value();
}

std::optional<std::string> StateStore::write(const std::string& text) {
  // The file holds the cloud access key: only this user may read it.
  auto replaced = zefra::replace_file(fs_, resolved_, text, 0600);
  if (!replaced) return replaced.error().full_text();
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
