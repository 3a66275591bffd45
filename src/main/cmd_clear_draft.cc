// clear-draft: remove the staged draft from the service, only when confirmed with --yes.
#include <nlohmann/json.hpp>
#include <ostream>
#include <utility>

#include "main/commands.h"
#include "model/codec.h"
#include "output/output.h"

namespace zefra {

Result<ExitCode> cmd_clear_draft(const LocalApiClient& client, bool yes, bool json, Streams io) {
  // Checked before anything is sent: an unconfirmed run must leave the service untouched.
  if (!yes) return Error("refusing to clear staged config without --yes");
  if (auto healthy = client.health(); !healthy.ok()) return std::move(healthy).error();
  auto cleared = client.clear_draft();
  if (!cleared.ok()) return std::move(cleared).error();
  if (json) {
    if (auto printed = print_json(io.out, to_json(*cleared)); !printed.ok()) {
      return std::move(printed).error();
    }
    return 0;
  }
  io.out << cleared->message << '\n';
  return 0;
}

}  // namespace zefra
