// The closing report after the wizard has followed an install, shared by every road that waits.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "claim/claim.h"
#include "client/local_api_client.h"
#include "install/install.h"
#include "output/live_progress.h"
#include "progress/wait.h"
#include "util/result.h"
#include "wizard/io.h"

namespace zefra {

// The progress lines of one wait on io.err, drawn as io.err_mode says.
LiveProgress progress_lines(WizardIo& io);

// Writes the progress line on io.err after what io.out holds so far; failures are ignored.
// Through `lines` when a wait follows, so a poll that repeats it is not printed again.
void write_progress_line(WizardIo& io, const InstallProgress& progress);
void write_progress_line(WizardIo& io, const InstallProgress& progress, LiveProgress& lines);

// Follows the install for up to an hour (the wizard takes no time limit), every poll shown
// through a LiveProgress of its own, finished before this returns.
Result<WaitResult> follow_shown(WizardIo& io, const LocalApiClient& client);
// As follow_shown, after `lines` has shown the progress line found before the wait.
Result<WaitResult> follow_shown(WizardIo& io, const LocalApiClient& client, LiveProgress& lines);

// Starts the install (from `retry_from_step` when given), writes the service's message on
// io.out and its progress line, then follows it as follow_shown does.
Result<WaitResult> start_and_follow_shown(WizardIo& io, const LocalApiClient& client,
                                          std::optional<std::string> retry_from_step);

// "\n", then for a completed install `success_line` and the claim block (or the status
// hint) with 0; blocked or failed: the two lines on io.err and 2; timed out: one line and 3.
Result<ExitCode> write_report(WizardIo& io, const WaitResult& result,
                              const std::optional<ClaimHandoff>& claim,
                              std::string_view success_line);

}  // namespace zefra
