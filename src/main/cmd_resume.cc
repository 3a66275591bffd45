// resume: restart a blocked or failed install from a checkpoint, optionally following it.
#include <chrono>
#include <nlohmann/json.hpp>
#include <ostream>
#include <utility>

#include "main/commands.h"
#include "model/codec.h"
#include "output/output.h"
#include "progress/wait.h"

namespace zefra {

Result<ExitCode> cmd_resume(const LocalApiClient& client, const std::string& from, bool wait,
                            std::optional<std::uint64_t> wait_timeout_seconds, bool json,
                            Streams io) {
  if (auto healthy = client.health(); !healthy.ok()) return std::move(healthy).error();
  auto started = client.start(InstallStartRequest{from});
  if (!started.ok()) return std::move(started).error();
  if (!json) {
    io.out << started->message << '\n' << std::flush;
    print_progress_line(io.err, started->progress);
  }

  if (!wait) {
    if (json) {
      if (auto printed = print_json(io.out, to_json(*started)); !printed.ok()) {
        return std::move(printed).error();
      }
    }
    return 0;
  }

  auto waited = wait_for_terminal(
      client, wait_timeout_seconds.value_or(kDefaultWaitTimeoutSeconds), std::chrono::seconds(1),
      [&io](const InstallProgress& p) { print_progress_line(io.err, p); });
  if (!waited.ok()) return std::move(waited).error();
  if (json) {
    nlohmann::ordered_json doc;
    doc["outcome"] = std::string(to_string(waited->outcome));
    doc["progress"] = to_json(waited->last);
    if (auto printed = print_json(io.out, sorted_keys(doc)); !printed.ok()) {
      return std::move(printed).error();
    }
  }
  return exit_code_for(waited->outcome);
}

}  // namespace zefra
