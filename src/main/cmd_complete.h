// __complete: the hidden entry the completion scripts call. `zefra-setup __complete WORD...`
// prints what fits the last word (completion.h says how), and nothing else: a failure to read
// the checkpoint names from the service only means there are none to offer.
#pragma once

#include <string>
#include <vector>

#include "main/command.h"

namespace zefra {

inline constexpr const char* kCompleteCommandName = "__complete";

struct CompleteOptions {
  std::vector<std::string> words;
};

Result<ExitCode> run_command(const Context& context, const CompleteOptions& options);

}  // namespace zefra
