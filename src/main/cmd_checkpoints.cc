// checkpoints: the install steps in the service's order and which of them are done.
#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <ostream>
#include <utility>

#include "main/commands.h"
#include "model/codec.h"
#include "output/output.h"

namespace zefra {

Result<ExitCode> cmd_checkpoints(const LocalApiClient& client, bool json, Streams io) {
  if (auto healthy = client.health(); !healthy.ok()) return std::move(healthy).error();
  auto checkpoints = client.checkpoints();
  if (!checkpoints.ok()) return std::move(checkpoints).error();

  if (json) {
    if (auto printed = print_json(io.out, to_json(*checkpoints)); !printed.ok()) {
      return std::move(printed).error();
    }
    return 0;
  }
  if (checkpoints->empty()) {
    io.out << "No checkpoints recorded yet.\n";
    return 0;
  }
  for (const InstallCheckpointView& checkpoint : *checkpoints) {
    io.out << fmt::format("{} {} \u2014 {}\n", checkpoint.completed ? "[x]" : "[ ]",
                          checkpoint.name, checkpoint.label);
  }
  return 0;
}

}  // namespace zefra
