// The closing report after the wizard has followed an install, shared by every road that waits.
#pragma once

#include <optional>
#include <string_view>

#include "claim/claim.h"
#include "client/local_api_client.h"
#include "progress/wait.h"
#include "util/result.h"
#include "wizard/io.h"

namespace zefra {

// Follows the install for up to an hour, one progress line on io.err per poll.
Result<WaitResult> wait_for_install(WizardIo& io, const LocalApiClient& client);

// Writes the progress line on io.err after what io.out holds so far; failures are ignored.
void write_progress_line(WizardIo& io, const InstallProgress& progress);

// Claim information from diagnostics (nothing without them).
std::optional<ClaimHandoff> claim_from(
    const std::optional<TroubleshootingDiagnosticsResponse>& diagnostics,
    const std::optional<std::string>& cloud_api_base_url,
    const std::optional<std::string>& device_label);

// "\n", then for a completed install `success_line` and the claim block (or the status
// hint) with 0; blocked or failed: the two lines on io.err and 2; timed out: one line and 3.
Result<ExitCode> write_report(WizardIo& io, const WaitResult& result,
                              const std::optional<ClaimHandoff>& claim,
                              std::string_view success_line);

}  // namespace zefra
