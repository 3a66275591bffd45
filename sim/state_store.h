// Where a simulator started with --state-dir keeps the device's state across a restart: one
// file, replaced whole on every write so that a power cut leaves the old or the new one.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "util/filesystem.h"

namespace sim {

// The state cannot be opened, read or understood; the simulator does not start then.
struct StateError {
  std::string message;
};

class StateStore {
 public:
  // Opens DIR, creating it (mode 0700) when missing, and holds it for this process: a second
  // simulator on the same directory would overwrite the first one's state. Failures of later
  // saves are reported on `log`.
  explicit StateStore(const std::string& dir, std::ostream& log);
  ~StateStore();
  StateStore(const StateStore&) = delete;
  StateStore& operator=(const StateStore&) = delete;

  // The saved text, or nothing when nothing has been saved yet. A leftover from a save that
  // was cut short is removed: the file it was to replace still stands.
  std::optional<std::string> load();
  // Replaces the file the one crash-safe way (zefra::replace_file). False (and a line on the
  // log) when any of it fails; the old file then stands.
  bool save(const std::string& text);
  // The same, but a failure is a StateError (used at start, where it must stop the simulator).
  void save_or_throw(const std::string& text);

  const std::string& file() const { return file_; }

 private:
  std::optional<std::string> write(const std::string& text);  // the error, if any

  std::string dir_;
  std::string file_;                // as given, for messages
  std::filesystem::path resolved_;  // the file, its directory's links resolved
  int dir_fd_ = -1;
  std::ostream& log_;
  zefra::RealFileSystem fs_;
};

}  // namespace sim
