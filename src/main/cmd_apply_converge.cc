// apply --converge: what the device needs now is decided once (install::decide), then done and
// always followed to the end, as apply --wait does.
#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <utility>

#include "claim/claim.h"
#include "config/validate.h"
#include "install/converge.h"
#include "install/install.h"
#include "install/outcome.h"
#include "main/commands.h"
#include "model/codec.h"
#include "output/output.h"
#include "progress/wait.h"

namespace zefra {
namespace {

using nlohmann::ordered_json;

struct Converged {
  install::Decision decision;
  WaitResult waited;
  std::optional<ClaimHandoff> claim;
  std::vector<InstallCheckpointView> checkpoints;  // read when the install did not complete
};

// The --json document.
ordered_json document_of(const Converged& c) {
  const WaitOutcome outcome = c.waited.outcome;
  ordered_json doc;
  doc["action"] = std::string(install::to_string(c.decision.action));
  doc["changed"] = install::writes(c.decision.action);
  doc["claim"] = c.claim ? to_json(*c.claim) : ordered_json(nullptr);
  if (outcome != WaitOutcome::completed) doc["checkpoints"] = to_json(c.checkpoints);
  doc["ok"] = outcome == WaitOutcome::completed;
  doc["outcome"] = std::string(to_string(outcome));
  doc["progress"] = to_json(c.waited.last);
  doc["resume_from"] =
      c.decision.resume_from ? ordered_json(c.decision.resume_from->name) : ordered_json(nullptr);
  return sorted_keys(doc);
}

Result<ExitCode> report(const Converged& c, std::uint64_t timeout_seconds, bool json, Streams io) {
  const WaitOutcome outcome = c.waited.outcome;
  if (json) {
    ZEFRA_TRY(print_json(io.out, document_of(c)));
    return exit_code_for(outcome);
  }
  switch (outcome) {
    case WaitOutcome::completed:
      if (c.decision.action == install::Action::none) {
        io.out << "Already set up; nothing to do.\n";
        if (c.claim) {
          io.out << '\n';
          print_claim_human(io.out, *c.claim);
        }
      } else {
        print_completed_report(io.out, c.claim);
      }
      break;
    case WaitOutcome::blocked:
    case WaitOutcome::failed:
      print_stopped_report(io.err, c.waited.last, c.checkpoints);
      break;
    case WaitOutcome::timeout:
      io.err << timeout_line(timeout_seconds, c.waited.last);
      break;
  }
  return exit_code_for(outcome);
}

// Stores the setup as apply does, then starts from the decided step and follows.
Result<WaitResult> stage_start_and_follow(const LocalApiClient& client, const LoadedSetup& loaded,
                                          const install::Decision& decision,
                                          std::uint64_t timeout_seconds, bool json, Streams io,
                                          LiveProgress& lines) {
  ZEFRA_TRY_ASSIGN(const SetupDraftView draft,
                   install::stage(client, loaded.draft, loaded.cloud,
                                  install::CloudSending::whenever_present, [&] {
                                    if (!json) io.out << "Cloud config saved.\n";
                                  }));
  if (!json) io.out << fmt::format("Draft saved (version {}).\n", draft.version);
  std::optional<std::string> from;
  if (decision.resume_from) from = decision.resume_from->name;
  return install::start_and_follow(client, std::move(from), show_start(json, io, lines),
                                   follow_on_stderr(timeout_seconds, lines));
}

// Decides, acts and follows; what happened, for a report.
Result<Converged> converge(const LocalApiClient& client, const LoadedSetup& loaded,
                           const install::ConvergeOptions& options, std::uint64_t timeout_seconds,
                           bool json, Streams io) {
  for (const auto& warning : loaded.warnings) warn_stderr(io.err, warning);
  ZEFRA_TRY(validate_client_side(loaded));
  ZEFRA_TRY(client.health());

  ZEFRA_TRY_ASSIGN(const DeviceStatusResponse status, client.status());
  const InstallState state = status.install_progress.state;
  std::vector<InstallCheckpointView> checkpoints;
  // The step to resume from must be known: guessing "none" would start the install afresh.
  if (install::needs_checkpoints(state, options)) {
    ZEFRA_TRY_ASSIGN(checkpoints, client.checkpoints());
  }

  Converged c;
  c.decision = install::decide(state, checkpoints, options);

  if (c.decision.action == install::Action::none) {
    c.waited = WaitResult{status.install_progress, WaitOutcome::completed};
    c.claim = install::read_claim_for_saved_setup(client);
    return c;
  }

  LiveProgress lines = progress_lines(io);
  if (c.decision.action == install::Action::follow) {
    if (!json) io.out << "Following the installation already in progress.\n" << std::flush;
    ZEFRA_TRY_ASSIGN(c.waited, install::follow(client, follow_on_stderr(timeout_seconds, lines)));
  } else {
    ZEFRA_TRY_ASSIGN(c.waited, stage_start_and_follow(client, loaded, c.decision, timeout_seconds,
                                                      json, io, lines));
  }
  lines.finish();

  // An install this run did not configure is labelled by the setup the device holds.
  c.claim =
      c.decision.action == install::Action::follow
          ? install::read_claim_for_saved_setup(client)
          : install::read_claim(client, loaded.cloud ? loaded.cloud->api_base_url : std::nullopt,
                                loaded.draft.device_name);
  if (c.waited.outcome != WaitOutcome::completed) c.checkpoints = install::read_checkpoints(client);
  return c;
}

// The command line wins over the file, which wins over the default.
std::uint64_t timeout_for(const LoadedSetup& loaded,
                          std::optional<std::uint64_t> wait_timeout_seconds) {
  return wait_timeout_seconds.value_or(
      loaded.wait_timeout_seconds.value_or(kDefaultWaitTimeoutSeconds));
}

}  // namespace

Result<ExitCode> cmd_apply_converge(const LocalApiClient& client, const LoadedSetup& loaded,
                                    const install::ConvergeOptions& options,
                                    std::optional<std::uint64_t> wait_timeout_seconds, bool json,
                                    Streams io) {
  const std::uint64_t timeout_seconds = timeout_for(loaded, wait_timeout_seconds);
  ZEFRA_TRY_ASSIGN(const Converged c, converge(client, loaded, options, timeout_seconds, json, io));
  return report(c, timeout_seconds, json, io);
}

Result<ConvergeResult> converge_to_document(const LocalApiClient& client, const LoadedSetup& loaded,
                                            const install::ConvergeOptions& options,
                                            std::optional<std::uint64_t> wait_timeout_seconds,
                                            Streams io) {
  const std::uint64_t timeout_seconds = timeout_for(loaded, wait_timeout_seconds);
  ZEFRA_TRY_ASSIGN(const Converged c, converge(client, loaded, options, timeout_seconds, true, io));
  std::ostringstream document;
  ZEFRA_TRY(print_json(document, document_of(c)));
  ConvergeResult result;
  result.status = exit_code_for(c.waited.outcome);
  result.document = std::move(document).str();
  result.action = std::string(install::to_string(c.decision.action));
  result.outcome = std::string(to_string(c.waited.outcome));
  result.claim = c.claim;
  return result;
}

}  // namespace zefra
