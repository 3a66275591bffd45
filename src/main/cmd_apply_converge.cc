// apply --converge: what the device needs now is decided once (install::assess), then done and
// always followed to the end, as apply --wait does.
#include <ostream>
#include <sstream>
#include <utility>

#include "install/converge.h"
#include "install/install.h"
#include "install/outcome.h"
#include "main/cmd_apply.h"
#include "main/install_lines.h"
#include "progress/wait.h"

namespace zefra {
namespace {

// Decides, acts and follows; how it ended, for the report.
Result<InstallEnd> converge(const LocalApiClient& client, const LoadedSetup& loaded,
                            const install::ConvergeOptions& options, std::uint64_t timeout_seconds,
                            bool json, Streams io) {
  // Runs before the device is assessed, so a setup that fails the checks made without the service
  // ends here with nothing stored or started.
  ZEFRA_TRY(open_apply(client, loaded, io));
  // The dry run makes this same call with the same unread-checkpoints mode, so the plan it prints
  // and the action taken here come from one rule. Change both together.
  ZEFRA_TRY_ASSIGN(const install::Assessment found,
                   install::assess(client, options, install::UnreadCheckpoints::fail));
  const install::Decision& decision = found.decision;

  // Returns before staging, so the loaded setup is not sent. The outcome is set to completed
  // without any wait, which gives this path the exit status of a finished install, and the
  // checkpoints stay empty.
  if (decision.action == install::Action::none) {
    InstallEnd end;
    end.waited = WaitResult{found.status.install_progress, WaitOutcome::completed};
    end.claim = install::read_claim_for_saved_setup(client);
    end.decision = decision;
    return end;
  }

  WaitResult waited;
  // Following stages nothing either: the running install keeps the setup the device already holds,
  // and the loaded one serves only for its checks and time limit.
  if (decision.action == install::Action::follow) {
    LiveProgress lines = progress_lines(io);
    // Flushed so that this stdout line appears before the progress lines, which go to stderr.
    if (!json) io.out << "Following the installation already in progress.\n" << std::flush;
    ZEFRA_TRY_ASSIGN(waited, install::follow(client, follow_on_stderr(timeout_seconds, lines)));
    lines.finish();
  } else {
    // Staging must come before the start, because the start call carries only a step name and not
    // the setup.
    ZEFRA_TRY(stage_shown(client, loaded, json, io));
    // Both resume and apply arrive here; with no step to resume from, this stays empty and the
    // install starts without one.
    std::optional<std::string> from;
    if (decision.resume_from) from = decision.resume_from->name;
    ZEFRA_TRY_ASSIGN(waited, start_and_follow_shown(client, std::move(from), timeout_seconds,
                                                    json, io));
  }

  // An install this run did not configure is labelled by the setup the device holds.
  auto claim = decision.action == install::Action::follow
                   ? install::read_claim_for_saved_setup(client)
                   : read_claim_of_setup(client, loaded);
  InstallEnd end = install_end(client, waited, std::move(claim), ReportParts::every_part);
  // install_end is not given the decision, so it is added here; without this line the report would
  // show a default one.
  end.decision = decision;
  return end;
}

}  // namespace

Result<ExitCode> cmd_apply_converge(const LocalApiClient& client, const LoadedSetup& loaded,
                                    const install::ConvergeOptions& options,
                                    std::optional<std::uint64_t> wait_timeout_seconds, bool json,
                                    bool qr, Streams io) {
  const std::uint64_t timeout_seconds = apply_timeout(loaded, wait_timeout_seconds);
  ZEFRA_TRY_ASSIGN(const InstallEnd end,
                   converge(client, loaded, options, timeout_seconds, json, io));
  return print_report(end, ReportParts::every_part, timeout_seconds, json, qr, io);
}

Result<ConvergeResult> converge_to_document(const LocalApiClient& client, const LoadedSetup& loaded,
                                            const install::ConvergeOptions& options,
                                            std::optional<std::uint64_t> wait_timeout_seconds,
                                            Streams io) {
  const std::uint64_t timeout_seconds = apply_timeout(loaded, wait_timeout_seconds);
  // Passing true for json keeps the human-readable lines off io.out, since the caller gets the
  // document as a string.
  ZEFRA_TRY_ASSIGN(const InstallEnd end,
                   converge(client, loaded, options, timeout_seconds, true, io));
  std::ostringstream document;
  ZEFRA_TRY(print_report_document(document, end, ReportParts::every_part));
  ConvergeResult result;
  // A blocked, failed or timed-out install is still a successful result here, told apart by status
  // and outcome; an Error means a step of the run itself failed.
  result.status = exit_code_for(end.waited.outcome);
  result.document = std::move(document).str();
  result.action = std::string(install::to_string(end.decision.action));
  result.outcome = std::string(to_string(end.waited.outcome));
  result.claim = end.claim;
  return result;
}

}  // namespace zefra
