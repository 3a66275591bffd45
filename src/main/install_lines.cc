// What the commands show while an install starts and is followed, and the lines about where
// it stands afterwards.
#include <fmt/format.h>

#include <ostream>

#include "claim/claim.h"
#include "install/converge.h"
#include "install/outcome.h"
#include "main/commands.h"
#include "progress/wait.h"
#include "util/suggest.h"
#include "util/terminal_text.h"

namespace zefra {

LiveProgress progress_lines(Streams io) { return LiveProgress(io.err, io.err_mode); }

install::OnStarted show_start(bool json, Streams io) {
  return [json, io](const InstallStartResponse& started) -> Result<void> {
    if (json) return {};
    io.out << escape_for_terminal(started.message) << '\n' << std::flush;
    // Not followed: a plain line, on a terminal too.
    io.err << progress_line(fields_of(started.progress)) << '\n' << std::flush;
    return {};
  };
}

install::OnStarted show_start(bool json, Streams io, LiveProgress& lines) {
  return [json, io, &lines](const InstallStartResponse& started) -> Result<void> {
    if (json) return {};
    io.out << escape_for_terminal(started.message) << '\n' << std::flush;
    lines.show(fields_of(started.progress));
    return {};
  };
}

install::FollowOptions follow_on_stderr(std::uint64_t timeout_seconds, LiveProgress& lines) {
  return {timeout_seconds, [&lines](const InstallProgress& p) { lines.show(fields_of(p)); },
          [&lines](const Error& cause) { lines.write_line(lost_contact_warning(cause)); }};
}

std::string timeout_line(std::uint64_t timeout_seconds, const InstallProgress& last) {
  return fmt::format("Timed out after {}s waiting for install (last: {})\n", timeout_seconds,
                     progress_line(fields_of(last)));
}

std::string resume_hint(const std::vector<InstallCheckpointView>& checkpoints) {
  return "Resume with: " + install::resume_command(checkpoints) + "\n";
}

void print_completed_report(std::ostream& out, const std::optional<ClaimHandoff>& claim) {
  out << "\nSetup completed.\n\n";
  if (claim) print_claim_human(out, *claim);
}

void print_stopped_report(std::ostream& err, const InstallProgress& last,
                          const std::vector<InstallCheckpointView>& checkpoints) {
  err << install::stopped_line(last);
  if (!checkpoints.empty()) {
    err << "Checkpoints:\n";
    for (const auto& checkpoint : checkpoints) {
      err << fmt::format("  {} {} {}\n", install::checkpoint_mark(checkpoint),
                         escape_for_terminal(checkpoint.name),
                         escape_for_terminal(checkpoint.label));
    }
  }
  err << resume_hint(checkpoints);
}

std::optional<Error> unknown_step(std::string_view step,
                                  const std::vector<InstallCheckpointView>& checkpoints) {
  if (checkpoints.empty()) return std::nullopt;
  std::vector<std::string_view> names;
  for (const auto& checkpoint : checkpoints) {
    if (checkpoint.name == step) return std::nullopt;
    names.push_back(checkpoint.name);
  }
  std::string message = fmt::format("unknown step '{}'", escape_for_terminal(step));
  if (const auto closest = closest_name(step, names)) {
    message += fmt::format("; did you mean {}?", escape_for_terminal(*closest));
  } else {
    message += ".";
  }
  std::string known;
  for (std::string_view name : names) {
    if (!known.empty()) known += ", ";
    known += escape_for_terminal(name);
  }
  return Error(message + " Known steps: " + known);
}

}  // namespace zefra
