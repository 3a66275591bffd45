// The closing report after the wizard has followed an install, shared by every road that waits.
#pragma once

#include <optional>
#include <string_view>

#include "claim/claim.h"
#include "client/local_api_client.h"
#include "install/install.h"
#include "progress/wait.h"
#include "util/result.h"
#include "wizard/io.h"

namespace zefra {

// How the wizard follows an install: for up to an hour (it takes no time limit), one
// progress line on io.err per poll.
install::FollowOptions follow_options(WizardIo& io);

// The service's message on io.out, then its progress line.
install::OnStarted show_start_with(WizardIo& io);

// Writes the progress line on io.err after what io.out holds so far; failures are ignored.
void write_progress_line(WizardIo& io, const InstallProgress& progress);

// "\n", then for a completed install `success_line` and the claim block (or the status
// hint) with 0; blocked or failed: the two lines on io.err and 2; timed out: one line and 3.
Result<ExitCode> write_report(WizardIo& io, const WaitResult& result,
                              const std::optional<ClaimHandoff>& claim,
                              std::string_view success_line);

}  // namespace zefra
