#include "main/cmd_apply.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <ostream>
#include <utility>

#include "config/flags.h"
#include "config/setup_file.h"
#include "config/validate.h"
#include "install/install.h"
#include "install/outcome.h"
#include "main/cli.h"
#include "main/install_lines.h"
#include "main/option_texts.h"
#include "model/codec.h"
#include "output/output.h"
#include "progress/wait.h"

namespace zefra {

// Turns a parsed apply command into an exit code in two layers: run_apply builds one LoadedSetup
// and picks plan, converge or plain apply, and cmd_apply carries out the plain one through the
// small helpers. There the order is fixed: warnings, client-side validation, health check,
// staging, start. ZEFRA_TRY hands the first error back to the caller, so a setup that fails
// validation is not staged and a failed staging starts no install.
Result<void> open_apply(const LocalApiClient& client, const LoadedSetup& loaded, Streams io) {
  for (const auto& warning : loaded.warnings) warn_stderr(io.err, warning);
  // The warnings are already out here, so they show even when validation fails.
  ZEFRA_TRY(validate_client_side(loaded));
  return client.health();
}

// The command line wins over the file, which wins over the default.
std::uint64_t apply_timeout(const LoadedSetup& loaded,
                            std::optional<std::uint64_t> wait_timeout_seconds) {
  // An explicit 0 counts as given. With 600 on the command line and 900 in the file the result is
  // 600; without the option it is 900.
  return wait_timeout_seconds.value_or(
      loaded.wait_timeout_seconds.value_or(kDefaultWaitTimeoutSeconds));
}

Result<SetupDraftView> stage_shown(const LocalApiClient& client, const LoadedSetup& loaded,
                                   bool json, Streams io) {
  ZEFRA_TRY_ASSIGN(const SetupDraftView draft,
                   install::stage(client, loaded.draft, loaded.cloud,
                                  install::CloudSending::whenever_present, [&] {
                                    if (!json) io.out << "Cloud config saved.\n";
                                  }));
  // Left out with json, because cmd_apply prints its JSON document to the same stream.
  if (!json) io.out << fmt::format("Draft saved (version {}).\n", draft.version);
  return draft;
}

Result<WaitResult> start_and_follow_shown(const LocalApiClient& client,
                                          std::optional<std::string> from,
                                          std::uint64_t timeout_seconds, bool json, Streams io) {
  // One LiveProgress serves both the start message and the follow, so it is created before either
  // callback.
  LiveProgress lines = progress_lines(io);
  ZEFRA_TRY_ASSIGN(const WaitResult waited,
                   install::start_and_follow(client, std::move(from), show_start(json, io, lines),
                                             follow_on_stderr(timeout_seconds, lines)));
  lines.finish();
  return waited;
}

std::optional<ClaimHandoff> read_claim_of_setup(const LocalApiClient& client,
                                                const LoadedSetup& loaded) {
  // A setup without cloud settings has no base URL to pass on; the check keeps an empty `cloud`
  // from being dereferenced.
  return install::read_claim(client, loaded.cloud ? loaded.cloud->api_base_url : std::nullopt,
                             loaded.draft.device_name);
}

namespace {

Result<ExitCode> cmd_apply(const LocalApiClient& client, const LoadedSetup& loaded, bool wait,
                           std::optional<std::uint64_t> wait_timeout_seconds, bool json, bool qr,
                           Streams io) {
  ZEFRA_TRY(open_apply(client, loaded, io));
  ZEFRA_TRY(stage_shown(client, loaded, json, io));

  if (!wait) {
    ZEFRA_TRY_ASSIGN(const InstallStartResponse started,
                     install::start(client, loaded.retry_from_step));
    ZEFRA_TRY(show_start(json, io)(started));
    if (json) {
      nlohmann::ordered_json doc;
      doc["accepted"] = started.accepted;
      doc["message"] = started.message;
      doc["progress"] = to_json(started.progress);
      ZEFRA_TRY(print_json(io.out, sorted_keys(doc)));
    }
    return 0;
  }

  const std::uint64_t timeout_seconds = apply_timeout(loaded, wait_timeout_seconds);
  ZEFRA_TRY_ASSIGN(
      const WaitResult waited,
      start_and_follow_shown(client, loaded.retry_from_step, timeout_seconds, json, io));
  const InstallEnd end =
      install_end(client, waited, read_claim_of_setup(client, loaded), ReportParts::by_outcome);
  return print_report(end, ReportParts::by_outcome, timeout_seconds, json, qr, io);
}

// Chooses the setup (file or flags), then what the options ask for.
Result<ExitCode> run_apply(const LocalApiClient& client, const ApplyOptions& args, bool json,
                           Streams io, const Env& env) {
  const SetupFlags& flags = args.setup;
  if (args.file && conflicts_with_file(flags)) return Error(kFileAndFlagsError);
  const auto act = [&](const LoadedSetup& loaded) -> Result<ExitCode> {
    std::optional<install::ConvergeOptions> converge;
    if (args.converge) converge = install::ConvergeOptions{args.force, !args.no_resume};
    if (args.dry_run) return cmd_apply_plan(client, loaded, converge, json, io);
    if (converge) {
      return cmd_apply_converge(client, loaded, *converge, flags.wait_timeout_seconds, json,
                                args.qr, io);
    }
    return cmd_apply(client, loaded, args.wait, flags.wait_timeout_seconds, json, args.qr, io);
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

}  // namespace

void define_command(Options& o, ApplyOptions& options) {
  SetupFlags& f = options.setup;
  o.path("--file", options.file, "FILE", "Setup file (YAML or JSON) instead of the setup flags")
      .offers(ValueKind::setup_file);
  o.text("--device-name", f.device_name, "DEVICE_NAME", "Name for this device");
  o.text("--timezone", f.timezone, "TIMEZONE", "Time zone, e.g. Europe/Berlin");
  o.text("--llm", f.llm, "LLM", llm_help()).offers(ValueKind::llm_kind);
  o.text("--model", f.model, "MODEL", "Model to use (required except for ollama)");
  o.text("--api-key-env", f.api_key_env, "API_KEY_ENV",
         "Env var name holding the provider API key");
  o.text("--base-url", f.base_url, "BASE_URL", "Provider endpoint (ollama, openai-compatible)");
  o.text("--ollama-default", f.ollama_default, "OLLAMA_DEFAULT",
         "Ollama's default model (overrides --model)");
  o.flag("--no-gateway", f.no_gateway,
         "Document that no messaging gateways are configured (default)");
  o.text("--cloud-api-base-url", f.cloud_api_base_url, "CLOUD_API_BASE_URL",
         "zefra Cloud API base URL to register with");
  o.text("--cloud-access-key-env", f.cloud_access_key_env, "CLOUD_ACCESS_KEY_ENV",
         "Env var name holding the cloud access key");
  o.text("--retry-from-step", f.retry_from_step, "RETRY_FROM_STEP",
         "Checkpoint step to start the install from")
      .offers(ValueKind::checkpoint);
  o.flag("--wait", options.wait, kWaitHelp);
  o.number("--wait-timeout-seconds", f.wait_timeout_seconds, "WAIT_TIMEOUT_SECONDS",
           wait_timeout_help());
  o.flag("--converge", options.converge,
         "Do what the device needs (nothing, follow, resume or apply), then follow to the end");
  o.flag("--dry-run", options.dry_run, "Show what would change and be sent; write nothing");
  o.flag("--force", options.force, "With --converge: apply even when already completed");
  o.flag("--no-resume", options.no_resume,
         "With --converge: restart a stopped install from the beginning");
  o.path("--env-file", options.env_file, "FILE", kEnvFileHelp).offers(ValueKind::any_file);
  // Without --wait or --converge no claim block is printed, so there is nothing to draw under.
  o.flag("--qr", options.qr,
         "With --wait or --converge: draw the claim URL as a QR code (terminal only)");
  o.needs(options.force, "--force", options.converge, "--converge");
  o.needs(options.no_resume, "--no-resume", options.converge, "--converge");
}

Result<ExitCode> run_command(const Context& context, const ApplyOptions& options) {
  return run_apply(*context.client, options, context.cli.json, context.io, context.env);
}

}  // namespace zefra
