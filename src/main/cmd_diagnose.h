// diagnose: collects the facts, judges them and prints the report (diagnose/).
#pragma once

#include "main/command.h"

namespace zefra {

struct DiagnoseOptions {};
Result<ExitCode> run_command(const Context& context, const DiagnoseOptions& options);

}  // namespace zefra
