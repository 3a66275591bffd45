// The command handlers. Each takes the client, the global --json switch, its own options
// and the streams it writes to, and returns an exit status or an error for main to print.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "claim/claim.h"
#include "client/local_api_client.h"
#include "config/loaded_setup.h"
#include "install/converge.h"
#include "install/install.h"
#include "main/cli.h"
#include "output/live_progress.h"
#include "util/env.h"
#include "util/result.h"
#include "util/system_sources.h"

namespace zefra {

struct Streams {
  std::ostream& out;
  std::ostream& err;
  LiveMode err_mode{};  // how the progress lines on `err` are drawn
};

Result<ExitCode> cmd_status(const LocalApiClient& client, bool json, Streams io);
Result<ExitCode> cmd_progress(const LocalApiClient& client, bool follow,
                              std::optional<std::uint64_t> wait_timeout_seconds, bool json,
                              Streams io);
Result<ExitCode> cmd_checkpoints(const LocalApiClient& client, bool json, Streams io);

// The apply branch of run: chooses the setup (file or flags), then cmd_apply.
Result<ExitCode> run_apply(const LocalApiClient& client, const commands::Apply& args, bool json,
                           Streams io, const Env& env = process_env());
Result<ExitCode> cmd_apply(const LocalApiClient& client, const LoadedSetup& loaded, bool wait,
                           std::optional<std::uint64_t> wait_timeout_seconds, bool json,
                           Streams io);
// What every apply (plain, --converge, --dry-run) begins with: the setup's warnings on io.err,
// the checks made without the service, then the service's health.
Result<void> open_apply(const LocalApiClient& client, const LoadedSetup& loaded, Streams io);
// The wait's time limit: --wait-timeout-seconds, else the setup file's, else the default.
std::uint64_t apply_timeout(const LoadedSetup& loaded,
                            std::optional<std::uint64_t> wait_timeout_seconds);
// Stores the setup's cloud settings (when it has any) and its draft, saying so without --json.
Result<SetupDraftView> stage_shown(const LocalApiClient& client, const LoadedSetup& loaded,
                                   bool json, Streams io);
// Starts the install (from `from` when given) and follows it, shown as apply shows it.
Result<WaitResult> start_and_follow_shown(const LocalApiClient& client,
                                          std::optional<std::string> from,
                                          std::uint64_t timeout_seconds, bool json, Streams io);
// The claim of an install this run configured: the setup's cloud base URL stands in for a
// stored one, and its device name labels the claim.
std::optional<ClaimHandoff> read_claim_of_setup(const LocalApiClient& client,
                                                const LoadedSetup& loaded);
// apply --converge: what the device needs (install::decide), always followed to the end.
Result<ExitCode> cmd_apply_converge(const LocalApiClient& client, const LoadedSetup& loaded,
                                    const install::ConvergeOptions& options,
                                    std::optional<std::uint64_t> wait_timeout_seconds, bool json,
                                    Streams io);
// apply --converge --json with the document kept in memory instead of printed: exactly the
// bytes the command prints, and what it is made of. Progress lines go to io.err.
struct ConvergeResult {
  ExitCode status = 0;    // as apply --converge's
  std::string document;   // the pretty JSON document, with its line end
  std::string action;     // install::to_string of the decision
  std::string outcome;    // the wait's outcome: completed, blocked, failed, timeout
  std::optional<ClaimHandoff> claim;
};
Result<ConvergeResult> converge_to_document(const LocalApiClient& client,
                                            const LoadedSetup& loaded,
                                            const install::ConvergeOptions& options,
                                            std::optional<std::uint64_t> wait_timeout_seconds,
                                            Streams io);
// apply --dry-run: the plan of apply (or of apply --converge, with `converge`); reads only.
Result<ExitCode> cmd_apply_plan(const LocalApiClient& client, const LoadedSetup& loaded,
                                const std::optional<install::ConvergeOptions>& converge, bool json,
                                Streams io);

Result<ExitCode> cmd_validate(const LocalApiClient& client, const std::filesystem::path& file,
                              bool push_draft, bool json, Streams io,
                              const Env& env = process_env());
Result<ExitCode> cmd_resume(const LocalApiClient& client, const std::string& from, bool wait,
                            std::optional<std::uint64_t> wait_timeout_seconds, bool json,
                            Streams io);
Result<ExitCode> cmd_clear_draft(const LocalApiClient& client, bool yes, bool json, Streams io);

// Where the run's base URL and setup token came from, for diagnose to report.
struct DiagnoseOrigins {
  ApiBaseSource api_base = ApiBaseSource::built_in;
  std::string setup_token;  // SetupTokenChoice::source; empty: no token
};
// Reads only; every failed read becomes a finding. Status 1 when a finding is an error.
// `system` supplies /etc/os-release, the kernel release and timedatectl.
Result<ExitCode> cmd_diagnose(const LocalApiClient& client, const DiagnoseOrigins& origins,
                              bool json, Streams io, const DefaultSources& system);

// The first-boot job. `token` is the run's choice; unless it came from the command line, the
// env files' values (over `env`) may give one.
Result<ExitCode> cmd_firstboot(const LocalApiClient& client, const commands::Firstboot& args,
                               const SetupTokenChoice& token, Streams io,
                               const Env& env = process_env());

// Prints a starting setup file for the chosen kinds; needs no service.
Result<ExitCode> cmd_template(const commands::Template& args, bool json, Streams io);

// The trace level of the run: -v once is requests, twice or more also bodies; a higher
// ZEFRA_SETUP_DEBUG wins ("1": requests, "2" and up: bodies, unset, empty or "0": off, any
// other text: requests).
TraceLevel trace_level(int verbose_flags, const Env& env);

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
// "\nSetup completed.\n\n" and the claim block when there is one, on `out`.
void print_completed_report(std::ostream& out, const std::optional<ClaimHandoff>& claim);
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
// Whether a report of `parts` lists the checkpoints after `outcome`.
bool lists_checkpoints(ReportParts parts, WaitOutcome outcome);
// The end of `waited` with `claim`, and the checkpoints when the report lists them.
InstallEnd install_end(const LocalApiClient& client, const WaitResult& waited,
                       std::optional<ClaimHandoff> claim, ReportParts parts);
// The --json document of the report, on `out`.
Result<void> print_report_document(std::ostream& out, const InstallEnd& end, ReportParts parts);
// The report of apply, apply --converge and resume after a wait: the document with --json;
// otherwise the completed report on io.out ("Already set up; nothing to do." when nothing was
// done), the stopped report or the time-out line on io.err. The exit status follows the
// outcome.
Result<ExitCode> print_report(const InstallEnd& end, ReportParts parts,
                              std::uint64_t timeout_seconds, bool json, Streams io);

// Nothing when `step` may be sent: it is one of the checkpoints, or there are none to tell.
// Otherwise the error that names the known steps and the closest one.
std::optional<Error> unknown_step(std::string_view step,
                                  const std::vector<InstallCheckpointView>& checkpoints);

// Parses the command line, resolves the token, builds the client and dispatches.
Result<ExitCode> run(int argc, const char* const* argv);

}  // namespace zefra
