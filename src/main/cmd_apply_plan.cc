// apply --dry-run: what apply (or apply --converge) would change and send, from what the device
// holds now. Only reads: nothing is stored and nothing is started.
#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <ostream>
#include <utility>

#include "claim/claim.h"
#include "install/converge.h"
#include "install/plan.h"
#include "main/cmd_apply.h"
#include "main/install_lines.h"
#include "model/codec.h"
#include "output/output.h"
#include "util/terminal_text.h"

namespace zefra {
namespace {

using nlohmann::ordered_json;

ordered_json or_null(const std::optional<std::string>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

// The last line of the plan: what would happen to the install.
std::string install_line(install::Action action, const std::optional<std::string>& resume_from) {
  switch (action) {
    case install::Action::none:
      return "nothing to do";
    case install::Action::follow:
      return "would follow the installation in progress";
    case install::Action::resume:
    case install::Action::apply:
      break;
  }
  if (resume_from) return "would resume from " + escape_for_terminal(*resume_from);
  return "would start the installation";
}

}  // namespace

Result<ExitCode> cmd_apply_plan(const LocalApiClient& client, const LoadedSetup& loaded,
                                const std::optional<install::ConvergeOptions>& converge, bool json,
                                Streams io) {
  ZEFRA_TRY(open_apply(client, loaded, io));

  // Plain apply starts from the step the setup names, if any; converge decides it.
  DeviceStatusResponse status;
  install::Action action = install::Action::apply;
  std::optional<std::string> resume_from;
  if (!converge) {
    ZEFRA_TRY_ASSIGN(status, client.status());
    resume_from = loaded.retry_from_step;
  } else {
    ZEFRA_TRY_ASSIGN(const install::Assessment found,
                     install::assess(client, *converge, install::UnreadCheckpoints::fail));
    status = found.status;
    action = found.decision.action;
    if (found.decision.resume_from) resume_from = found.decision.resume_from->name;
  }
  ZEFRA_TRY_ASSIGN(const std::optional<SetupDraftView> stored, client.get_draft());
  ZEFRA_TRY_ASSIGN(const CloudConfig stored_cloud, client.get_cloud_config());

  const std::vector<install::Change> changes =
      install::writes(action)
          ? install::setup_changes(loaded.draft, loaded.cloud, stored, stored_cloud)
          : std::vector<install::Change>{};
  const std::vector<std::string_view> writes =
      install::planned_writes(action, loaded.cloud.has_value());

  if (!json) {
    io.out << "Action: " << install::to_string(action) << '\n';
    for (const auto& change : changes) io.out << install::change_line(change) << '\n';
    io.out << install_line(action, resume_from) << '\n';
    return 0;
  }

  // The claim only adds to the document, as in status: no diagnostics, no claim.
  std::optional<ClaimHandoff> claim;
  if (auto diagnostics = client.diagnostics()) {
    claim = format_claim_handoff(*diagnostics, stored_cloud.api_base_url,
                                 stored ? stored->device_name : std::nullopt);
  }
  ordered_json doc;
  doc["action"] = std::string(install::to_string(action));
  doc["changes"] = ordered_json::array();
  for (const auto& change : changes) {
    doc["changes"].push_back(
        {{"from", or_null(change.from)}, {"path", change.path}, {"to", or_null(change.to)}});
  }
  doc["claim"] = claim ? to_json(*claim) : ordered_json(nullptr);
  doc["progress"] = to_json(status.install_progress);
  doc["resume_from"] = or_null(resume_from);
  doc["writes"] = ordered_json::array();
  for (const auto request : writes) doc["writes"].push_back(std::string(request));
  ZEFRA_TRY(print_json(io.out, sorted_keys(doc)));
  return 0;
}

}  // namespace zefra
