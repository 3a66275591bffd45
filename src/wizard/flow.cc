#include "wizard/flow.h"

#include <fmt/format.h>

#include <optional>
#include <ostream>
#include <string>

#include "wizard/collect.h"
#include "wizard/prompts.h"
#include "wizard/report.h"
#include "wizard/terminal.h"

namespace zefra {
namespace {

constexpr const char* kChoiceQuestion = "What would you like to do?";

struct AfterInstallReads {
  std::optional<CloudConfig> cloud;
  std::optional<TroubleshootingDiagnosticsResponse> diagnostics;
  std::optional<SetupDraftView> draft;
};

// Cloud settings, diagnostics and the saved draft, in that order; a failed read is absent.
AfterInstallReads read_after_install(const LocalApiClient& client) {
  AfterInstallReads reads;
  if (auto cloud = client.get_cloud_config()) reads.cloud = std::move(*cloud);
  if (auto diagnostics = client.diagnostics()) reads.diagnostics = std::move(*diagnostics);
  if (auto draft = client.get_draft()) reads.draft = std::move(*draft);
  return reads;
}

std::optional<ClaimHandoff> claim_from_reads(const AfterInstallReads& reads) {
  return claim_from(reads.diagnostics, reads.cloud ? reads.cloud->api_base_url : std::nullopt,
                    reads.draft ? reads.draft->device_name : std::nullopt);
}

Result<ExitCode> start_and_follow(WizardIo& io, const LocalApiClient& client,
                                  std::optional<std::string> retry_from_step) {
  InstallStartRequest request;
  request.retry_from_step = std::move(retry_from_step);
  auto started = client.start(request);
  if (!started) return std::move(started).error();
  ZEFRA_TRY(write_out(io.out, fmt::format("{}\n", started->message)));
  write_progress_line(io, started->progress);
  auto waited = wait_for_install(io, client);
  if (!waited) return std::move(waited).error();
  return finish_after_wait(io, client, *waited);
}

Result<ExitCode> restart(WizardIo& io, const LocalApiClient& client) {
  ZEFRA_TRY(write_out(io.out, "\nRestarting installation\u2026\n"));
  return start_and_follow(io, client, std::nullopt);
}

Result<ExitCode> set_up(WizardIo& io, const LocalApiClient& client) {
  std::optional<SetupDraftView> draft;
  if (auto read = client.get_draft()) draft = std::move(*read);
  std::optional<CloudConfig> cloud;
  if (auto read = client.get_cloud_config()) cloud = std::move(*read);

  if (!draft) {
    ZEFRA_TRY(write_out(io.out,
                        "Let's configure your zefra agent. Secrets stay on this device.\n"
                        "Ctrl+C cancels at any time.\n"
                        "\n"));
    return collect_review_install(io, client, std::nullopt);
  }

  ZEFRA_TRY(write_out(io.out, "I found a saved configuration from a previous session:\n\n"));
  ZEFRA_TRY(print_draft_summary(io.out, *draft, cloud));
  ZEFRA_TRY(write_out(io.out, "\n"));
  auto choice =
      prompt_choice(io.out, io.in, kChoiceQuestion,
                    {"Continue with these settings (edit if needed)", "Start over from scratch"});
  if (!choice) return std::move(choice).error();
  if (*choice == 1) return collect_review_install(io, client, draft);

  ZEFRA_TRY(write_out(io.out, "\n"));
  auto clear =
      prompt_yes_no(io.out, io.in, "This will clear your saved configuration. Continue?", false);
  if (!clear) return std::move(clear).error();
  if (!*clear) {
    ZEFRA_TRY(write_out(io.out, "Keeping existing configuration.\n"));
    return collect_review_install(io, client, draft);
  }
  if (auto cleared = client.clear_draft(); !cleared) return std::move(cleared).error();
  ZEFRA_TRY(write_out(io.out, "\u2713 Cleared. Starting fresh.\n\n"));
  return collect_review_install(io, client, std::nullopt);
}

}  // namespace

Result<ExitCode> run_wizard_on(WizardIo& io, LocalApiClient client, bool json) {
  if (json) return Error("wizard does not support --json; use apply/validate for automation");
  if (!io.terminal.input_is_terminal()) {
    return Error(
        "wizard requires an interactive terminal (TTY).\n"
        "For non-interactive setup use:\n"
        "zefra-setup apply --file setup.yaml --wait\n"
        "or flag-based apply (see zefra-setup apply --help).");
  }

  ZEFRA_TRY(write_out(io.out,
                      "\nzefra setup\n\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
                      "\u2500\u2500\u2500\u2500\n\n"));
  ZEFRA_TRY(flush_out(io.out));

  if (auto healthy = client.health(); !healthy) {
    return Error(fmt::format("local-api is not reachable on loopback ({}).\n"
                             "Start it first: systemctl start zefra-ferrox-local-api\n"
                             "or run: zefra-ferrox-setup",
                             client.base_url()),
                 std::move(healthy).error());
  }

  auto status = client.status();
  if (!status) return std::move(status).error();

  if (status->setup_token_required && client.setup_token().value_or("").empty()) {
    auto token = prompt_secret(io.out, io.in, io.terminal,
                               "This device needs a setup token. Paste it", "", true);
    if (!token) return std::move(token).error();
    auto with_token = client.with_setup_token(std::move(*token));
    if (!with_token) return std::move(with_token).error();
    client = std::move(*with_token);
  }

  switch (status->install_progress.state) {
    case InstallState::idle:
      return set_up(io, client);
    case InstallState::queued:
    case InstallState::running:
      return follow_progress(io, client, *status);
    case InstallState::completed:
      return show_completed(io, client, *status);
    case InstallState::blocked:
    case InstallState::failed:
      return handle_blocked_or_failed(io, client, *status);
  }
  return set_up(io, client);
}

Result<ExitCode> follow_progress(WizardIo& io, const LocalApiClient& client,
                                 const DeviceStatusResponse& status) {
  ZEFRA_TRY(write_out(io.out, "Installation is already in progress:\n"));
  write_progress_line(io, status.install_progress);
  ZEFRA_TRY(write_out(io.out,
                      "\n"
                      "Following progress until completion\u2026 (Ctrl+C to stop watching)\n"
                      "\n"));
  ZEFRA_TRY(flush_out(io.out));
  auto waited = wait_for_install(io, client);
  if (!waited) return std::move(waited).error();
  return finish_after_wait(io, client, *waited);
}

Result<ExitCode> show_completed(WizardIo& io, const LocalApiClient& client,
                                const DeviceStatusResponse& status) {
  ZEFRA_TRY(write_out(io.out, "\u2713 Setup is already complete for this device.\n\n"));
  write_progress_line(io, status.install_progress);
  ZEFRA_TRY(write_out(io.out, "\n"));
  const auto claim = claim_from_reads(read_after_install(client));
  if (claim) {
    print_claim_human(io.out, *claim);
  } else {
    ZEFRA_TRY(write_out(io.out, "Claim status: zefra-setup status\n"));
  }
  ZEFRA_TRY(flush_out(io.out));
  return 0;
}

Result<ExitCode> handle_blocked_or_failed(WizardIo& io, const LocalApiClient& client,
                                          const DeviceStatusResponse& status) {
  const InstallProgress& progress = status.install_progress;
  ZEFRA_TRY(write_out(
      io.out, fmt::format("The last installation attempt {}:\n\n  Step:   {}\n  Detail: {}\n\n",
                          progress.state == InstallState::blocked ? "blocked" : "failed",
                          progress.step, progress.detail)));

  std::vector<InstallCheckpointView> checkpoints;
  if (auto read = client.checkpoints()) checkpoints = std::move(*read);
  const InstallCheckpointView* unfinished = nullptr;
  for (const auto& checkpoint : checkpoints) {
    if (!checkpoint.completed) {
      unfinished = &checkpoint;
      break;
    }
  }

  if (unfinished != nullptr) {
    ZEFRA_TRY(write_out(io.out, fmt::format("I can resume from '{}' (the first unfinished step), "
                                            "or restart from the beginning.\n\n",
                                            unfinished->label)));
    auto choice = prompt_choice(
        io.out, io.in, kChoiceQuestion,
        {fmt::format("Resume from '{}'", unfinished->label), "Restart from the beginning"});
    if (!choice) return std::move(choice).error();
    if (*choice == 2) return restart(io, client);
    ZEFRA_TRY(write_out(io.out, fmt::format("\nResuming from '{}'\u2026\n", unfinished->label)));
    return start_and_follow(io, client, unfinished->name);
  }

  ZEFRA_TRY(write_out(
      io.out, "No resumable checkpoint available. Recommend restarting from the beginning.\n"));
  auto again = prompt_yes_no(io.out, io.in, "Restart installation from scratch?", true);
  if (!again) return std::move(again).error();
  if (*again) return restart(io, client);
  ZEFRA_TRY(write_out(io.out, "Not restarting. Fix the issue and re-run: zefra-setup\n"));
  ZEFRA_TRY(flush_out(io.out));
  return 0;
}

Result<ExitCode> finish_after_wait(WizardIo& io, const LocalApiClient& client,
                                   const WaitResult& result) {
  const auto claim = claim_from_reads(read_after_install(client));
  return write_report(io, result, claim, "\u2713 Setup complete.\n");
}

}  // namespace zefra
