// clear-draft: remove the staged draft from the service, only when confirmed with --yes.
#include <nlohmann/json.hpp>
#include <ostream>
#include <utility>

#include "main/commands.h"
#include "model/codec.h"
#include "output/output.h"
#include "util/terminal_text.h"

namespace zefra {

Result<ExitCode> cmd_clear_draft(const LocalApiClient& client, bool yes, bool json, Streams io) {
  // Checked before anything is sent: an unconfirmed run must leave the service untouched.
  if (!yes) return Error("refusing to clear staged config without --yes");
  ZEFRA_TRY(client.health());
  ZEFRA_TRY_ASSIGN(const RecoveryActionResponse cleared, client.clear_draft());
  if (json) {
    ZEFRA_TRY(print_json(io.out, to_json(cleared)));
    return 0;
  }
  io.out << escape_for_terminal(cleared.message) << '\n';
  return 0;
}

}  // namespace zefra
