#include "wizard/report.h"

#include <ostream>

#include "install/outcome.h"

namespace zefra {

void write_progress_line(WizardIo& io, const InstallProgress& progress) {
  io.out.flush();
  print_progress_line(io.err, progress);
}

install::OnStarted show_start_with(WizardIo& io) {
  return [&io](const InstallStartResponse& started) -> Result<void> {
    ZEFRA_TRY(write_out(io.out, started.message + "\n"));
    write_progress_line(io, started.progress);
    return {};
  };
}

install::FollowOptions follow_options(WizardIo& io) {
  return {kDefaultWaitTimeoutSeconds,
          [&io](const InstallProgress& p) { write_progress_line(io, p); },
          [&io](const Error& cause) {
            io.out.flush();
            print_lost_contact_warning(io.err, cause);
          }};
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
        print_claim_human(io.out, *claim);
      } else {
        ZEFRA_TRY(write_out(io.out, "Check claim status: zefra-setup status\n"));
      }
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
