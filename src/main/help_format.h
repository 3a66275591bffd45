// Help pages, every line composed here from the definition (none by the parser, whose own
// layout differs between its versions).
#pragma once

#include <cstddef>
#include <string>

#include "main/definition.h"

namespace zefra {

// The help of `command`, or the program's own for nullptr, laid out for a terminal
// `terminal_width` columns wide, or for 80 columns when it goes elsewhere (0). Option and
// subcommand texts wrap in their column; the program's description and footers wrap only on a
// terminal, so a help saved to a file keeps their lines as written.
std::string help_page(const Definition& def, const CommandDecl* command,
                      std::size_t terminal_width);

}  // namespace zefra
