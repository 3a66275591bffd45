/*
 * Shows install progress, either as one reading or by following the install until the wait ends.
 * Both paths begin with a health call. A single reading returns 0 whatever state it finds, while
 * following turns the outcome of the wait into the exit code.
 */
#include "main/cmd_progress.h"

#include <nlohmann/json.hpp>
#include <ostream>
#include <utility>

#include "install/install.h"
#include "main/cli.h"
#include "main/install_lines.h"
#include "main/option_texts.h"
#include "model/codec.h"
#include "output/output.h"
#include "progress/wait.h"

namespace zefra {
namespace {

Result<ExitCode> cmd_progress(const LocalApiClient& client, bool follow,
                              std::optional<std::uint64_t> wait_timeout_seconds, bool json,
                              Streams io) {
  ZEFRA_TRY(client.health());

  // The timeout is read only past this branch, so --wait-timeout-seconds has no effect without
  // --follow.
  if (!follow) {
    ZEFRA_TRY_ASSIGN(const InstallProgress progress, client.progress());
    if (json) {
      ZEFRA_TRY(print_json(io.out, to_json(progress)));
      return 0;
    }
    // A blocked or failed installation is still a successful look at it.
    io.out << progress_line(fields_of(progress)) << '\n';
    return 0;
  }

  const std::uint64_t timeout_seconds = wait_timeout_seconds.value_or(kDefaultWaitTimeoutSeconds);
  LiveProgress lines = progress_lines(io);
  ZEFRA_TRY_ASSIGN(const WaitResult waited,
                   install::follow(client, follow_on_stderr(timeout_seconds, lines)));
  // Called before the closing output, so the live lines are finished when the document or the
  // timeout notice is written.
  lines.finish();
  // With --json a timeout prints no notice: the document holds the last progress seen, and the
  // outcome shows only in the exit code.
  if (json) {
    ZEFRA_TRY(print_json(io.out, to_json(waited.last)));
  } else if (waited.outcome == WaitOutcome::timeout) {
    io.err << timeout_line(timeout_seconds, waited.last) << std::flush;
  }
  return exit_code_for(waited.outcome);
}

}  // namespace

void define_command(Options& o, ProgressOptions& options) {
  o.flag("--follow", options.follow, "Keep polling until terminal state or Ctrl+C");
  o.number("--wait-timeout-seconds", options.wait_timeout_seconds, "WAIT_TIMEOUT_SECONDS",
           wait_timeout_help());
}

Result<ExitCode> run_command(const Context& context, const ProgressOptions& options) {
  return cmd_progress(*context.client, options.follow, options.wait_timeout_seconds,
                      context.cli.json, context.io);
}

}  // namespace zefra
