// apply: choose the setup (file or flags), then store the cloud settings and the draft, start
// the install and, with --wait, follow it and report how it ended.
#include <fmt/format.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <ostream>
#include <utility>

#include "claim/claim.h"
#include "config/flags.h"
#include "config/setup_file.h"
#include "config/validate.h"
#include "main/commands.h"
#include "model/codec.h"
#include "output/output.h"
#include "progress/wait.h"

namespace zefra {
namespace {

using nlohmann::ordered_json;

// The flags that describe a setup by themselves; any of them next to --file is ambiguous.
bool has_setup_flags(const commands::Apply& args) {
  return args.device_name || args.llm || args.model || args.api_key_env;
}

SetupFlags setup_flags_from(const commands::Apply& args) {
  SetupFlags flags;
  flags.device_name = args.device_name;
  flags.timezone = args.timezone;
  flags.llm = args.llm;
  flags.model = args.model;
  flags.api_key_env = args.api_key_env;
  flags.base_url = args.base_url;
  flags.ollama_default = args.ollama_default;
  flags.no_gateway = args.no_gateway;
  flags.cloud_api_base_url = args.cloud_api_base_url;
  flags.cloud_access_key_env = args.cloud_access_key_env;
  flags.retry_from_step = args.retry_from_step;
  flags.wait_timeout_seconds = args.wait_timeout_seconds;
  return flags;
}

// Reads that only add the claim information: their failures shorten the output and nothing
// else.
std::optional<ClaimHandoff> read_claim(const LocalApiClient& client, const LoadedSetup& loaded) {
  auto cloud = client.get_cloud_config();
  auto diagnostics = client.diagnostics();
  if (!diagnostics.ok()) return std::nullopt;
  std::optional<std::string> base_url;
  if (cloud.ok() && cloud->api_base_url) {
    base_url = cloud->api_base_url;
  } else if (loaded.cloud) {
    base_url = loaded.cloud->api_base_url;
  }
  return format_claim_handoff(*diagnostics, base_url, loaded.draft.device_name);
}

Result<ExitCode> report_completed(const std::optional<ClaimHandoff>& claim,
                                  const InstallProgress& last, bool json, Streams io) {
  if (json) {
    ordered_json doc;
    doc["claim"] = claim ? to_json(*claim) : ordered_json(nullptr);
    doc["ok"] = true;
    doc["progress"] = to_json(last);
    if (auto printed = print_json(io.out, sorted_keys(doc)); !printed.ok()) {
      return std::move(printed).error();
    }
    return 0;
  }
  io.out << "\nSetup completed.\n\n";
  if (claim) print_claim_human(io.out, *claim);
  return 0;
}

Result<ExitCode> report_stopped(const LocalApiClient& client, const WaitResult& waited, bool json,
                                Streams io) {
  auto listed = client.checkpoints();
  const std::vector<InstallCheckpointView> checkpoints =
      listed.ok() ? std::move(listed).value() : std::vector<InstallCheckpointView>{};
  if (json) {
    ordered_json doc;
    doc["checkpoints"] = to_json(checkpoints);
    doc["ok"] = false;
    doc["outcome"] = std::string(to_string(waited.outcome));
    doc["progress"] = to_json(waited.last);
    if (auto printed = print_json(io.out, sorted_keys(doc)); !printed.ok()) {
      return std::move(printed).error();
    }
  } else {
    io.err << fmt::format("Install {}: step={} detail={}\n", to_string(waited.last.state),
                          waited.last.step, waited.last.detail);
    if (!checkpoints.empty()) {
      io.err << "Checkpoints:\n";
      for (const auto& checkpoint : checkpoints) {
        io.err << fmt::format("  {} {} {}\n", checkpoint.completed ? "[x]" : "[ ]", checkpoint.name,
                              checkpoint.label);
      }
    }
    io.err << "Resume with: zefra-setup resume --from <step> --wait\n";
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
    if (auto printed = print_json(io.out, sorted_keys(doc)); !printed.ok()) {
      return std::move(printed).error();
    }
  } else {
    io.err << fmt::format("Timed out after {}s waiting for install (last: [{}] {} \u2014 {})\n",
                          timeout_seconds, to_string(waited.last.state), waited.last.step,
                          waited.last.detail);
  }
  return exit_code_for(waited.outcome);
}

}  // namespace

Result<ExitCode> run_apply(const LocalApiClient& client, const commands::Apply& args, bool json,
                           Streams io, const Env& env) {
  if (args.file && has_setup_flags(args)) {
    return Error("--file and flag-based apply are mutually exclusive in v1; use one or the other");
  }
  if (args.file) {
    auto loaded = load_setup_file(*args.file, env);
    if (!loaded.ok()) return std::move(loaded).error();
    // What the file says wins; the options only fill what it leaves out.
    if (!loaded->retry_from_step) loaded->retry_from_step = args.retry_from_step;
    if (!loaded->wait_timeout_seconds) loaded->wait_timeout_seconds = args.wait_timeout_seconds;
    return cmd_apply(client, *loaded, args.wait, args.wait_timeout_seconds, json, io);
  }
  auto loaded = load_from_flags(setup_flags_from(args), env);
  if (!loaded.ok()) return std::move(loaded).error();
  return cmd_apply(client, *loaded, args.wait, args.wait_timeout_seconds, json, io);
}

Result<ExitCode> cmd_apply(const LocalApiClient& client, const LoadedSetup& loaded, bool wait,
                           std::optional<std::uint64_t> wait_timeout_seconds, bool json,
                           Streams io) {
  for (const auto& warning : loaded.warnings) warn_stderr(io.err, warning);
  if (auto valid = validate_client_side(loaded); !valid.ok()) return std::move(valid).error();
  if (auto healthy = client.health(); !healthy.ok()) return std::move(healthy).error();

  if (loaded.cloud) {
    if (auto saved = client.put_cloud_config(*loaded.cloud); !saved.ok()) {
      return std::move(saved).error();
    }
    if (!json) io.out << "Cloud config saved.\n";
  }

  auto draft = client.put_draft(loaded.draft);
  if (!draft.ok()) return std::move(draft).error();
  if (!json) io.out << fmt::format("Draft saved (version {}).\n", draft->version);

  auto started = client.start(InstallStartRequest{loaded.retry_from_step});
  if (!started.ok()) return std::move(started).error();
  if (!json) {
    io.out << started->message << '\n' << std::flush;
    print_progress_line(io.err, started->progress);
  }

  if (!wait) {
    if (json) {
      ordered_json doc;
      doc["accepted"] = started->accepted;
      doc["message"] = started->message;
      doc["progress"] = to_json(started->progress);
      if (auto printed = print_json(io.out, sorted_keys(doc)); !printed.ok()) {
        return std::move(printed).error();
      }
    }
    return 0;
  }

  // The command line wins over the file, which wins over the default.
  const std::uint64_t timeout_seconds = wait_timeout_seconds.value_or(
      loaded.wait_timeout_seconds.value_or(kDefaultWaitTimeoutSeconds));
  auto waited =
      wait_for_terminal(client, timeout_seconds, std::chrono::seconds(1),
                        [&io](const InstallProgress& p) { print_progress_line(io.err, p); });
  if (!waited.ok()) return std::move(waited).error();

  const auto claim = read_claim(client, loaded);
  switch (waited->outcome) {
    case WaitOutcome::completed:
      return report_completed(claim, waited->last, json, io);
    case WaitOutcome::blocked:
    case WaitOutcome::failed:
      return report_stopped(client, *waited, json, io);
    case WaitOutcome::timeout:
      return report_timeout(*waited, timeout_seconds, json, io);
  }
  return Error("unknown wait outcome");
}

}  // namespace zefra
