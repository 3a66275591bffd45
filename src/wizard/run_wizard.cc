// Placeholder until the wizard is built.
#include "wizard/wizard.h"

namespace zefra {
Result<ExitCode> run_wizard(LocalApiClient, bool) { return Error("wizard is not available yet"); }
}  // namespace zefra
