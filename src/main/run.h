// run: parse the command line, choose the setup token, build the one client, dispatch.
#pragma once

#include "util/result.h"

namespace zefra {

// Parses the command line, resolves the token, builds the client and runs the command.
Result<ExitCode> run(int argc, const char* const* argv);

}  // namespace zefra
