/*
 * Clears the staged draft through the service and prints the reply, either as JSON or as its
 * message alone. define_command binds --yes to the options that run_command later passes on, and
 * without that flag the command ends in an error before either service call.
 */
#include "main/cmd_clear_draft.h"

#include <nlohmann/json.hpp>
#include <ostream>
#include <utility>

#include "main/cli.h"
#include "model/codec.h"
#include "output/output.h"
#include "util/terminal_text.h"

namespace zefra {
namespace {

Result<ExitCode> cmd_clear_draft(const LocalApiClient& client, bool yes, bool json, Streams io) {
  // Checked before anything is sent: an unconfirmed run must leave the service untouched.
  if (!yes) return Error("refusing to clear staged config without --yes");
  ZEFRA_TRY(client.health());
  ZEFRA_TRY_ASSIGN(const RecoveryActionResponse cleared, client.clear_draft());
  if (json) {
    ZEFRA_TRY(print_json(io.out, to_json(cleared)));
    return 0;
  }
  // The message is the service's text, so it is escaped before it can reach a terminal.
  io.out << escape_for_terminal(cleared.message) << '\n';
  return 0;
}

}  // namespace

void define_command(Options& o, ClearDraftOptions& options) {
  o.flag("--yes", options.yes, "Confirm clearing the staged draft");
}

Result<ExitCode> run_command(const Context& context, const ClearDraftOptions& options) {
  return cmd_clear_draft(*context.client, options.yes, context.cli.json, context.io);
}

}  // namespace zefra
