// checkpoints: the install steps in the service's order and which of them are done.
#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <ostream>
#include <utility>

#include "install/outcome.h"
#include "main/commands.h"
#include "model/codec.h"
#include "output/output.h"
#include "util/terminal_text.h"

namespace zefra {

Result<ExitCode> cmd_checkpoints(const LocalApiClient& client, bool json, Streams io) {
  ZEFRA_TRY(client.health());
  ZEFRA_TRY_ASSIGN(const std::vector<InstallCheckpointView> checkpoints, client.checkpoints());

  if (json) {
    ZEFRA_TRY(print_json(io.out, to_json(checkpoints)));
    return 0;
  }
  if (checkpoints.empty()) {
    io.out << "No checkpoints recorded yet.\n";
    return 0;
  }
  for (const InstallCheckpointView& checkpoint : checkpoints) {
    // Names and labels are the service's: shown escaped.
    io.out << fmt::format("{} {} \u2014 {}\n", install::checkpoint_mark(checkpoint),
                          escape_for_terminal(checkpoint.name),
                          escape_for_terminal(checkpoint.label));
  }
  return 0;
}

}  // namespace zefra
