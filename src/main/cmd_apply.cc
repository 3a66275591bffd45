// apply: choose the setup (file or flags), then store the cloud settings and the draft, start
// the install and, with --wait, follow it and report how it ended.
#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <ostream>
#include <utility>

#include "claim/claim.h"
#include "config/flags.h"
#include "config/setup_file.h"
#include "config/validate.h"
#include "install/install.h"
#include "install/outcome.h"
#include "main/commands.h"
#include "model/codec.h"
#include "output/output.h"
#include "progress/wait.h"
#include "util/terminal_text.h"

namespace zefra {
namespace {

using nlohmann::ordered_json;

Result<ExitCode> report_completed(const std::optional<ClaimHandoff>& claim,
                                  const InstallProgress& last, bool json, Streams io) {
  if (json) {
    ordered_json doc;
    doc["claim"] = claim ? to_json(*claim) : ordered_json(nullptr);
    doc["ok"] = true;
    doc["progress"] = to_json(last);
    ZEFRA_TRY(print_json(io.out, sorted_keys(doc)));
    return 0;
  }
  print_completed_report(io.out, claim);
  return 0;
}

Result<ExitCode> report_stopped(const LocalApiClient& client, const WaitResult& waited, bool json,
                                Streams io) {
  const std::vector<InstallCheckpointView> checkpoints = install::read_checkpoints(client);
  if (json) {
    ordered_json doc;
    doc["checkpoints"] = to_json(checkpoints);
    doc["ok"] = false;
    doc["outcome"] = std::string(to_string(waited.outcome));
    doc["progress"] = to_json(waited.last);
    ZEFRA_TRY(print_json(io.out, sorted_keys(doc)));
  } else {
    print_stopped_report(io.err, waited.last, checkpoints);
  }
  return exit_code_for(waited.outcome);
}

Result<ExitCode> report_timeout(const WaitResult& waited, std::uint64_t timeout_seconds, bool json,
                                Streams io) {
  if (json) {
    ordered_json doc;
    doc["ok"] = false;
    doc["outcome"] = std::string(to_string(waited.outcome));
    doc["progress"] = to_json(waited.last);
    ZEFRA_TRY(print_json(io.out, sorted_keys(doc)));
  } else {
    io.err << timeout_line(timeout_seconds, waited.last);
  }
  return exit_code_for(waited.outcome);
}

}  // namespace

Result<ExitCode> run_apply(const LocalApiClient& client, const commands::Apply& args, bool json,
                           Streams io, const Env& env) {
  const SetupFlags& flags = args.setup;
  if (args.file && conflicts_with_file(flags)) return Error(kFileAndFlagsError);
  const auto act = [&](const LoadedSetup& loaded) -> Result<ExitCode> {
    std::optional<install::ConvergeOptions> converge;
    if (args.converge) converge = install::ConvergeOptions{args.force, !args.no_resume};
    if (args.dry_run) return cmd_apply_plan(client, loaded, converge, json, io);
    if (converge) {
      return cmd_apply_converge(client, loaded, *converge, flags.wait_timeout_seconds, json, io);
    }
    return cmd_apply(client, loaded, args.wait, flags.wait_timeout_seconds, json, io);
  };
  if (args.file) {
    // Said before the file is read: it is about the command line, not the file.
    if (const auto ignored = ignored_with_file_warning(flags)) warn_stderr(io.err, *ignored);
    ZEFRA_TRY_ASSIGN(LoadedSetup loaded, load_setup_file(*args.file, env));
    // What the file says wins; the options only fill what it leaves out.
    if (!loaded.retry_from_step) loaded.retry_from_step = flags.retry_from_step;
    if (!loaded.wait_timeout_seconds) loaded.wait_timeout_seconds = flags.wait_timeout_seconds;
    return act(loaded);
  }
  ZEFRA_TRY_ASSIGN(const LoadedSetup loaded, load_from_flags(flags, env));
  return act(loaded);
}

Result<ExitCode> cmd_apply(const LocalApiClient& client, const LoadedSetup& loaded, bool wait,
                           std::optional<std::uint64_t> wait_timeout_seconds, bool json,
                           Streams io) {
  for (const auto& warning : loaded.warnings) warn_stderr(io.err, warning);
  ZEFRA_TRY(validate_client_side(loaded));
  ZEFRA_TRY(client.health());

  ZEFRA_TRY_ASSIGN(const SetupDraftView draft,
                   install::stage(client, loaded.draft, loaded.cloud,
                                  install::CloudSending::whenever_present, [&] {
                                    if (!json) io.out << "Cloud config saved.\n";
                                  }));
  if (!json) io.out << fmt::format("Draft saved (version {}).\n", draft.version);

  if (!wait) {
    ZEFRA_TRY_ASSIGN(const InstallStartResponse started,
                     install::start(client, loaded.retry_from_step));
    ZEFRA_TRY(show_start(json, io)(started));
    if (json) {
      ordered_json doc;
      doc["accepted"] = started.accepted;
      doc["message"] = started.message;
      doc["progress"] = to_json(started.progress);
      ZEFRA_TRY(print_json(io.out, sorted_keys(doc)));
    }
    return 0;
  }

  // The command line wins over the file, which wins over the default.
  const std::uint64_t timeout_seconds = wait_timeout_seconds.value_or(
      loaded.wait_timeout_seconds.value_or(kDefaultWaitTimeoutSeconds));
  LiveProgress lines = progress_lines(io);
  ZEFRA_TRY_ASSIGN(
      const WaitResult waited,
      install::start_and_follow(client, loaded.retry_from_step, show_start(json, io, lines),
                                follow_on_stderr(timeout_seconds, lines)));
  lines.finish();

  const auto claim = install::read_claim(
      client, loaded.cloud ? loaded.cloud->api_base_url : std::nullopt, loaded.draft.device_name);
  switch (waited.outcome) {
    case WaitOutcome::completed:
      return report_completed(claim, waited.last, json, io);
    case WaitOutcome::blocked:
    case WaitOutcome::failed:
      return report_stopped(client, waited, json, io);
    case WaitOutcome::timeout:
      return report_timeout(waited, timeout_seconds, json, io);
  }
  return Error("unknown wait outcome");
}

}  // namespace zefra
