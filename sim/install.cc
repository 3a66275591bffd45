/*
 * Computes install progress from the clock instead of running anything. start() and resume()
 * record a run with its start time, and each later read replays the schedule through advance(),
 * which marks finished steps in the shared checkpoint list. Reads therefore change state, and the
 * accessors for checkpoints, registration and kept state advance first so that they never return a
 * stale view.
 */
#include "install.h"

#include <algorithm>

#include "steps.h"

namespace sim {

Json checkpoint_json(const Checkpoint& checkpoint) {
  return Json{{"name", checkpoint.name},
              {"label", checkpoint.label},
              {"completed", checkpoint.completed},
              {"completed_at_unix",
               checkpoint.completed_at ? Json(*checkpoint.completed_at) : Json(nullptr)}};
}

Json progress_json(std::string_view state, std::string_view step, std::string_view detail,
                   std::uint64_t at) {
  return Json{{"state", state}, {"step", step}, {"detail", detail}, {"updated_at_unix", at}};
}

std::uint64_t to_unix(std::int64_t ms) {
  // Negative readings are clamped, since the cast would turn them into huge values.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms / 1000);
}

InstallModel::InstallModel(InstallSettings settings, Clock now_ms)
    : settings_(std::move(settings)), now_ms_(std::move(now_ms)) {
  reset();
}

void InstallModel::reset() {
  idle_since_ms_ = now_ms_();
  checkpoints_.clear();
  run_.reset();
  trouble_spent_ = false;
  registration_.reset();
}

// Step k of the run is running during the k-th interval of step_ms; when its interval ends
// it fails, blocks or is completed at that moment.
Json InstallModel::advance(std::int64_t now) {
  // Without a run the answer is idle, even if checkpoints are present after stop() or restore().
  if (!run_) return progress_json("idle", "", "Waiting for setup", to_unix(idle_since_ms_));
  const Run& run = *run_;
  const std::int64_t step_ms = settings_.step_ms;
  const std::int64_t elapsed = now - run.started_ms;
  for (std::size_t k = run.from; k < checkpoints_.size(); ++k) {
    Checkpoint& checkpoint = checkpoints_[k];
    // Positions count from the run's first step, not from the list's. With step_ms 2000, `from` 2
    // and 4500 ms elapsed, steps 2 and 3 have ended and step 4 is running since 4000 ms.
    const auto position = static_cast<std::int64_t>(k - run.from);
    const std::int64_t begins = position * step_ms;
    const std::int64_t ends = begins + step_ms;
    // The end is exclusive, so with step_ms 0 no step is ever seen running and one read walks to
    // the end state.
    if (elapsed < ends) {
      return progress_json("running", checkpoint.name, checkpoint.label + "…",
                           to_unix(run.started_ms + begins));
    }
    // Tested before the step is marked, so a failed or blocked step stays incomplete and later
    // steps are never reached. Further reads return the same answer until another run replaces
    // this one.
    if (run.fail_at && *run.fail_at == checkpoint.name) {
      return progress_json("failed", checkpoint.name,
                           checkpoint.label + " failed: simulated failure",
                           to_unix(run.started_ms + ends));
    }
    if (run.block_at && *run.block_at == checkpoint.name) {
      return progress_json("blocked", checkpoint.name,
                           checkpoint.label + " is blocked: simulated block; resume when ready",
                           to_unix(run.started_ms + ends));
    }
    if (!checkpoint.completed) {
      checkpoint.completed = true;
      // Uses the scheduled end, not the time of the read, so a late or rare poll records the same
      // times as a frequent one.
      checkpoint.completed_at = to_unix(run.started_ms + ends);
      if (checkpoint.name == kRegisterCloudStep) registration_ = Registration{run.device_name};
    }
  }
  const auto steps = static_cast<std::int64_t>(checkpoints_.size() - run.from);
  return progress_json("completed", "done", "Setup complete",
                       to_unix(run.started_ms + steps * step_ms));
}

Json InstallModel::progress() { return advance(now_ms_()); }

const std::vector<Checkpoint>& InstallModel::checkpoints() {
  // Brings the list up to date first; the returned reference is to the live member, which later
  // calls can change.
  advance(now_ms_());
  return checkpoints_;
}

std::optional<InstallModel::Registration> InstallModel::registration() {
  advance(now_ms_());
  return registration_;
}

std::optional<std::size_t> InstallModel::find_checkpoint(std::string_view name) const {
  const auto it = std::find_if(checkpoints_.begin(), checkpoints_.end(),
                               [&](const Checkpoint& c) { return c.name == name; });
  if (it == checkpoints_.end()) return std::nullopt;
  return static_cast<std::size_t>(it - checkpoints_.begin());
}

Json InstallModel::begin(Run run) {
  run.started_ms = now_ms_();
  // The first run uses up the configured failure and block, whether or not it reaches them, so a
  // later start or resume can succeed.
  if (!trouble_spent_) {
    run.fail_at = settings_.fail_at;
    run.block_at = settings_.block_at;
    trouble_spent_ = true;
  }
  run_ = run;
  // Resuming past the last checkpoint has no first step to name, so the queued answer carries an
  // empty one.
  const std::string_view first =
      run.from < checkpoints_.size() ? std::string_view(checkpoints_[run.from].name) : "";
  return progress_json("queued", first, "Installation queued", to_unix(run.started_ms));
}

Json InstallModel::start(bool with_cloud, std::optional<std::string> device_name) {
  checkpoints_.clear();
  for (const auto& step : kInstallSteps) {
    if (step.name == kRegisterCloudStep && !with_cloud) continue;
    checkpoints_.push_back(
        Checkpoint{std::string(step.name), std::string(step.label), false, std::nullopt});
  }
  // A fresh start forgets the earlier registration, whereas resume() keeps it.
  registration_.reset();
  Run run;
  run.device_name = std::move(device_name);
  return begin(std::move(run));
}

Json InstallModel::resume(std::size_t from, std::optional<std::string> device_name) {
  // Clearing the marks lets advance() stamp these steps again with the new run's times.
  for (std::size_t k = from; k < checkpoints_.size(); ++k) {
    checkpoints_[k].completed = false;
    checkpoints_[k].completed_at.reset();
  }
  Run run;
  run.from = from;
  run.device_name = std::move(device_name);
  return begin(std::move(run));
}

InstallModel::Kept InstallModel::kept() {
  // Steps that ended since the last read must be marked before the copy is taken.
  advance(now_ms_());
  return Kept{checkpoints_, trouble_spent_, registration_};
}

void InstallModel::restore(Kept kept) {
  idle_since_ms_ = now_ms_();
  run_.reset();
  checkpoints_ = std::move(kept.checkpoints);
  trouble_spent_ = kept.trouble_spent;
  registration_ = std::move(kept.registration);
}

void InstallModel::set_checkpoints(std::vector<Checkpoint> checkpoints) {
  // An existing run is left alone and would walk the new list from its old start index.
  checkpoints_ = std::move(checkpoints);
}

}  // namespace sim
