// clear-draft: remove the staged draft from the service, only when confirmed with --yes.
#pragma once

#include "main/command.h"

namespace zefra {

struct ClearDraftOptions {
  bool yes = false;
};

void define_command(Options& o, ClearDraftOptions& options);
Result<ExitCode> run_command(const Context& context, const ClearDraftOptions& options);

}  // namespace zefra
