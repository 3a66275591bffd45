// Placeholder until the command is built.
#include "main/commands.h"

namespace zefra {
Result<ExitCode> cmd_resume(const LocalApiClient&, const std::string&, bool,
                            std::optional<std::uint64_t>, bool, Streams) {
  return Error("resume is not available yet");
}
}  // namespace zefra
