// The wizard's road: refusals, greeting, health and token checks, then set-up, following,
// the completed case or recovery, depending on how far the device's install has come.
#pragma once

#include <optional>

#include "client/local_api_client.h"
#include "model/records.h"
#include "progress/wait.h"
#include "util/result.h"
#include "wizard/io.h"

namespace zefra {

Result<ExitCode> run_wizard_on(WizardIo& io, LocalApiClient client, bool json);

// An install queued or running: follow it to its end and report.
Result<ExitCode> follow_progress(WizardIo& io, const LocalApiClient& client,
                                 const DeviceStatusResponse& status);

// An install already completed: say so and show how to claim the device. Always 0.
Result<ExitCode> show_completed(WizardIo& io, const LocalApiClient& client,
                                const DeviceStatusResponse& status);

// An install blocked or failed: offer to resume from `resume_from` (the step the converge
// decision chose, none when there is nothing to resume) or to restart.
Result<ExitCode> handle_blocked_or_failed(WizardIo& io, const LocalApiClient& client,
                                          const DeviceStatusResponse& status,
                                          const std::optional<InstallCheckpointView>& resume_from);

// The report after following an install the wizard did not start from its own questions.
Result<ExitCode> finish_after_wait(WizardIo& io, const LocalApiClient& client,
                                   const WaitResult& result);

}  // namespace zefra
