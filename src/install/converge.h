// What a device needs now so that its install ends completed with the setup at hand: nothing,
// following the install it is running, resuming a stopped one, or applying the setup. Decided
// here alone, and read here alone (assess, decide_for): apply --converge, --dry-run, the
// wizard's recovery and the resume hint ask it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/local_api_client.h"
#include "model/records.h"
#include "util/result.h"

namespace zefra::install {

enum class Action { none, follow, resume, apply };

std::string_view to_string(Action action);  // "none", "follow", "resume", "apply"

struct ConvergeOptions {
  bool force = false;  // apply even when the install is completed
  bool resume = true;  // a stopped install resumes; false: it is applied from the beginning
};

struct Decision {
  Action action = Action::apply;
  std::optional<InstallCheckpointView> resume_from;  // only with Action::resume
};

// The first checkpoint, in the service's order, that is not completed; none when every one is
// or none is listed.
const InstallCheckpointView* first_unfinished(
    const std::vector<InstallCheckpointView>& checkpoints);

// From the install's state and its checkpoints (only looked at when it is blocked or failed):
//   completed (without force)                          none
//   queued, running                                    follow
//   blocked, failed, with an unfinished checkpoint     resume from it (unless options.resume
//                                                      is false)
//   anything else                                      apply
Decision decide(InstallState state, const std::vector<InstallCheckpointView>& checkpoints,
                const ConvergeOptions& options);

// Whether decide looks at the checkpoints for this state, so a caller reads them only then.
bool needs_checkpoints(InstallState state, const ConvergeOptions& options);

// How a failed read of the checkpoints is taken, when the decision needs them.
enum class UnreadCheckpoints {
  // The read's error ends the decision: the step to resume from must be known, since taking
  // the list as empty would start the install afresh (apply --converge and its dry run).
  fail,
  // Taken as no checkpoints: the wizard then offers a restart instead of a resume.
  count_as_none,
};

// For a device whose install is in `state`: its checkpoints, read only when decide looks at
// them (and taken as `unread` says when the read fails), then decide.
Result<Decision> decide_for(const LocalApiClient& client, InstallState state,
                            const ConvergeOptions& options, UnreadCheckpoints unread);

struct Assessment {
  DeviceStatusResponse status;
  Decision decision;
};

// The device's status, then decide_for with its install's state.
Result<Assessment> assess(const LocalApiClient& client, const ConvergeOptions& options,
                          UnreadCheckpoints unread);

// Whether an action writes to the device (cloud settings, draft, start).
bool writes(Action action);

}  // namespace zefra::install
