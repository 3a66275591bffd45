#include "main/cmd_wizard.h"

#include <utility>

#include "main/cli.h"
#include "wizard/wizard.h"

namespace zefra {

Result<ExitCode> run_command(const Context& context, const WizardOptions&) {
  return run_wizard(std::move(*context.client), context.cli.json, &context.err_lines);
}

}  // namespace zefra
