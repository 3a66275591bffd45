// What the commands show while an install starts and is followed, the lines about where it
// stands afterwards, and the one report of how an awaited install ended.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "claim/claim.h"
#include "claim/claim_qr.h"
#include "client/local_api_client.h"
#include "install/converge.h"
#include "install/install.h"
#include "main/streams.h"
#include "output/live_progress.h"
#include "util/result.h"

namespace zefra {

// The progress lines of one wait on io.err, drawn as io.err_mode says. Finish it before
// anything else is written after the wait.
LiveProgress progress_lines(Streams io);

// Without --json: the start's message on `out`, then its progress line on `err`. The same for
// apply and resume, followed or not; the followed ones show the line through `lines`.
install::OnStarted show_start(bool json, Streams io);
install::OnStarted show_start(bool json, Streams io, LiveProgress& lines);
// Every poll's progress line through `lines`, also with --json, so stdout keeps only the
// document.
install::FollowOptions follow_on_stderr(std::uint64_t timeout_seconds, LiveProgress& lines);

// "Timed out after {}s waiting for install (last: [{}] {} — {})\n".
std::string timeout_line(std::uint64_t timeout_seconds, const InstallProgress& last);
// "Resume with: " + install::resume_command + "\n".
std::string resume_hint(const std::vector<InstallCheckpointView>& checkpoints);
// "\nSetup completed.\n\n" and the claim block when there is one, on io.out; under the
// block its URL as a QR code, as `qr` says.
void print_completed_report(Streams io, const std::optional<ClaimHandoff>& claim,
                            const ClaimQr& qr);
// An install that ended blocked or failed, on `err`: "Install {state}: step=… detail=…", the
// checkpoints when any are listed, then the resume hint.
void print_stopped_report(std::ostream& err, const InstallProgress& last,
                          const std::vector<InstallCheckpointView>& checkpoints);

// Which parts the report of an awaited install holds.
enum class ReportParts {
  // resume --wait: the outcome and the last progress in the document; nothing more on the
  // terminal.
  outcome_only,
  // apply --wait: what the outcome calls for: the claim when the install completed, the
  // checkpoints and the resume hint when it stopped, the time limit when it timed out.
  by_outcome,
  // apply --converge: every part whatever the outcome, what was decided included; the
  // checkpoints whenever the install did not complete.
  every_part,
};
// How an awaited install ended and what its report is made of.
struct InstallEnd {
  WaitResult waited;
  std::optional<ClaimHandoff> claim;
  std::vector<InstallCheckpointView> checkpoints;  // read only when the report lists them
  install::Decision decision;                      // reported only with every_part
};
// Whether a report of `parts` shows the completed report only because --qr asked for a code to
// scan: an outcome_only wait that completed, without --json, on a terminal.
bool qr_adds_completed_report(ReportParts parts, WaitOutcome outcome, const ClaimQr& qr);
// Whether a report of `parts` lists the checkpoints after `outcome`.
bool lists_checkpoints(ReportParts parts, WaitOutcome outcome);
// The end of `waited` with `claim`, and the checkpoints when the report lists them.
InstallEnd install_end(const LocalApiClient& client, const WaitResult& waited,
                       std::optional<ClaimHandoff> claim, ReportParts parts);
// The --json document of the report, on `out`.
Result<void> print_report_document(std::ostream& out, const InstallEnd& end, ReportParts parts);
// The report of apply, apply --converge and resume after a wait: the document with --json;
// otherwise the completed report on io.out ("Already set up; nothing to do." when nothing was
// done), the stopped report or the time-out line on io.err. With `qr` (--qr), the claim
// block is followed by its URL as a QR code on a terminal, and the report of an outcome_only
// wait that completed is the completed report (there is nothing else to scan the code from).
// The exit status follows the outcome.
Result<ExitCode> print_report(const InstallEnd& end, ReportParts parts,
                              std::uint64_t timeout_seconds, bool json, bool qr, Streams io);

// Nothing when `step` may be sent: it is one of the checkpoints, or there are none to tell.
// Otherwise the error that names the known steps and the closest one.
std::optional<Error> unknown_step(std::string_view step,
                                  const std::vector<InstallCheckpointView>& checkpoints);

}  // namespace zefra
