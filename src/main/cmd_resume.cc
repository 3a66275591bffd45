#include "main/cmd_resume.h"

#include <nlohmann/json.hpp>
#include <ostream>
#include <utility>

#include "install/install.h"
#include "install/outcome.h"
#include "main/cli.h"
#include "main/cmd_apply.h"
#include "main/install_lines.h"
#include "main/option_texts.h"
#include "model/codec.h"
#include "output/output.h"
#include "progress/wait.h"

namespace zefra {
namespace {

Result<ExitCode> cmd_resume(const LocalApiClient& client, const std::string& from, bool wait,
                            std::optional<std::uint64_t> wait_timeout_seconds, bool json, bool qr,
                            Streams io) {
  ZEFRA_TRY(client.health());
  // A misspelt step is caught here, with the names to choose from; when the service lists no
  // steps (or cannot say), the name goes to it unchecked.
  if (auto unknown = unknown_step(from, install::read_checkpoints(client))) {
    return std::move(*unknown);
  }
  if (!wait) {
    ZEFRA_TRY_ASSIGN(const InstallStartResponse started, install::start(client, from));
    ZEFRA_TRY(show_start(json, io)(started));
    if (json) ZEFRA_TRY(print_json(io.out, to_json(started)));
    return 0;
  }

  const std::uint64_t timeout_seconds = wait_timeout_seconds.value_or(kDefaultWaitTimeoutSeconds);
  ZEFRA_TRY_ASSIGN(const WaitResult waited,
                   start_and_follow_shown(client, from, timeout_seconds, json, io));
  // The claim is read only for the report that --qr adds; without it nothing more is asked.
  std::optional<ClaimHandoff> claim;
  if (qr_adds_completed_report(ReportParts::outcome_only, waited.outcome,
                               ClaimQr{qr, json, io.out_terminal})) {
    claim = install::read_claim_for_saved_setup(client);
  }
  return print_report(InstallEnd{waited, std::move(claim), {}, {}}, ReportParts::outcome_only,
                      timeout_seconds, json, qr, io);
}

}  // namespace

void define_command(Options& o, ResumeOptions& options) {
  o.text("--from", options.from, "FROM", "Checkpoint step to resume from (see checkpoints)")
      .offers(ValueKind::checkpoint)
      .required();
  o.flag("--wait", options.wait, kWaitHelp);
  o.number("--wait-timeout-seconds", options.wait_timeout_seconds, "WAIT_TIMEOUT_SECONDS",
           wait_timeout_help());
  o.flag("--qr", options.qr, kResumeQrHelp);
}

Result<ExitCode> run_command(const Context& context, const ResumeOptions& options) {
  return cmd_resume(*context.client, options.from, options.wait, options.wait_timeout_seconds,
                    context.cli.json, options.qr, context.io);
}

}  // namespace zefra
