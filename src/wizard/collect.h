// Asking the setup questions, showing them back, and storing and starting the install.
#pragma once

#include <iosfwd>
#include <optional>

#include "client/local_api_client.h"
#include "model/records.h"
#include "util/result.h"
#include "wizard/io.h"

namespace zefra {

class Terminal;

// Device name, time zone, AI provider and cloud registration, then the review; on
// confirmation stores the settings, starts the install, follows it and reports. Returns 0
// (completed or declined), 2 (blocked or failed) or 3 (timed out). `prefill` is a draft saved
// by an earlier run whose values become the suggested answers.
Result<ExitCode> collect_review_install(WizardIo& io, const LocalApiClient& client,
                                        const std::optional<SetupDraftView>& prefill);

// The AI provider questions (hosted or local Ollama); `prefill` suggests the choice and the
// visible answers, never a secret.
Result<LlmProviderDraftRequest> prompt_llm_prefilled(
    std::ostream& out, std::istream& in, Terminal& terminal,
    const std::optional<LlmProviderDraftView>& prefill);

// The setup about to be installed, secrets as eight asterisks, then an empty line.
Result<void> print_review(std::ostream& out, const SetupDraftRequest& draft,
                          const std::optional<CloudConfig>& cloud);

// A saved draft in the review's layout: enabled gateways only, a cloud line only when a
// stored base URL is known, no trailing empty line.
Result<void> print_draft_summary(std::ostream& out, const SetupDraftView& draft,
                                 const std::optional<CloudConfig>& cloud);

}  // namespace zefra
