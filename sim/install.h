// The simulated installation: the checkpoint list and the run that walks it. Progress follows
// the injected clock with no background work, so a test can move time by hand.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"

namespace sim {

// Milliseconds since the Unix epoch.
using Clock = std::function<std::int64_t()>;

struct Checkpoint {
  std::string name;
  std::string label;
  bool completed = false;
  std::optional<std::uint64_t> completed_at;
};

Json checkpoint_json(const Checkpoint& checkpoint);

// {"state","step","detail","updated_at_unix"}.
Json progress_json(std::string_view state, std::string_view step, std::string_view detail,
                   std::uint64_t at);

// Whole seconds of a clock reading (0 before the epoch).
std::uint64_t to_unix(std::int64_t ms);

// What the simulator is started with that shapes an install.
struct InstallSettings {
  std::int64_t step_ms = 2000;
  std::optional<std::string> fail_at;   // the first run fails when this step ends
  std::optional<std::string> block_at;  // the first run blocks when this step ends
};

class InstallModel {
 public:
  InstallModel(InstallSettings settings, Clock now_ms);

  // Back to the state right after start-up: idle since now, no checkpoints, trouble armed.
  void reset();

  // The progress now; steps whose interval has ended are marked completed on the way.
  Json progress();
  const std::vector<Checkpoint>& checkpoints();
  // After a run passed register_cloud: the device name it registered with (if any).
  struct Registration {
    std::optional<std::string> device_name;
  };
  std::optional<Registration> registration();

  std::optional<std::size_t> find_checkpoint(std::string_view name) const;

  // A fresh run over the install steps (register_cloud only `with_cloud`); answers the queued
  // progress. Only the first run since start-up or reset carries --fail-at / --block-at.
  Json start(bool with_cloud, std::optional<std::string> device_name);
  // Runs again from checkpoint `from`, keeping the ones before it as they are.
  Json resume(std::size_t from, std::optional<std::string> device_name);

  // Manual control: stop the run where it stands (checkpoints keep what they reached), or
  // replace the checkpoint list. Neither starts anything.
  bool has_run() const { return run_.has_value(); }
  void stop() { run_.reset(); }
  void set_checkpoints(std::vector<Checkpoint> checkpoints);

  // What a restart of the service keeps. The run does not survive one: the service reports
  // where it stood (SetupService), and a resume starts a new run.
  struct Kept {
    std::vector<Checkpoint> checkpoints;
    bool trouble_spent = false;
    std::optional<Registration> registration;
  };
  Kept kept();
  // A kept state, with no run and idle since now.
  void restore(Kept kept);

 private:
  struct Run {
    std::size_t from = 0;
    std::int64_t started_ms = 0;
    std::optional<std::string> fail_at;
    std::optional<std::string> block_at;
    std::optional<std::string> device_name;
  };

  Json advance(std::int64_t now);
  Json begin(Run run);

  InstallSettings settings_;
  Clock now_ms_;
  std::int64_t idle_since_ms_ = 0;
  std::vector<Checkpoint> checkpoints_;
  std::optional<Run> run_;
  bool trouble_spent_ = false;
  std::optional<Registration> registration_;
};

}  // namespace sim
