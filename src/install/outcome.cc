/*
 * Gathers what a report says about an install and formats it as text. The claim functions read the
 * cloud settings and diagnostics, then leave it to claim_of to pick the base URL and build the
 * handoff. A failed read becomes an empty value, except for the diagnostics in
 * read_claim_for_saved_setup_or_error. The functions that build lines make no requests and escape
 * the service's free text.
 */
#include "install/outcome.h"

#include <fmt/format.h>

#include <utility>

#include "install/converge.h"
#include "util/terminal_text.h"

namespace zefra::install {
namespace {

// A failed read leaves its member empty and does not stop the other read.
struct ClaimReads {
  std::optional<CloudConfig> cloud;
  std::optional<TroubleshootingDiagnosticsResponse> diagnostics;
};

ClaimReads read_cloud_and_diagnostics(const LocalApiClient& client) {
  ClaimReads reads;
  if (auto cloud = client.get_cloud_config()) reads.cloud = std::move(cloud).value();
  if (auto diagnostics = client.diagnostics()) reads.diagnostics = std::move(diagnostics).value();
  return reads;
}

std::optional<ClaimHandoff> claim_of(const ClaimReads& reads,
                                     const std::optional<std::string>& fallback_base_url,
                                     const std::optional<std::string>& device_label) {
  if (!reads.diagnostics) return std::nullopt;
  // Stored settings that lack a base URL count as none stored. Stored A with fallback B gives A;
  // without A it gives B; with neither, the handoff is still built, from an empty URL.
  const std::optional<std::string> base_url =
      reads.cloud && reads.cloud->api_base_url ? reads.cloud->api_base_url : fallback_base_url;
  return format_claim_handoff(*reads.diagnostics, base_url, device_label);
}

// The saved draft's device name, which labels the claim; nothing when there is none.
std::optional<std::string> saved_device_name(const LocalApiClient& client) {
  // The first test is for a read that worked, the second for a draft that exists. The name in that
  // draft may itself be absent.
  if (auto draft = client.get_draft(); draft && *draft) return (*draft)->device_name;
  return std::nullopt;
}

}  // namespace

std::optional<ClaimHandoff> read_claim(const LocalApiClient& client,
                                       const std::optional<std::string>& fallback_base_url,
                                       const std::optional<std::string>& device_label) {
  return claim_of(read_cloud_and_diagnostics(client), fallback_base_url, device_label);
}

std::optional<ClaimHandoff> read_claim_for_saved_setup(const LocalApiClient& client) {
  const ClaimReads reads = read_cloud_and_diagnostics(client);
  return claim_of(reads, std::nullopt, saved_device_name(client));
}

Result<ClaimHandoff> read_claim_for_saved_setup_or_error(const LocalApiClient& client) {
  ClaimReads reads;
  // Comes first so that a failure returns before the other requests are made.
  ZEFRA_TRY_ASSIGN(reads.diagnostics, client.diagnostics());
  if (auto cloud = client.get_cloud_config()) reads.cloud = std::move(cloud).value();
  // The dereference relies on claim_of's early return being impossible here, as the diagnostics
  // are set by now. Another empty return added there would break this line.
  return *claim_of(reads, std::nullopt, saved_device_name(client));
}

std::vector<InstallCheckpointView> read_checkpoints(const LocalApiClient& client) {
  if (auto listed = client.checkpoints()) return std::move(listed).value();
  return {};
}

std::string stopped_line(const InstallProgress& last) {
  return fmt::format("Install {}: step={} detail={}\n", to_string(last.state),
                     escape_for_terminal(last.step), escape_for_terminal(last.detail));
}

// Both marks are three columns wide, so the names after them line up.
std::string_view checkpoint_mark(const InstallCheckpointView& checkpoint) {
  return checkpoint.completed ? "[x]" : "[ ]";
}

std::string checkpoint_line(const InstallCheckpointView& checkpoint,
                            std::string_view before_label) {
  // The separator is printed as given, unlike the name and label, so pass only fixed text for it.
  return fmt::format("{} {}{}{}", checkpoint_mark(checkpoint),
                     escape_for_terminal(checkpoint.name), before_label,
                     escape_for_terminal(checkpoint.label));
}

std::string resume_command(const std::vector<InstallCheckpointView>& checkpoints) {
  const InstallCheckpointView* unfinished = first_unfinished(checkpoints);
  // An empty list from a failed read_checkpoints also ends in the placeholder. With a completed
  // and b not, the step is b.
  const std::string step = unfinished == nullptr ? "<step>" : escape_for_terminal(unfinished->name);
  return fmt::format("zefra-setup resume --from {} --wait", step);
}

}  // namespace zefra::install
