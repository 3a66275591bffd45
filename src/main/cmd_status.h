// status: device status, install progress and the claim information in one view.
#pragma once

#include "main/command.h"

namespace zefra {

struct StatusOptions {
  bool qr = false;
};
void define_command(Options& o, StatusOptions& options);
Result<ExitCode> run_command(const Context& context, const StatusOptions& options);

}  // namespace zefra
