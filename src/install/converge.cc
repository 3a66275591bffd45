/*
 * Maps the install state a device reports to one of four actions. The choice itself, in decide,
 * depends on its arguments alone, while the functions around it do the reading: assess fetches the
 * status and passes its install state to decide_for, which fetches the checkpoints if
 * needs_checkpoints asks for them. No state is kept between calls.
 */
#include "install/converge.h"

#include <algorithm>
#include <utility>

namespace zefra::install {

std::string_view to_string(Action action) {
  switch (action) {
    case Action::none:
      return "none";
    case Action::follow:
      return "follow";
    case Action::resume:
      return "resume";
    case Action::apply:
      return "apply";
  }
  // Reached only by a value outside the enum, since each enumerator returns above.
  return "apply";
}

const InstallCheckpointView* first_unfinished(
    const std::vector<InstallCheckpointView>& checkpoints) {
  const auto found = std::find_if(checkpoints.begin(), checkpoints.end(),
                                  [](const InstallCheckpointView& c) { return !c.completed; });
  // Points into the caller's vector, so it is good only while that vector lives unchanged.
  return found == checkpoints.end() ? nullptr : &*found;
}

Decision decide(InstallState state, const std::vector<InstallCheckpointView>& checkpoints,
                const ConvergeOptions& options) {
  switch (state) {
    case InstallState::completed:
      if (!options.force) return {Action::none, std::nullopt};
      break;
    case InstallState::queued:
    case InstallState::running:
      // Forcing never interrupts a running install: the service would refuse the start anyway.
      return {Action::follow, std::nullopt};
    case InstallState::blocked:
    case InstallState::failed:
      if (!options.resume) break;
      if (const InstallCheckpointView* unfinished = first_unfinished(checkpoints)) {
        // The checkpoint is copied, so the decision outlives the list. With a completed and b and
        // c not, resume_from is b.
        return {Action::resume, *unfinished};
      }
      break;
    case InstallState::idle:
      break;
  }
  return {Action::apply, std::nullopt};
}

bool needs_checkpoints(InstallState state, const ConvergeOptions& options) {
  // Must name the same states as the cases in decide that look at checkpoints; one missing here
  // would be decided on an empty list.
  return options.resume && (state == InstallState::blocked || state == InstallState::failed);
}

Result<Decision> decide_for(const LocalApiClient& client, InstallState state,
                            const ConvergeOptions& options, UnreadCheckpoints unread) {
  // Stays empty when a failed read counts as none, and decide then answers apply for a stopped
  // install.
  std::vector<InstallCheckpointView> checkpoints;
  if (needs_checkpoints(state, options)) {
    auto read = client.checkpoints();
    if (read) {
      checkpoints = std::move(read).value();
    } else if (unread == UnreadCheckpoints::fail) {
      return std::move(read).error();
    }
  }
  return decide(state, checkpoints, options);
}

Result<Assessment> assess(const LocalApiClient& client, const ConvergeOptions& options,
                          UnreadCheckpoints unread) {
  Assessment found;
  ZEFRA_TRY_ASSIGN(found.status, client.status());
  ZEFRA_TRY_ASSIGN(found.decision,
                   decide_for(client, found.status.install_progress.state, options, unread));
  return found;
}

bool writes(Action action) { return action == Action::resume || action == Action::apply; }

}  // namespace zefra::install
