// What diagnose's facts mean, each with the step to take next.
#include <fmt/format.h>

#include "diagnose/diagnose.h"
#include "install/outcome.h"
#include "util/terminal_text.h"

namespace zefra {
namespace {

// Turns collected facts into a list of findings, errors first and warnings after them, each paired
// with the next step. It works from the facts alone and sends no request, so the same facts give
// the same list. A reading that was not tried adds nothing here: when the health check failed, one
// error about the service stands for all the skipped reads. Text that comes from the service or
// the user is escaped as it goes into a message, because print_report writes messages as they
// stand.
constexpr const char* kServiceUnit = "zefra-ferrox-local-api";
constexpr const char* kTraceHint = "zefra-setup -vv diagnose shows the requests and answers";

std::string text_of(const Error& error) { return escape_for_terminal(error.full_text()); }

// Folds "not tried" and "failed" into nullptr for callers that need just the value. The pointer
// leads into the facts, so it must not outlive them.
template <class T>
const T* value_of(const Reading<T>& reading) {
  return reading && reading->ok() ? &reading->value() : nullptr;
}

// A failed read other than the progress, whose failure says something about the token.
template <class T>
void add_failed_read(std::vector<Finding>& out, const Reading<T>& reading, std::string_view what) {
  // A reading that was not tried stays silent, since the health finding already explains it.
  if (!reading || reading->ok()) return;
  out.push_back({"error", fmt::format("Could not read {}: {}", what, text_of(reading->error())),
                 kTraceHint});
}

// An unauthorized answer is split by whether a token was configured at all, because the next step
// differs: supply one, or replace the one in use.
void add_token_finding(std::vector<Finding>& out, const DiagnoseFacts& facts) {
  if (!facts.progress || facts.progress->ok()) return;
  const Error& error = facts.progress->error();
  // Any other failure, such as a timeout, says nothing about the token and is reported like the
  // other reads.
  if (!error.is_unauthorized()) {
    add_failed_read(out, facts.progress, "the install progress");
    return;
  }
  if (facts.token_source.empty()) {
    out.push_back({"error",
                   "The service wants a setup token and none is configured: " + text_of(error),
                   "pass --setup-token-file FILE (- for standard input) or set "
                   "ZEFRA_FERROX_SETUP_TOKEN"});
  } else {
    // The message names where the token came from; the facts do not hold the token itself.
    out.push_back({"error",
                   fmt::format("The service refused the setup token from {}: {}",
                               escape_for_terminal(facts.token_source), text_of(error)),
                   "check the token the device shows for its setup and pass that one"});
  }
}

// Where the install stands: the progress read, else the one in the device status.
const InstallProgress* install_progress(const DiagnoseFacts& facts) {
  // The status read does not carry the setup token, so a refused token can still leave the install
  // state known through it.
  if (const auto* progress = value_of(facts.progress)) return progress;
  if (const auto* status = value_of(facts.status)) return &status->install_progress;
  return nullptr;
}

}  // namespace

// The order of the blocks is the order of the report, so a new check belongs where a helper should
// act on it. The list is empty when nothing needs attention.
std::vector<Finding> findings_of(const DiagnoseFacts& facts) {
  std::vector<Finding> out;
  const std::string url = escape_for_terminal(facts.base_url);
  // Must be tested before the general health failure, which also holds for a base URL that is not
  // loopback and would suggest starting the service.
  if (!facts.health && facts.health.error().is_not_loopback()) {
    // Nothing was sent: the next step is a different base URL, not the service.
    out.push_back({"error",
                   fmt::format("The base URL {} is refused: {}", url,
                               text_of(facts.health.error())),
                   facts.base_url_source == ApiBaseSource::environment
                       ? fmt::format("set {} to a loopback base URL, or unset it for {}",
                                     kApiBaseVariable, kDefaultApiBase)
                       : fmt::format("use a loopback base URL, such as --api-base {}",
                                     kDefaultApiBase)});
  } else if (!facts.health) {
    const Error& error = facts.health.error();
    // The health check failed with an answer (an unsuccessful status) or without one.
    const bool answered = error.cause() == nullptr;
    // A service that answered is running, so the hint is a restart; one that gave no answer gets a
    // start.
    out.push_back({"error",
                   fmt::format("The local setup service at {} {}: {}", url,
                               answered ? "is not healthy" : "is not reachable", text_of(error)),
                   fmt::format("systemctl {} {}", answered ? "restart" : "start", kServiceUnit)});
  }

  add_failed_read(out, facts.status, "the device status");
  add_token_finding(out, facts);
  add_failed_read(out, facts.checkpoints, "the checkpoints");
  add_failed_read(out, facts.diagnostics, "the troubleshooting diagnostics");
  add_failed_read(out, facts.cloud, "the cloud settings");
  add_failed_read(out, facts.draft, "the staged draft");

  // Null when neither the progress nor the status could be read; the checks below must allow for
  // that.
  const InstallProgress* progress = install_progress(facts);
  if (progress != nullptr &&
      (progress->state == InstallState::blocked || progress->state == InstallState::failed)) {
    // The checkpoints may have failed to load even though the state is known; resume_command then
    // gets an empty list.
    const auto* checkpoints = value_of(facts.checkpoints);
    out.push_back({"error",
                   fmt::format("The installation is {} at {}: {}", to_string(progress->state),
                               escape_for_terminal(progress->step),
                               escape_for_terminal(progress->detail)),
                   install::resume_command(checkpoints != nullptr ? *checkpoints
                                                         : std::vector<InstallCheckpointView>{})});
  }

  // Two levels of absence: a null pointer means the draft was not read, an empty optional means
  // the service answered that there is none. Only the second justifies the warning.
  if (const auto* draft = value_of(facts.draft); draft != nullptr && !draft->has_value()) {
    // A finished, queued or running install needs no staged draft. Unknown progress does not count
    // as settled, so the warning still appears then.
    const bool settled = progress != nullptr && (progress->state == InstallState::completed ||
                                                 progress->state == InstallState::queued ||
                                                 progress->state == InstallState::running);
    if (!settled) {
      out.push_back({"warning", "No setup draft is staged, so there is nothing to install",
                     "zefra-setup apply --file setup.yaml --wait (zefra-setup template writes "
                     "a starting file)"});
    }
  }

  if (const auto* diagnostics = value_of(facts.diagnostics)) {
    const TroubleshootingCloudBridge& bridge = diagnostics->cloud_bridge;
    const bool completed = progress != nullptr && progress->state == InstallState::completed;
    // Comparing optionals makes a missing claim state count as unclaimed too. Without a claim code
    // there is nothing to show, so no warning is added.
    if (completed && bridge.claim_code && bridge.claim_state != std::optional<std::string>("claimed")) {
      out.push_back({"warning",
                     fmt::format("Setup is complete but the device is not claimed yet (claim "
                                 "code {})",
                                 escape_for_terminal(*bridge.claim_code)),
                     "zefra-setup status shows the claim link to open"});
    }
    // Independent of the install state, so it can appear together with the claim warning.
    if (bridge.last_error) {
      out.push_back({"warning",
                     "zefra Cloud registration reported: " + escape_for_terminal(*bridge.last_error),
                     "zefra-setup status shows the claim state"});
    }
  }

  // Only a definite "no" warns; an unknown clock compares unequal to false and stays silent.
  if (facts.clock_synchronized == std::optional<bool>(false)) {
    out.push_back({"warning",
                   "The system clock is not synchronised; a wrong clock breaks cloud registration",
                   "timedatectl set-ntp true"});
  }
  return out;
}

}  // namespace zefra
