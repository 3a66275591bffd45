// status: device status, install progress and the claim information in one view.
#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <utility>

#include "claim/claim.h"
#include "main/commands.h"
#include "model/codec.h"
#include "output/output.h"

namespace zefra {

Result<ExitCode> cmd_status(const LocalApiClient& client, bool json, Streams io) {
  if (auto healthy = client.health(); !healthy.ok()) return std::move(healthy).error();
  auto status = client.status();
  if (!status.ok()) return std::move(status).error();

  // Cloud settings and diagnostics only add to the view: a failure of either drops what
  // depends on it, silently.
  std::optional<std::string> cloud_api_base_url;
  if (auto cloud = client.get_cloud_config(); cloud.ok()) cloud_api_base_url = cloud->api_base_url;
  std::optional<ClaimHandoff> claim;
  if (auto diagnostics = client.diagnostics(); diagnostics.ok()) {
    claim = format_claim_handoff(*diagnostics, cloud_api_base_url, status->local_hostname);
  }

  if (json) {
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    doc["status"] = to_json(*status);
    doc["claim"] = claim ? to_json(*claim) : nlohmann::ordered_json(nullptr);
    if (auto printed = print_json(io.out, doc); !printed.ok()) return std::move(printed).error();
    return 0;
  }

  const InstallProgress& progress = status->install_progress;
  io.out << fmt::format("Local API: {}\n", client.base_url());
  io.out << fmt::format("Setup token required: {}\n", status->setup_token_required);
  io.out << fmt::format("Staged draft present: {}\n", status->staged_draft_present);
  if (status->local_hostname)
    io.out << fmt::format("Local hostname: {}\n", *status->local_hostname);
  io.out << fmt::format("Progress: [{}] {} \u2014 {}\n", to_string(progress.state), progress.step,
                        progress.detail);
  if (claim) {
    io.out << '\n';
    print_claim_human(io.out, *claim);
  }
  return 0;
}

}  // namespace zefra
