#include "main/command_table.h"

#include "main/cmd_apply.h"
#include "main/cmd_checkpoints.h"
#include "main/cmd_clear_draft.h"
#include "main/cmd_complete.h"
#include "main/cmd_completion.h"
#include "main/cmd_diagnose.h"
#include "main/cmd_firstboot.h"
#include "main/cmd_progress.h"
#include "main/cmd_resume.h"
#include "main/cmd_status.h"
#include "main/cmd_template.h"
#include "main/cmd_validate.h"
#include "main/cmd_wizard.h"

namespace zefra {
namespace {

template <class O>
std::unique_ptr<Command> make() {
  return std::make_unique<CommandOf<O>>();
}

constexpr CommandRow kCommands[] = {
    {"wizard", "Interactive setup wizard (same flow as the browser UI)", make<WizardOptions>},
    {"status", "Show device status, progress, and claim summary", make<StatusOptions>},
    {"validate", "Validate a setup file offline (schema + required fields)", make<ValidateOptions>},
    {"apply", "Apply config: optional cloud config, put draft, start install", make<ApplyOptions>},
    {"progress", "Show current install progress", make<ProgressOptions>},
    {"checkpoints", "List install checkpoints", make<CheckpointsOptions>},
    {"resume", "Resume install from a checkpoint step", make<ResumeOptions>},
    {"clear-draft", "Clear staged setup draft (requires --yes)", make<ClearDraftOptions>},
    {"diagnose", "Report what is wrong and what to do next (reads only)", make<DiagnoseOptions>},
    {"template", "Print a starting setup file for the chosen kinds", make<TemplateOptions>},
    {"firstboot", "Set the device up from a setup file left for its first boot (run by the unit)",
     make<FirstbootOptions>},
    {"completion", "", make<CompletionOptions>},
    {kCompleteCommandName, "", make<CompleteOptions>},
};

}  // namespace

std::span<const CommandRow> command_table() { return kCommands; }

}  // namespace zefra
