// Shell completion scripts written from the command-line definition itself, so Tab offers
// exactly the subcommands and options the parser accepts.
#pragma once

#include <iosfwd>
#include <map>
#include <optional>

#include "util/result.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace zefra {

// What Tab offers for an option's value. A switch takes none.
enum class ValueKind { none, text, setup_file, any_file, llm_kind, gateway_kind, checkpoint };

// The kind of each option that takes a value, tagged where the option is defined; an option
// not listed takes free text.
using ValueKinds = std::map<const CLI::Option*, ValueKind>;

// The hidden entry `zefra-setup completion bash|zsh|fish`: when the arguments ask for it,
// writes that shell's script for `app` on `out` and returns the exit status (0; 2 for an
// unknown shell, with a message on `err`). Returns nothing for every other command line.
std::optional<ExitCode> write_completion_if_asked(const CLI::App& app, const ValueKinds& kinds,
                                                  int argc, const char* const* argv,
                                                  std::ostream& out, std::ostream& err);

}  // namespace zefra
