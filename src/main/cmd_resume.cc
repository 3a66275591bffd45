// resume: restart a blocked or failed install from a checkpoint, optionally following it.
#include <nlohmann/json.hpp>
#include <ostream>
#include <utility>

#include "install/install.h"
#include "install/outcome.h"
#include "main/commands.h"
#include "model/codec.h"
#include "output/output.h"
#include "progress/wait.h"

namespace zefra {

Result<ExitCode> cmd_resume(const LocalApiClient& client, const std::string& from, bool wait,
                            std::optional<std::uint64_t> wait_timeout_seconds, bool json,
                            Streams io) {
  ZEFRA_TRY(client.health());
  // A misspelt step is caught here, with the names to choose from; when the service lists no
  // steps (or cannot say), the name goes to it unchecked.
  if (auto unknown = unknown_step(from, install::read_checkpoints(client))) {
    return std::move(*unknown);
  }
  if (!wait) {
    ZEFRA_TRY_ASSIGN(const InstallStartResponse started, install::start(client, from));
    ZEFRA_TRY(show_start(json, io)(started));
    if (json) ZEFRA_TRY(print_json(io.out, to_json(started)));
    return 0;
  }

  const std::uint64_t timeout_seconds = wait_timeout_seconds.value_or(kDefaultWaitTimeoutSeconds);
  ZEFRA_TRY_ASSIGN(const WaitResult waited,
                   start_and_follow_shown(client, from, timeout_seconds, json, io));
  return print_report(InstallEnd{waited, {}, {}, {}}, ReportParts::outcome_only, timeout_seconds,
                      json, io);
}

}  // namespace zefra
