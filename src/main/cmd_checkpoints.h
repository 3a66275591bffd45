// checkpoints: the install steps in the service's order and which of them are done.
#pragma once

#include "main/command.h"

namespace zefra {

struct CheckpointsOptions {};
Result<ExitCode> run_command(const Context& context, const CheckpointsOptions& options);

}  // namespace zefra
