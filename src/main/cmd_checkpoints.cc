/*
 * Lists the service's install checkpoints, one line each or as a single JSON document, once a
 * health call has succeeded.
 */
#include "main/cmd_checkpoints.h"

#include <nlohmann/json.hpp>
#include <ostream>
#include <utility>

#include "install/outcome.h"
#include "main/cli.h"
#include "model/codec.h"
#include "output/output.h"

namespace zefra {
namespace {

Result<ExitCode> cmd_checkpoints(const LocalApiClient& client, bool json, Streams io) {
  ZEFRA_TRY(client.health());
  ZEFRA_TRY_ASSIGN(const std::vector<InstallCheckpointView> checkpoints, client.checkpoints());

  // Tested before the empty case, so with --json an empty list is still printed as JSON and the
  // sentence below never mixes into machine-read output.
  if (json) {
    ZEFRA_TRY(print_json(io.out, to_json(checkpoints)));
    return 0;
  }
  if (checkpoints.empty()) {
    io.out << "No checkpoints recorded yet.\n";
    return 0;
  }
  for (const InstallCheckpointView& checkpoint : checkpoints) {
    io.out << install::checkpoint_line(checkpoint) << '\n';
  }
  return 0;
}

}  // namespace

Result<ExitCode> run_command(const Context& context, const CheckpointsOptions&) {
  return cmd_checkpoints(*context.client, context.cli.json, context.io);
}

}  // namespace zefra
