// wizard: the guided setup on a terminal (wizard/); also what runs without a subcommand.
#pragma once

#include "main/command.h"

namespace zefra {

struct WizardOptions {
  static constexpr bool kReadsStandardInput = true;
  bool qr = false;
};

void define_command(Options& o, WizardOptions& options);
Result<ExitCode> run_command(const Context& context, const WizardOptions& options);

}  // namespace zefra
