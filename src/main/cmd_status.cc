/*
 * Gathers the device status and the claim information and prints them as one JSON document or as
 * labelled lines. Health and status must both succeed, in that order; the claim is optional, and
 * its absence does not change the exit code. The claim is read after the status because it takes
 * the local hostname from it.
 */
#include "main/cmd_status.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <utility>

#include "claim/claim.h"
#include "claim/claim_qr.h"
#include "install/outcome.h"
#include "main/cli.h"
#include "main/option_texts.h"
#include "model/codec.h"
#include "output/output.h"
#include "util/terminal_text.h"

namespace zefra {
namespace {

Result<ExitCode> cmd_status(const LocalApiClient& client, bool json, bool qr, Streams io) {
  ZEFRA_TRY(client.health());
  ZEFRA_TRY_ASSIGN(const DeviceStatusResponse status, client.status());

  // Cloud settings and diagnostics only add to the view: a failure of either drops what
  // depends on it, silently.
  const std::optional<ClaimHandoff> claim =
      install::read_claim(client, std::nullopt, status.local_hostname);

  if (json) {
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    doc["status"] = to_json(status);
    // The key stays in the document when there is no claim, with null as its value, so readers can
    // rely on finding it.
    doc["claim"] = claim ? to_json(*claim) : nlohmann::ordered_json(nullptr);
    ZEFRA_TRY(print_json(io.out, doc));
    return 0;
  }

  // A reference into status, which lives until the function returns, so nothing is copied.
  const InstallProgress& progress = status.install_progress;
  // The base URL may come from the environment; escaped like the service's texts below.
  io.out << fmt::format("Local API: {}\n", escape_for_terminal(client.base_url()));
  // fmt writes a bool as true or false, not as 1 or 0.
  io.out << fmt::format("Setup token required: {}\n", status.setup_token_required);
  io.out << fmt::format("Staged draft present: {}\n", status.staged_draft_present);
  // Without a hostname the whole line is left out, so the number of lines varies.
  if (status.local_hostname) {
    io.out << fmt::format("Local hostname: {}\n", escape_for_terminal(*status.local_hostname));
  }
  io.out << fmt::format("Progress: [{}] {} \u2014 {}\n", to_string(progress.state),
                        escape_for_terminal(progress.step), escape_for_terminal(progress.detail));
  if (claim) {
    io.out << '\n';
    print_claim(io.out, io.err, *claim, ClaimQr{qr, json, io.out_terminal});
  }
  return 0;
}

}  // namespace

void define_command(Options& o, StatusOptions& options) { o.flag("--qr", options.qr, kQrHelp); }

Result<ExitCode> run_command(const Context& context, const StatusOptions& options) {
  return cmd_status(*context.client, context.cli.json, options.qr, context.io);
}

}  // namespace zefra
