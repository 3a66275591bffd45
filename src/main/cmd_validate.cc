// Placeholder until the command is built.
#include "main/commands.h"

namespace zefra {
Result<ExitCode> cmd_validate(const LocalApiClient&, const std::filesystem::path&, bool, bool,
                              Streams, const Env&) {
  return Error("validate is not available yet");
}
}  // namespace zefra
