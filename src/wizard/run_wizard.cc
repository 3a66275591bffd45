// The wizard on the process's own terminal and streams.
#include <unistd.h>

#include <iostream>
#include <utility>

#include "wizard/defaults.h"
#include "wizard/flow.h"
#include "wizard/io.h"
#include "wizard/stdin_reader.h"
#include "wizard/terminal.h"
#include "wizard/wizard.h"

namespace zefra {

Result<ExitCode> run_wizard(LocalApiClient client, bool json, ClaimQr claim_qr,
                            ErrLines* err_lines) {
  ProcessTerminal terminal;
  // Every answer of the run comes through this one reader of standard input.
  FdByteBuf stdin_buffer(STDIN_FILENO);
  std::istream in(&stdin_buffer);
  const SystemDefaultSources sources;
  LiveMode err_mode = live_mode(STDERR_FILENO, sources.env());
  err_mode.shared = err_lines;
  WizardIo io{std::cout, in, std::cerr, terminal, sources, err_mode, std::move(claim_qr)};
  return run_wizard_on(io, std::move(client), json);
}

}  // namespace zefra
