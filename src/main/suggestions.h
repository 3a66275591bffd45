// "Did you mean `NAME`?" for an argument the parser did not expect.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "main/definition.h"

namespace zefra {

// For an option: the closest option of the chosen subcommand (`chosen`, nullptr when none was
// given) or of the top level. For any other word before a subcommand: the closest subcommand
// help lists. Nothing when no name is close enough.
std::optional<std::string> suggestion_for(const Definition& def, const CommandDecl* chosen,
                                          std::string_view arg);

}  // namespace zefra
