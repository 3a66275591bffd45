// What the reports about an install are built from: the claim information and the checkpoints
// read after a wait, and the line that names where a stopped install stands. These reads only
// add to a report: a failed read leaves its item out and never fails the caller.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "claim/claim.h"
#include "client/local_api_client.h"
#include "model/records.h"
#include "util/result.h"

namespace zefra::install {

// The cloud settings, then the diagnostics. The claim URL is built from the stored base URL,
// or `fallback_base_url` when none is stored; nothing without diagnostics.
std::optional<ClaimHandoff> read_claim(const LocalApiClient& client,
                                       const std::optional<std::string>& fallback_base_url,
                                       const std::optional<std::string>& device_label);

// As read_claim, then the saved draft, whose device name labels the claim: for an install
// whose settings this run did not collect.
std::optional<ClaimHandoff> read_claim_for_saved_setup(const LocalApiClient& client);

// As read_claim_for_saved_setup (diagnostics first), for a caller that must tell "no claim
// code" from "could not ask": a failed diagnostics read is the error.
Result<ClaimHandoff> read_claim_for_saved_setup_or_error(const LocalApiClient& client);

// The install steps in the service's order; none when they cannot be read.
std::vector<InstallCheckpointView> read_checkpoints(const LocalApiClient& client);

// "Install {state}: step={step} detail={detail}\n" for an install that ended blocked or failed;
// the service's step and detail escaped for the terminal.
std::string stopped_line(const InstallProgress& last);

// "[x]" for a completed step, "[ ]" otherwise.
std::string_view checkpoint_mark(const InstallCheckpointView& checkpoint);

// What separates a step's name from its label in a listing: a dash, except in the report of a
// stopped install, which keeps a plain space.
inline constexpr std::string_view kLabelDash = " \u2014 ";
inline constexpr std::string_view kLabelSpace = " ";

// "[x] {name}{before_label}{label}" without indent or line end, the service's name and label
// escaped for the terminal: every list of checkpoints shown to a person is made of these.
std::string checkpoint_line(const InstallCheckpointView& checkpoint,
                            std::string_view before_label = kLabelDash);

// "zefra-setup resume --from {} --wait", naming the first unfinished step; "<step>" when
// there is none.
std::string resume_command(const std::vector<InstallCheckpointView>& checkpoints);

}  // namespace zefra::install
