#include "main/cmd_wizard.h"

#include <utility>

#include "main/cli.h"
#include "main/option_texts.h"
#include "wizard/wizard.h"

namespace zefra {

void define_command(Options& o, WizardOptions& options) { o.flag("--qr", options.qr, kQrHelp); }

Result<ExitCode> run_command(const Context& context, const WizardOptions& options) {
  return run_wizard(std::move(*context.client), context.cli.json,
                    ClaimQr{options.qr, context.cli.json, context.io.out_terminal},
                    &context.err_lines);
}

}  // namespace zefra
