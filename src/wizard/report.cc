#include "wizard/report.h"

#include <fmt/format.h>

#include <chrono>
#include <ostream>

#include "wizard/constants.h"

namespace zefra {

void write_progress_line(WizardIo& io, const InstallProgress& progress) {
  io.out.flush();
  print_progress_line(io.err, progress);
}

Result<WaitResult> wait_for_install(WizardIo& io, const LocalApiClient& client) {
  return wait_for_terminal(client, kWaitTimeoutSeconds, std::chrono::milliseconds(kPollIntervalMs),
                           [&io](const InstallProgress& p) { write_progress_line(io, p); });
}

std::optional<ClaimHandoff> claim_from(
    const std::optional<TroubleshootingDiagnosticsResponse>& diagnostics,
    const std::optional<std::string>& cloud_api_base_url,
    const std::optional<std::string>& device_label) {
  if (!diagnostics) return std::nullopt;
  return format_claim_handoff(*diagnostics, cloud_api_base_url, device_label);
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
      io.err << fmt::format("Install {}: step={} detail={}\n", to_string(result.last.state),
                            result.last.step, result.last.detail)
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
