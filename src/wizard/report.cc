/*
 * The code here shows an install's progress while the wizard waits and then turns the result into
 * text and an exit code. The waiting functions draw on a LiveProgress through the callbacks they
 * hand to install::follow or install::start_and_follow, and finish it before they return. Their
 * WaitResult is what write_report expects. Progress and bad endings go to io.err, the rest to
 * io.out, so one stream is flushed before the other is written wherever their order matters on a
 * shared terminal.
 */
#include "wizard/report.h"

#include <ostream>
#include <utility>

#include "claim/claim_qr.h"
#include "install/outcome.h"
#include "util/terminal_text.h"

namespace zefra {

namespace {

// Both callbacks hold `lines` by reference, so it must outlive the wait that uses these options.
install::FollowOptions follow_options(LiveProgress& lines) {
  return {kDefaultWaitTimeoutSeconds,
          [&lines](const InstallProgress& p) { lines.show(fields_of(p)); },
          [&lines](const Error& cause) { lines.write_line(lost_contact_warning(cause)); }};
}

}  // namespace

LiveProgress progress_lines(WizardIo& io) { return LiveProgress(io.err, io.err_mode); }

void write_progress_line(WizardIo& io, const InstallProgress& progress) {
  io.out.flush();
  io.err << progress_line(fields_of(progress)) << '\n' << std::flush;
}

void write_progress_line(WizardIo& io, const InstallProgress& progress, LiveProgress& lines) {
  io.out.flush();
  lines.print(fields_of(progress));
}

Result<WaitResult> follow_shown(WizardIo& io, const LocalApiClient& client) {
  LiveProgress lines = progress_lines(io);
  return follow_shown(io, client, lines);
}

// finish() runs before the result is handed on, so a wait that ended in an error also closes its
// progress line.
Result<WaitResult> follow_shown(WizardIo&, const LocalApiClient& client, LiveProgress& lines) {
  auto waited = install::follow(client, follow_options(lines));
  lines.finish();
  return waited;
}

Result<WaitResult> start_and_follow_shown(WizardIo& io, const LocalApiClient& client,
                                          std::optional<std::string> retry_from_step) {
  LiveProgress lines = progress_lines(io);
  // A failed write of the message is returned from the callback as an error. The flush puts the
  // message on screen before the first progress line.
  const install::OnStarted show_start =
      [&io, &lines](const InstallStartResponse& started) -> Result<void> {
    ZEFRA_TRY(write_out(io.out, escape_for_terminal(started.message) + "\n"));
    io.out.flush();
    lines.show(fields_of(started.progress));
    return {};
  };
  auto waited = install::start_and_follow(client, std::move(retry_from_step), show_start,
                                          follow_options(lines));
  lines.finish();
  return waited;
}

Result<ExitCode> write_report(WizardIo& io, const WaitResult& result,
                              const std::optional<ClaimHandoff>& claim,
                              std::string_view success_line) {
  ZEFRA_TRY(write_out(io.out, "\n"));
  switch (result.outcome) {
    case WaitOutcome::completed:
      ZEFRA_TRY(write_out(io.out, success_line));
      ZEFRA_TRY(write_out(io.out, "\n"));
      if (claim) {
        print_claim(io.out, io.err, *claim, io.claim_qr);
      } else {
        ZEFRA_TRY(write_out(io.out, "Check claim status: zefra-setup status\n"));
      }
      // A flush that fails returns its error here instead of code 0.
      ZEFRA_TRY(flush_out(io.out));
      return 0;
    case WaitOutcome::blocked:
    case WaitOutcome::failed:
      ZEFRA_TRY(flush_out(io.out));
      io.err << install::stopped_line(result.last)
             << "Re-run: zefra-setup  (will offer resume or restart)\n";
      io.err.flush();
      return 2;
    case WaitOutcome::timeout:
      ZEFRA_TRY(flush_out(io.out));
      io.err << "Timed out. Re-run: zefra-setup  (will follow progress)\n";
      io.err.flush();
      return 3;
  }
  return 3;
}

}  // namespace zefra
