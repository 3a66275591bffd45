// progress: the install progress once, or followed until the installation ends.
#include <fmt/format.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <ostream>
#include <utility>

#include "main/commands.h"
#include "model/codec.h"
#include "output/output.h"
#include "progress/wait.h"

namespace zefra {

Result<ExitCode> cmd_progress(const LocalApiClient& client, bool follow,
                              std::optional<std::uint64_t> wait_timeout_seconds, bool json,
                              Streams io) {
  if (auto healthy = client.health(); !healthy.ok()) return std::move(healthy).error();

  if (!follow) {
    auto progress = client.progress();
    if (!progress.ok()) return std::move(progress).error();
    if (json) {
      if (auto printed = print_json(io.out, to_json(*progress)); !printed.ok()) {
        return std::move(printed).error();
      }
      return 0;
    }
    // A blocked or failed installation is still a successful look at it.
    io.out << fmt::format("[{}] {} \u2014 {}\n", to_string(progress->state), progress->step,
                          progress->detail);
    return 0;
  }

  // Every poll reports on stderr, also with --json, so stdout keeps only the document.
  auto waited = wait_for_terminal(
      client, wait_timeout_seconds.value_or(kDefaultWaitTimeoutSeconds), std::chrono::seconds(1),
      [&io](const InstallProgress& p) { print_progress_line(io.err, p); });
  if (!waited.ok()) return std::move(waited).error();
  if (json) {
    if (auto printed = print_json(io.out, to_json(waited->last)); !printed.ok()) {
      return std::move(printed).error();
    }
  }
  return exit_code_for(waited->outcome);
}

}  // namespace zefra
