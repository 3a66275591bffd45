// completion bash|zsh|fish: the shell's completion script, a shim that asks the program itself
// (the hidden entry __complete) what fits the word being completed.
#pragma once

#include <string>
#include <vector>

#include "main/command.h"

namespace zefra {

struct CompletionOptions {
  std::vector<std::string> words;
};

Result<ExitCode> run_command(const Context& context, const CompletionOptions& options);

}  // namespace zefra
