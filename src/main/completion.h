// Shell completion scripts written from the command-line definition itself, so Tab offers
// exactly the subcommands and options the parser accepts.
#pragma once

#include <iosfwd>
#include <optional>

#include "util/result.h"

namespace CLI {
class App;
}

namespace zefra {

// The hidden entry `zefra-setup completion bash|zsh|fish`: when the arguments ask for it,
// writes that shell's script for `app` on `out` and returns the exit status (0; 2 for an
// unknown shell, with a message on `err`). Returns nothing for every other command line.
std::optional<ExitCode> write_completion_if_asked(const CLI::App& app, int argc,
                                                  const char* const* argv, std::ostream& out,
                                                  std::ostream& err);

}  // namespace zefra
