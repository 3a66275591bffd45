/*
 * Checks, byte for byte, the text and JSON that the install commands show: the resume hint, the
 * unknown-step error, the start message, the timeout line and the closing report. Each table row,
 * built from hand-made progress and checkpoint values, is printed into string streams standing in
 * for stdout and stderr, so no service or terminal is involved. The report tests print one
 * InstallEnd both as text and as JSON, because the two forms follow different rules about what
 * appears. Several rows put control characters into fields that come from the service and expect
 * them back in visible, escaped form.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "main/install_lines.h"
#include "support/checkpoints.h"
#include "support/drawn_qr.h"

namespace zefra {
namespace {

using testing::checkpoint;

// An empty list and a fully finished one both leave no step to name, so both keep "<step>". With
// two steps unfinished the earlier in the list wins: install_runtime, not prepare_llm.
TEST(ResumeHint, NamesTheFirstUnfinishedStepOrKeepsThePlaceholder) {
  struct Case {
    const char* name;
    std::vector<InstallCheckpointView> checkpoints;
    std::string step;
  };
  // In the last row the input holds a real ESC byte, while the expected text holds a backslash
  // followed by x1b, four printable characters.
  const Case cases[] = {
      {"no list", {}, "<step>"},
      {"first unfinished, in the service's order",
       {checkpoint("check_device", true), checkpoint("install_runtime", false),
        checkpoint("prepare_llm", false)},
       "install_runtime"},
      {"all finished", {checkpoint("check_device", true)}, "<step>"},
      {"a name from the service cannot drive the terminal",
       {checkpoint("x\x1b[2J", false)},
       "x\\x1b[2J"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resume_hint(c.checkpoints),
              "Resume with: zefra-setup resume --from " + c.step + " --wait\n");
  }
}

TEST(UnknownStep, NamesKnownStepsAndTheClosestOneOrLetsTheNameThrough) {
  // The order matters, since the messages list known steps in this order. check_device is already
  // finished and still counts as known.
  const std::vector<InstallCheckpointView> listed = {checkpoint("check_device", true),
                                                     checkpoint("install_runtime", false),
                                                     checkpoint("prepare_llm", false)};
  struct Case {
    const char* name;
    std::string step;
    std::vector<InstallCheckpointView> checkpoints;
    std::string error;  // empty: the name may be sent
  };
  // "instal_runtime" is one letter short of a listed step and gets a suggestion. "Prepare_LLM"
  // differs from prepare_llm only in case, yet is neither accepted nor suggested, so names are
  // compared with case. With an empty list there is nothing to check against, and any name passes.
  const Case cases[] = {
      {"known", "install_runtime", listed, ""},
      {"nothing listed: the service decides", "anything", {}, ""},
      {"misspelt", "instal_runtime", listed,
       "unknown step 'instal_runtime'; did you mean install_runtime? Known steps: check_device, "
       "install_runtime, prepare_llm"},
      {"nothing close", "zzz", listed,
       "unknown step 'zzz'. Known steps: check_device, install_runtime, prepare_llm"},
      {"case differs", "Prepare_LLM", listed,
       "unknown step 'Prepare_LLM'. Known steps: check_device, install_runtime, prepare_llm"},
      {"control characters shown escaped",
       "a\nb",
       {checkpoint("c\rd", false)},
       "unknown step 'a\\nb'. Known steps: c\\rd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto error = unknown_step(c.step, c.checkpoints);
    // No error is turned into "", so one column covers both results: a row expecting a message
    // also fails when the name is let through.
    EXPECT_EQ(error ? error->full_text() : "", c.error);
  }
}

TEST(ShowStart, MessageIsEscapedOnEveryPathAndAbsentWithJson) {
  // Shared by all rows; only the message changes, so the progress line on stderr stays the same.
  InstallStartResponse started;
  started.accepted = true;
  started.progress.state = InstallState::queued;
  started.progress.step = "prepare";
  started.progress.detail = "Queued";
  struct Case {
    std::string message;
    std::string shown;
  };
  // The one real newline in each expected text is the line's own ending. A \r\n inside the message
  // comes out as visible characters, so a message cannot start a second line.
  const Case cases[] = {
      {"Install started", "Install started\n"},
      {"Install \x1b[2Jstarted\r\n\x1b]0;t\x07", "Install \\x1b[2Jstarted\\r\\n\\x1b]0;t\\x07\n"},
  };
  for (const auto& c : cases) {
    started.message = c.message;
    std::ostringstream out, err;
    ASSERT_TRUE(show_start(false, Streams{out, err})(started).ok());
    EXPECT_EQ(out.str(), c.shown);
    // The message goes to stdout and the first progress to stderr, so redirecting stdout captures
    // the message alone.
    EXPECT_EQ(err.str(), "[queued] prepare \u2014 Queued\n");

    // Same start, with progress handed to a LiveProgress; the message on stdout must not change.
    // followed_err is declared outside the inner scope so that it outlives the object built on it.
    std::ostringstream followed_out, followed_err;
    {
      LiveProgress lines(followed_err, false);
      ASSERT_TRUE(show_start(false, Streams{followed_out, followed_err}, lines)(started).ok());
      lines.finish();
    }
    EXPECT_EQ(followed_out.str(), c.shown);

    // With JSON both streams stay empty at the start, because a line of text ahead of the document
    // would make stdout unparsable.
    std::ostringstream json_out, json_err;
    ASSERT_TRUE(show_start(true, Streams{json_out, json_err})(started).ok());
    EXPECT_EQ(json_out.str(), "");
    EXPECT_EQ(json_err.str(), "");
  }
}

TEST(TimeoutLine, SameTextAsEveryWaitWithServiceFieldsEscaped) {
  InstallProgress last;
  last.state = InstallState::running;
  last.step = "install_runtime";
  last.detail = "Pulling\r\n\x1b]0;t\x07";
  EXPECT_EQ(timeout_line(60, last),
            "Timed out after 60s waiting for install (last: [running] install_runtime \u2014 "
            "Pulling\\r\\n\\x1b]0;t\\x07)\n");
  // The ellipsis is a multi-byte UTF-8 character and passes through unchanged: escaping applies to
  // control characters, not to everything outside ASCII.
  last.detail = "Installing the runtime\u2026";
  // Zero seconds is printed as "0s" like any other number.
  EXPECT_EQ(timeout_line(0, last),
            "Timed out after 0s waiting for install (last: [running] install_runtime \u2014 "
            "Installing the runtime\u2026)\n");
}

// What apply (by_outcome), apply --converge (every_part) and resume --wait (outcome_only) show
// for each way an install ends: the document's keys, the terminal's text and the status.
TEST(PrintReport, EachCommandsPartsForEveryOutcome) {
  // Blocked and failed share this text except for the state word. The hint names b because it is
  // the first unfinished checkpoint in the list built below.
  const auto stopped_err = [](const std::string& state) {
    return "Install " + state +
           ": step=s detail=d\n"
           "Checkpoints:\n"
      "  [x] a A\n"
      "  [ ] b B\n"
           "Resume with: zefra-setup resume --from b --wait\n";
  };
  // The 60 matches the timeout handed to print_report, and [running] is the state that state_after
  // gives a timeout.
  const std::string timed_out_err =
      "Timed out after 60s waiting for install (last: [running] s \u2014 d)\n";
  using Keys = std::vector<std::string>;
  // Key lists are in alphabetical order, the order in which the document is expected to print
  // them.
  const Keys converge_keys = {"action", "changed",  "checkpoints", "claim",
                              "ok",     "outcome", "progress",    "resume_from"};
  struct Case {
    const char* name;
    ReportParts parts;
    WaitOutcome outcome;
    install::Action action;
    Keys keys;
    std::string out;
    std::string err;
    ExitCode status;
  };
  // In JSON, by_outcome gives the claim only on completion and checkpoints only when blocked or
  // failed, while every_part gives checkpoints for a timeout too, though the text then shows just
  // the timeout line. outcome_only prints no text, so the status alone tells the results apart: 0
  // completed, 2 blocked or failed, 3 timed out.
  const Case cases[] = {
      {"apply, completed", ReportParts::by_outcome, WaitOutcome::completed, install::Action::apply,
       {"claim", "ok", "progress"}, "\nSetup completed.\n\n", "", 0},
      {"apply, blocked", ReportParts::by_outcome, WaitOutcome::blocked, install::Action::apply,
       {"checkpoints", "ok", "outcome", "progress"}, "", stopped_err("blocked"), 2},
      {"apply, failed", ReportParts::by_outcome, WaitOutcome::failed, install::Action::apply,
       {"checkpoints", "ok", "outcome", "progress"}, "", stopped_err("failed"), 2},
      {"apply, timed out", ReportParts::by_outcome, WaitOutcome::timeout, install::Action::apply,
       {"ok", "outcome", "progress"}, "", timed_out_err, 3},
      {"converge, nothing to do", ReportParts::every_part, WaitOutcome::completed,
       install::Action::none,
       {"action", "changed", "claim", "ok", "outcome", "progress", "resume_from"},
       "Already set up; nothing to do.\n", "", 0},
      {"converge, applied", ReportParts::every_part, WaitOutcome::completed,
       install::Action::apply,
       {"action", "changed", "claim", "ok", "outcome", "progress", "resume_from"},
       "\nSetup completed.\n\n", "", 0},
      {"converge, blocked", ReportParts::every_part, WaitOutcome::blocked, install::Action::resume,
       converge_keys, "", stopped_err("blocked"), 2},
      {"converge, timed out", ReportParts::every_part, WaitOutcome::timeout,
       install::Action::follow, converge_keys, "", timed_out_err, 3},
      {"resume, completed", ReportParts::outcome_only, WaitOutcome::completed,
       install::Action::apply, {"outcome", "progress"}, "", "", 0},
      {"resume, blocked", ReportParts::outcome_only, WaitOutcome::blocked, install::Action::apply,
       {"outcome", "progress"}, "", "", 2},
      {"resume, timed out", ReportParts::outcome_only, WaitOutcome::timeout,
       install::Action::apply, {"outcome", "progress"}, "", "", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallEnd end;
    // A timeout ends the waiting, not the install, so its state is still running. at() throws for
    // an outcome without an entry, so a new outcome used in the table needs one here.
    const std::map<WaitOutcome, InstallState> state_after = {
        {WaitOutcome::completed, InstallState::completed},
        {WaitOutcome::blocked, InstallState::blocked},
        {WaitOutcome::failed, InstallState::failed},
        {WaitOutcome::timeout, InstallState::running}};
    const InstallState state = state_after.at(c.outcome);
    end.waited = WaitResult{InstallProgress{state, "s", "d", 5}, c.outcome};
    // One finished and one unfinished step give the "[x] a A" and "[ ] b B" lines and make b the
    // step to resume from.
    end.checkpoints = {checkpoint("a", true), checkpoint("b", false)};
    end.checkpoints[0].label = "A";
    end.checkpoints[1].label = "B";
    end.decision.action = c.action;

    std::ostringstream json_out, json_err;
    const auto json_status = print_report(end, c.parts, 60, true, false, Streams{json_out, json_err});
    ASSERT_TRUE(json_status.ok());
    EXPECT_EQ(*json_status, c.status);
    EXPECT_EQ(json_err.str(), "");
    // ordered_json keeps keys as they stand in the text, so the comparison below checks their
    // printed order as well as their presence.
    const auto doc = nlohmann::ordered_json::parse(json_out.str());
    Keys keys;
    for (const auto& item : doc.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, c.keys);
    // progress is in every row's key list and is read directly. The other keys are looked up with
    // contains first, because operator[] on a const document must not be given a missing key.
    EXPECT_EQ(doc["progress"]["step"], "s");
    if (doc.contains("outcome")) {
      EXPECT_EQ(doc["outcome"], std::string(to_string(c.outcome)));
    }
    if (doc.contains("ok")) {
      EXPECT_EQ(doc["ok"], c.outcome == WaitOutcome::completed);
    }
    if (doc.contains("checkpoints")) {
      EXPECT_EQ(doc["checkpoints"].size(), 2u);
    }
    if (doc.contains("action")) {
      EXPECT_EQ(doc["action"], std::string(install::to_string(c.action)));
      // The expected value is computed from the action, so changed can never disagree with the
      // action reported beside it.
      EXPECT_EQ(doc["changed"], install::writes(c.action));
    }

    std::ostringstream out, err;
    // The same InstallEnd as text: the status must match the one returned with JSON.
    const auto status = print_report(end, c.parts, 60, false, false, Streams{out, err});
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(*status, c.status);
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(err.str(), c.err);
  }
}

// --qr: the claim URL as a QR code under the claim block of a completed report, on a terminal;
// resume, which shows no claim otherwise, then shows apply's completed report.
TEST(PrintReport, QrDrawsUnderTheClaimBlockOfACompletedReportOnATerminal) {
  const std::string url = "https://cloud.example/claim?code=ABC-123&name=pi";
  ClaimHandoff claim;
  claim.claim_code = "ABC-123";
  claim.claim_url = url;
  // The expected block comes from print_claim_human itself, so this test fixes where the block
  // appears and leaves its wording free to change.
  std::ostringstream block_out;
  print_claim_human(block_out, claim);
  const std::string block = block_out.str();
  const std::string code = testing::drawn_qr(url);
  const TerminalScreen console = [] { return std::optional<qr::ScreenSize>(qr::kConsoleSize); };
  // An empty TerminalScreen stands for output that is not a terminal; console above is one that
  // reports a size.
  const TerminalScreen pipe;
  const std::string completed = "\nSetup completed.\n\n";
  struct Case {
    const char* name;
    ReportParts parts;
    WaitOutcome outcome;
    install::Action action;
    bool qr;
    TerminalScreen terminal;
    std::string out;
    ExitCode status;
  };
  // The code is drawn only when --qr, a terminal and a completed outcome come together. For apply,
  // lacking the first two drops just the code; for resume it drops the whole report. "Already set
  // up" is followed by a blank line here because a claim block comes after it.
  const Case cases[] = {
      {"apply --wait --qr", ReportParts::by_outcome, WaitOutcome::completed,
       install::Action::apply, true, console, completed + block + code, 0},
      {"apply --wait --qr into a pipe", ReportParts::by_outcome, WaitOutcome::completed,
       install::Action::apply, true, pipe, completed + block, 0},
      {"apply --wait on a terminal", ReportParts::by_outcome, WaitOutcome::completed,
       install::Action::apply, false, console, completed + block, 0},
      {"apply --wait --qr, blocked: no claim shown", ReportParts::by_outcome,
       WaitOutcome::blocked, install::Action::apply, true, console, "", 2},
      {"apply --converge --qr, nothing to do", ReportParts::every_part, WaitOutcome::completed,
       install::Action::none, true, console,
       "Already set up; nothing to do.\n\n" + block + code, 0},
      {"apply --converge --qr, resumed", ReportParts::every_part, WaitOutcome::completed,
       install::Action::resume, true, console, completed + block + code, 0},
      {"resume --wait --qr", ReportParts::outcome_only, WaitOutcome::completed,
       install::Action::resume, true, console, completed + block + code, 0},
      {"resume --wait --qr into a pipe", ReportParts::outcome_only, WaitOutcome::completed,
       install::Action::resume, true, pipe, "", 0},
      {"resume --wait on a terminal", ReportParts::outcome_only, WaitOutcome::completed,
       install::Action::resume, false, console, "", 0},
      {"resume --wait --qr, timed out", ReportParts::outcome_only, WaitOutcome::timeout,
       install::Action::resume, true, console, "", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallEnd end;
    // The progress state is the same in every row; the outcome beside it varies, and the expected
    // text and status follow that.
    end.waited = WaitResult{InstallProgress{InstallState::completed, "s", "d", 5}, c.outcome};
    end.claim = claim;
    end.decision.action = c.action;
    std::ostringstream out, err;
    const auto status =
        print_report(end, c.parts, 60, false, c.qr, Streams{out, err, LiveMode{}, c.terminal});
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(*status, c.status);
    EXPECT_EQ(out.str(), c.out);
    // The predicate must agree with what was printed: it is true only for "resume --wait --qr" on
    // a terminal, the one outcome_only row with any text.
    EXPECT_EQ(qr_adds_completed_report(c.parts, c.outcome, ClaimQr{c.qr, false, c.terminal}),
              c.parts == ReportParts::outcome_only && !c.out.empty());

    // With --json the document is all there is, on a terminal too.
    std::ostringstream json_out, json_err;
    ASSERT_TRUE(print_report(end, c.parts, 60, true, c.qr,
                             Streams{json_out, json_err, LiveMode{}, c.terminal})
                    .ok());
    // accept() takes the whole of stdout as one JSON value, so a claim block or QR code printed
    // around the document would fail here.
    EXPECT_TRUE(nlohmann::json::accept(json_out.str())) << json_out.str();
    EXPECT_EQ(json_err.str(), "");
  }
}

}  // namespace
}  // namespace zefra
