// Placeholder until the command is built.
#include "main/commands.h"

namespace zefra {
Result<ExitCode> run_apply(const LocalApiClient&, const commands::Apply&, bool, Streams,
                           const Env&) {
  return Error("apply is not available yet");
}
Result<ExitCode> cmd_apply(const LocalApiClient&, const LoadedSetup&, bool,
                           std::optional<std::uint64_t>, bool, Streams) {
  return Error("apply is not available yet");
}
}  // namespace zefra
