// What the commands show while an install starts and is followed, the lines about where it
// stands afterwards, and the one report of how an awaited install ended.
#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <ostream>
#include <utility>

#include "claim/claim.h"
#include "install/converge.h"
#include "install/outcome.h"
#include "main/install_lines.h"
#include "model/codec.h"
#include "output/output.h"
#include "progress/wait.h"
#include "util/suggest.h"
#include "util/terminal_text.h"

namespace zefra {

LiveProgress progress_lines(Streams io) { return LiveProgress(io.err, io.err_mode); }

// Used when nothing follows the install afterwards. The callback copies io, but Streams holds
// references, so both underlying streams must outlive the callback.
install::OnStarted show_start(bool json, Streams io) {
  return [json, io](const InstallStartResponse& started) -> Result<void> {
    if (json) return {};
    // Flushed before err is written, so a terminal that shows both streams gets the message ahead
    // of the progress line.
    io.out << escape_for_terminal(started.message) << '\n' << std::flush;
    // Not followed: a plain line, on a terminal too.
    io.err << progress_line(fields_of(started.progress)) << '\n' << std::flush;
    return {};
  };
}

// The callback keeps a reference to the caller's LiveProgress, which must stay alive until the
// start has been reported. Sharing one object lets the first progress line and those of the later
// polls be drawn by the same writer.
install::OnStarted show_start(bool json, Streams io, LiveProgress& lines) {
  return [json, io, &lines](const InstallStartResponse& started) -> Result<void> {
    if (json) return {};
    io.out << escape_for_terminal(started.message) << '\n' << std::flush;
    lines.show(fields_of(started.progress));
    return {};
  };
}

install::FollowOptions follow_on_stderr(std::uint64_t timeout_seconds, LiveProgress& lines) {
  // Both callbacks borrow lines, so it has to outlive the wait that uses these options. The
  // lost-contact warning goes through the same object rather than straight to the stream, which
  // keeps it in step with the progress line being drawn.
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

void print_completed_report(Streams io, const std::optional<ClaimHandoff>& claim,
                            const ClaimQr& qr) {
  io.out << "\nSetup completed.\n\n";
  if (claim) print_claim(io.out, io.err, *claim, qr);
}

void print_stopped_report(std::ostream& err, const InstallProgress& last,
                          const std::vector<InstallCheckpointView>& checkpoints) {
  err << install::stopped_line(last);
  // An empty list drops the heading too, but the resume hint below is still written, built from
  // that empty list.
  if (!checkpoints.empty()) {
    err << "Checkpoints:\n";
    for (const auto& checkpoint : checkpoints) {
      err << "  " << install::checkpoint_line(checkpoint, install::kLabelSpace) << '\n';
    }
  }
  err << resume_hint(checkpoints);
}

bool qr_adds_completed_report(ReportParts parts, WaitOutcome outcome, const ClaimQr& qr) {
  // The terminal check comes last, so claim_qr_screen is asked only for a completed outcome_only
  // wait.
  return parts == ReportParts::outcome_only && outcome == WaitOutcome::completed &&
         claim_qr_screen(qr).has_value();
}

bool lists_checkpoints(ReportParts parts, WaitOutcome outcome) {
  // A timeout shows the difference between the parts: by_outcome gives false, every_part gives
  // true. For blocked or failed both give true, and for completed all three give false.
  switch (parts) {
    case ReportParts::outcome_only:
      return false;
    case ReportParts::by_outcome:
      return outcome == WaitOutcome::blocked || outcome == WaitOutcome::failed;
    case ReportParts::every_part:
      return outcome != WaitOutcome::completed;
  }
  // Reached only by a value outside the enumerators, since every case above returns.
  return false;
}

InstallEnd install_end(const LocalApiClient& client, const WaitResult& waited,
                       std::optional<ClaimHandoff> claim, ReportParts parts) {
  // The decision starts out value-initialised, so a caller that reports every_part has to set it
  // on the returned value before printing.
  InstallEnd end{waited, std::move(claim), {}, {}};
  // The client is used only here; when the report lists no checkpoints, none are read and the
  // vector stays empty.
  if (lists_checkpoints(parts, waited.outcome)) end.checkpoints = install::read_checkpoints(client);
  return end;
}

namespace {

using nlohmann::ordered_json;

// Examples of the resulting keys: outcome_only gives outcome and progress; by_outcome gives claim,
// ok and progress when completed, but ok, outcome and progress on a timeout. With every_part, a
// timeout has action, changed, resume_from, claim, checkpoints, ok, outcome and progress.
ordered_json report_document(const InstallEnd& end, ReportParts parts) {
  const WaitOutcome outcome = end.waited.outcome;
  const bool completed = outcome == WaitOutcome::completed;
  const bool every_part = parts == ReportParts::every_part;
  ordered_json doc;
  if (every_part) {
    doc["action"] = std::string(install::to_string(end.decision.action));
    doc["changed"] = install::writes(end.decision.action);
    // Without a step to resume from, the key stays in the document with a null value, so readers
    // can rely on its presence.
    doc["resume_from"] = end.decision.resume_from ? ordered_json(end.decision.resume_from->name)
                                                  : ordered_json(nullptr);
  }
  // A null claim means there is none to show; a missing key means this kind of report does not
  // carry one.
  if (every_part || (parts == ReportParts::by_outcome && completed)) {
    doc["claim"] = end.claim ? to_json(*end.claim) : ordered_json(nullptr);
  }
  if (lists_checkpoints(parts, outcome)) doc["checkpoints"] = to_json(end.checkpoints);
  if (parts != ReportParts::outcome_only) doc["ok"] = completed;
  // A completed apply says so with "ok" alone.
  if (parts != ReportParts::by_outcome || !completed) {
    doc["outcome"] = std::string(to_string(outcome));
  }
  doc["progress"] = to_json(end.waited.last);
  return sorted_keys(doc);
}

void print_human_report(const InstallEnd& end, ReportParts parts, std::uint64_t timeout_seconds,
                        const ClaimQr& qr, Streams io) {
  switch (end.waited.outcome) {
    case WaitOutcome::completed:
      // The decision means something only with every_part, so parts is tested first. Otherwise a
      // decision nobody filled in could pass for an install that needed nothing.
      if (parts == ReportParts::every_part && end.decision.action == install::Action::none) {
        io.out << "Already set up; nothing to do.\n";
        if (end.claim) {
          io.out << '\n';
          print_claim(io.out, io.err, *end.claim, qr);
        }
      } else {
        print_completed_report(io, end.claim, qr);
      }
      return;
    case WaitOutcome::blocked:
    case WaitOutcome::failed:
      print_stopped_report(io.err, end.waited.last, end.checkpoints);
      return;
    case WaitOutcome::timeout:
      io.err << timeout_line(timeout_seconds, end.waited.last);
      return;
  }
}

}  // namespace

Result<void> print_report_document(std::ostream& out, const InstallEnd& end, ReportParts parts) {
  return print_json(out, report_document(end, parts));
}

Result<ExitCode> print_report(const InstallEnd& end, ReportParts parts,
                              std::uint64_t timeout_seconds, bool json, bool qr, Streams io) {
  const ClaimQr claim_qr{qr, json, io.out_terminal};
  if (json) {
    // A failed write returns its error from here, in place of the exit code for the outcome.
    ZEFRA_TRY(print_report_document(io.out, end, parts));
  } else if (parts != ReportParts::outcome_only) {
    print_human_report(end, parts, timeout_seconds, claim_qr, io);
  } else if (qr_adds_completed_report(parts, end.waited.outcome, claim_qr)) {
    // What remains is outcome_only without JSON. When no code can be drawn, nothing is printed and
    // the exit code alone tells the outcome.
    print_completed_report(io, end.claim, claim_qr);
  }
  return exit_code_for(end.waited.outcome);
}

std::optional<Error> unknown_step(std::string_view step,
                                  const std::vector<InstallCheckpointView>& checkpoints) {
  if (checkpoints.empty()) return std::nullopt;
  // These views borrow from checkpoints, which the caller keeps alive for the whole call.
  std::vector<std::string_view> names;
  for (const auto& checkpoint : checkpoints) {
    if (checkpoint.name == step) return std::nullopt;
    names.push_back(checkpoint.name);
  }
  std::string message = fmt::format("unknown step '{}'", escape_for_terminal(step));
  // Either branch ends the sentence, because the list of known steps is appended straight after
  // it: "unknown step 'x'. Known steps: a, b".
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
