// Placeholder until the command is built.
#include "main/commands.h"

namespace zefra {
Result<ExitCode> cmd_clear_draft(const LocalApiClient&, bool, bool, Streams) {
  return Error("clear-draft is not available yet");
}
}  // namespace zefra
