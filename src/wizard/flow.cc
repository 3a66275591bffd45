/*
 * Takes the interactive setup from its first checks to an exit status. run_wizard_on refuses what
 * cannot work, asks for a missing token, then lets the install decision and the reported state
 * pick a branch: show a completed setup, follow a running one, recover a stopped one or ask the
 * setup questions. An install followed or restarted here ends in finish_after_wait, while set_up
 * hands over to collect_review_install. Failed writes and prompts travel up as errors through
 * ZEFRA_TRY. The token has to be in the client before the decision is made with it.
 */
#include "wizard/flow.h"

#include <fmt/format.h>

#include <optional>
#include <ostream>
#include <string>

#include "claim/claim_qr.h"
#include "install/converge.h"
#include "install/install.h"
#include "install/outcome.h"
#include "util/terminal_text.h"
#include "wizard/collect.h"
#include "wizard/prompts.h"
#include "wizard/report.h"
#include "wizard/terminal.h"

namespace zefra {
namespace {

constexpr const char* kChoiceQuestion = "What would you like to do?";

// Recovery sends neither a draft nor cloud settings: only the start.
Result<ExitCode> start_and_follow(WizardIo& io, const LocalApiClient& client,
                                  std::optional<std::string> retry_from_step) {
  ZEFRA_TRY_ASSIGN(const WaitResult waited,
                   start_and_follow_shown(io, client, std::move(retry_from_step)));
  return finish_after_wait(io, client, waited);
}

// Passing no step is what makes this a start from the beginning; resuming goes through the same
// start_and_follow with a step name.
Result<ExitCode> restart(WizardIo& io, const LocalApiClient& client) {
  ZEFRA_TRY(write_out(io.out, "\nRestarting installation\u2026\n"));
  return start_and_follow(io, client, std::nullopt);
}

Result<ExitCode> set_up(WizardIo& io, const LocalApiClient& client) {
  std::optional<SetupDraftView> draft;
  // A failed read is dropped and counts as nothing saved, so the user gets the plain questions
  // instead of an error. The cloud settings below are treated alike.
  if (auto read = client.get_draft()) draft = std::move(read).value();
  std::optional<CloudConfig> cloud;
  if (auto read = client.get_cloud_config()) cloud = std::move(read).value();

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
  ZEFRA_TRY_ASSIGN(
      const std::size_t choice,
      prompt_choice(io.out, io.in, kChoiceQuestion,
                    {"Continue with these settings (edit if needed)", "Start over from scratch"}));
  // prompt_choice counts from 1 and accepts only listed numbers, so whatever passes this line is
  // 2, starting over. Plain Enter gives 1 and keeps the draft.
  if (choice == 1) return collect_review_install(io, client, draft);

  ZEFRA_TRY(write_out(io.out, "\n"));
  // The default is no: Enter, or an end of input, keeps the saved draft.
  ZEFRA_TRY_ASSIGN(
      const bool clear,
      prompt_yes_no(io.out, io.in, "This will clear your saved configuration. Continue?", false));
  if (!clear) {
    ZEFRA_TRY(write_out(io.out, "Keeping existing configuration.\n"));
    return collect_review_install(io, client, draft);
  }
  // Clearing comes before the new questions, and a failure ends the wizard here, so "Cleared" is
  // printed only once the call has succeeded.
  ZEFRA_TRY(client.clear_draft());
  ZEFRA_TRY(write_out(io.out, "\u2713 Cleared. Starting fresh.\n\n"));
  return collect_review_install(io, client, std::nullopt);
}

}  // namespace

// The client is taken by value because a pasted token replaces it further down; the caller's own
// copy stays as it was.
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
  // Flushed so that the greeting is on screen while the health request is still waiting for its
  // answer.
  ZEFRA_TRY(flush_out(io.out));

  if (auto healthy = client.health(); !healthy) {
    // No service to start there: the refusal itself says what to change.
    if (healthy.error().is_not_loopback()) return std::move(healthy).error();
    // The original failure goes in as the cause, so full_text() still shows it after the advice.
    // The new top error does not carry the cause's not_loopback mark, which is why that case is
    // tested before wrapping.
    return Error(fmt::format("local-api is not reachable on loopback ({}).\n"
                             "Start it first: systemctl start zefra-ferrox-local-api\n"
                             "or run: zefra-ferrox-setup",
                             escape_for_terminal(client.base_url())),
                 std::move(healthy).error());
  }

  ZEFRA_TRY_ASSIGN(const DeviceStatusResponse status, client.status());

  // An unset token and an empty one count the same. The question is asked only when the device
  // requires a token, and an empty reply ends the wizard with an error, since the last argument
  // marks the answer as required.
  if (status.setup_token_required && client.setup_token().value_or("").empty()) {
    ZEFRA_TRY_ASSIGN(std::string token,
                     prompt_secret(io.out, io.in, io.terminal,
                                   "This device needs a setup token. Paste it", "", true));
    client = client.with_setup_token(std::move(token));
  }

  // What the device needs is decided as for apply --converge; the wizard asks before it
  // resumes or restarts. Unreadable checkpoints leave nothing to resume from: a restart is
  // offered instead.
  const InstallState state = status.install_progress.state;
  ZEFRA_TRY_ASSIGN(const install::Decision decision,
                   install::decide_for(client, state, install::ConvergeOptions{},
                                       install::UnreadCheckpoints::count_as_none));
  switch (decision.action) {
    case install::Action::none:
      return show_completed(io, client, status);
    case install::Action::follow:
      return follow_progress(io, client, status);
    case install::Action::resume:
      return handle_blocked_or_failed(io, client, status, decision.resume_from);
    case install::Action::apply:
      break;
  }
  // Action::apply alone does not mean a fresh device. A failed install whose checkpoints cannot be
  // read has no step to resume from and lands here; it must get the restart offer, not the setup
  // questions from set_up.
  if (state == InstallState::blocked || state == InstallState::failed) {
    return handle_blocked_or_failed(io, client, status, std::nullopt);
  }
  return set_up(io, client);
}

Result<ExitCode> follow_progress(WizardIo& io, const LocalApiClient& client,
                                 const DeviceStatusResponse& status) {
  // The line found now stays above the text below; polls that repeat it are not printed again.
  LiveProgress lines = progress_lines(io);
  ZEFRA_TRY(write_out(io.out, "Installation is already in progress:\n"));
  // The same `lines` object is passed on to follow_shown, so the first poll is compared with the
  // line drawn here.
  write_progress_line(io, status.install_progress, lines);
  ZEFRA_TRY(write_out(io.out,
                      "\n"
                      "Following progress until completion\u2026 (Ctrl+C to stop watching)\n"
                      "\n"));
  // Progress lines go to `err`, a separate stream, so the text in `out` has to be flushed before
  // following starts or it could appear after them.
  ZEFRA_TRY(flush_out(io.out));
  ZEFRA_TRY_ASSIGN(const WaitResult waited, follow_shown(io, client, lines));
  return finish_after_wait(io, client, waited);
}

Result<ExitCode> show_completed(WizardIo& io, const LocalApiClient& client,
                                const DeviceStatusResponse& status) {
  ZEFRA_TRY(write_out(io.out, "\u2713 Setup is already complete for this device.\n\n"));
  write_progress_line(io, status.install_progress);
  ZEFRA_TRY(write_out(io.out, "\n"));
  // A claim that cannot be read does not fail the command: the user is pointed to the status
  // command instead, and the result is still 0.
  const auto claim = install::read_claim_for_saved_setup(client);
  if (claim) {
    print_claim(io.out, io.err, *claim, io.claim_qr);
  } else {
    ZEFRA_TRY(write_out(io.out, "Claim status: zefra-setup status\n"));
  }
  ZEFRA_TRY(flush_out(io.out));
  return 0;
}

Result<ExitCode> handle_blocked_or_failed(WizardIo& io, const LocalApiClient& client,
                                          const DeviceStatusResponse& status,
                                          const std::optional<InstallCheckpointView>& resume_from) {
  const InstallProgress& progress = status.install_progress;
  // Step and detail come from the service, hence the escaping. Any state other than blocked is
  // worded as "failed".
  ZEFRA_TRY(write_out(
      io.out,
      fmt::format("The last installation attempt {}:\n\n  Step:   {}\n  Detail: {}\n\n",
                  progress.state == InstallState::blocked ? "blocked" : "failed",
                  escape_for_terminal(progress.step), escape_for_terminal(progress.detail))));

  if (resume_from) {
    // The escaped label is for display only. The start request further down gets `name`,
    // unescaped, because the service has to recognise it as a step.
    const std::string label = escape_for_terminal(resume_from->label);
    ZEFRA_TRY(write_out(io.out, fmt::format("I can resume from '{}' (the first unfinished step), "
                                            "or restart from the beginning.\n\n",
                                            label)));
    ZEFRA_TRY_ASSIGN(
        const std::size_t choice,
        prompt_choice(io.out, io.in, kChoiceQuestion,
                      {fmt::format("Resume from '{}'", label), "Restart from the beginning"}));
    if (choice == 2) return restart(io, client);
    ZEFRA_TRY(write_out(io.out, fmt::format("\nResuming from '{}'\u2026\n", label)));
    return start_and_follow(io, client, resume_from->name);
  }

  ZEFRA_TRY(write_out(
      io.out, "No resumable checkpoint available. Recommend restarting from the beginning.\n"));
  // Here the default is yes, so Enter restarts. Declining is a normal end with status 0, although
  // the install remains unfinished.
  ZEFRA_TRY_ASSIGN(const bool again,
                   prompt_yes_no(io.out, io.in, "Restart installation from scratch?", true));
  if (again) return restart(io, client);
  ZEFRA_TRY(write_out(io.out, "Not restarting. Fix the issue and re-run: zefra-setup\n"));
  ZEFRA_TRY(flush_out(io.out));
  return 0;
}

Result<ExitCode> finish_after_wait(WizardIo& io, const LocalApiClient& client,
                                   const WaitResult& result) {
  // The claim is read however the wait ended, and write_report gets both the claim and the wait
  // result to choose the text and the exit status.
  const auto claim = install::read_claim_for_saved_setup(client);
  return write_report(io, result, claim, "\u2713 Setup complete.\n");
}

}  // namespace zefra
