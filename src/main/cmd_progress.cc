// progress: the install progress once, or followed until the installation ends.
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

  // A single look reads the progress once and returns 0 whatever state it shows; only the followed
  // form below turns the outcome into the exit status.
  if (!follow) {
    ZEFRA_TRY_ASSIGN(const InstallProgress progress, client.progress());
    if (json) {
      ZEFRA_TRY(print_json(io.out, to_json(progress)));
      return 0;
    }
    // A blocked or failed installation is still a successful look at it.
    io.out << progress_line(fields_of(progress)) << '\n';
    return 0;
  }

  const std::uint64_t timeout_seconds = wait_timeout_seconds.value_or(kDefaultWaitTimeoutSeconds);
  LiveProgress lines = progress_lines(io);
  ZEFRA_TRY_ASSIGN(const WaitResult waited,
                   install::follow(client, follow_on_stderr(timeout_seconds, lines)));
  // Must precede the output below, because the progress lines have to be closed before anything
  // else is written.
  lines.finish();
  if (json) {
    // With json a time-out prints the last progress seen and no extra line, so the exit status is
    // what reports it.
    ZEFRA_TRY(print_json(io.out, to_json(waited.last)));
  } else if (waited.outcome == WaitOutcome::timeout) {
    io.err << timeout_line(timeout_seconds, waited.last) << std::flush;
  }
  return exit_code_for(waited.outcome);
}

}  // namespace zefra
