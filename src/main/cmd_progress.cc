// progress: the install progress once, or followed until the installation ends.
#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <ostream>
#include <utility>

#include "install/install.h"
#include "main/commands.h"
#include "model/codec.h"
#include "output/output.h"
#include "progress/wait.h"

namespace zefra {

Result<ExitCode> cmd_progress(const LocalApiClient& client, bool follow,
                              std::optional<std::uint64_t> wait_timeout_seconds, bool json,
                              Streams io) {
  ZEFRA_TRY(client.health());

  if (!follow) {
    ZEFRA_TRY_ASSIGN(const InstallProgress progress, client.progress());
    if (json) {
      ZEFRA_TRY(print_json(io.out, to_json(progress)));
      return 0;
    }
    // A blocked or failed installation is still a successful look at it.
    io.out << fmt::format("[{}] {} \u2014 {}\n", to_string(progress.state), progress.step,
                          progress.detail);
    return 0;
  }

  ZEFRA_TRY_ASSIGN(
      const WaitResult waited,
      install::follow(
          client, follow_on_stderr(wait_timeout_seconds.value_or(kDefaultWaitTimeoutSeconds), io)));
  if (json) ZEFRA_TRY(print_json(io.out, to_json(waited.last)));
  return exit_code_for(waited.outcome);
}

}  // namespace zefra
