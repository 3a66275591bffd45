/*
 * Runs write_report on hand-made wait results and compares what it prints and returns. The outcome
 * decides the rest: a completed install puts the success text and the claim block on the output
 * stream, while the others leave only a newline there and explain themselves on the error stream.
 * The second test adds the QR settings to WizardIo and checks when the code is drawn.
 */
#include "wizard/report.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "support/drawn_qr.h"
#include "unit/wizard/fake_terminal.h"
#include "wizard/defaults.h"

namespace zefra {
namespace {

// Answers every lookup with nothing, so a WizardIo can be built without reading the host's files,
// environment or commands.
class NoSources final : public DefaultSources {
 public:
  std::optional<std::string> read_file(const std::string&) const override { return std::nullopt; }
  const Env& env() const override { return env_; }
  std::optional<std::string> run_command(const std::vector<std::string>&) const override {
    return std::nullopt;
  }

 private:
  // Kept as a member because env() hands out a reference, which must stay valid as long as this
  // object does.
  MapEnv env_;
};

TEST(WriteReport, OutcomesTextsAndStatuses) {
  // No claim_url is set, so the completed case prints the code with the note about the missing
  // base URL instead of a link.
  ClaimHandoff claim;
  claim.claim_code = "ZF-1";
  struct Case {
    const char* name;
    WaitOutcome outcome;
    InstallState state;
    std::optional<ClaimHandoff> claim;
    ExitCode status;
    std::string out;
    std::string err;
  };
  // The blocked and timed out rows pass a claim as well, which proves that it is printed for a
  // completed install only. Exit codes tell the endings apart: 0 for completed, 2 for blocked or
  // failed, 3 for a timeout.
  const Case cases[] = {
      {"completed with claim", WaitOutcome::completed, InstallState::completed, claim, 0,
       "\n\u2713 Setup complete for 'lab'.\n\n"
       "Claim this agent in zefra Cloud:\n"
       "  Code: ZF-1\n"
       "  Open the dashboard Claim flow and enter the code above.\n"
       "  (No cloud api base URL was configured to build a full claim URL.)\n",
       ""},
      {"completed without claim", WaitOutcome::completed, InstallState::completed, std::nullopt, 0,
       "\n\u2713 Setup complete for 'lab'.\n\nCheck claim status: zefra-setup status\n", ""},
      {"blocked", WaitOutcome::blocked, InstallState::blocked, claim, 2, "\n",
       "Install blocked: step=prepare_llm detail=model missing\n"
       "Re-run: zefra-setup  (will offer resume or restart)\n"},
      {"failed", WaitOutcome::failed, InstallState::failed, std::nullopt, 2, "\n",
       "Install failed: step=prepare_llm detail=model missing\n"
       "Re-run: zefra-setup  (will offer resume or restart)\n"},
      {"timed out", WaitOutcome::timeout, InstallState::running, claim, 3, "\n",
       "Timed out. Re-run: zefra-setup  (will follow progress)\n"},
  };
  for (const auto& c : cases) {
    // Fresh streams for each case, since the comparisons below cover everything written to them.
    std::ostringstream out;
    std::ostringstream err;
    std::istringstream in;
    testing::FakeTerminal terminal;
    const NoSources sources;
    WizardIo io{out, in, err, terminal, sources};
    WaitResult result;
    result.outcome = c.outcome;
    result.last.state = c.state;
    result.last.step = "prepare_llm";
    result.last.detail = "model missing";
    auto status = write_report(io, result, c.claim, "\u2713 Setup complete for 'lab'.\n");
    // Must stop the test on an error, because the next line reads the value out of the result.
    ASSERT_TRUE(status.ok()) << c.name;
    EXPECT_EQ(*status, c.status) << c.name;
    EXPECT_EQ(out.str(), c.out) << c.name;
    EXPECT_EQ(err.str(), c.err) << c.name;
  }
}

// --qr: the claim URL as a QR code under the block of a completed install, on a terminal only.
TEST(WriteReport, QrDrawsTheCodeUnderTheClaimBlockOnATerminal) {
  ClaimHandoff claim;
  claim.claim_code = "ZF-1";
  claim.claim_url = "https://cloud.example/claim?code=ZF-1&name=lab";
  // The expected block comes from print_claim_human itself, so this test fixes only where the QR
  // code goes and not the wording above it.
  std::ostringstream block;
  print_claim_human(block, claim);
  const std::string code = testing::drawn_qr(*claim.claim_url);
  // Reports a fixed screen size in place of a real terminal; the row for redirected output leaves
  // this function empty.
  const TerminalScreen console = [] { return std::optional<qr::ScreenSize>(qr::kConsoleSize); };
  const std::string head = "\n\u2713 Setup complete for 'lab'.\n\n";
  struct Case {
    const char* name;
    ClaimQr qr;
    WaitOutcome outcome;
    std::string out;
  };
  const Case cases[] = {
      {"--qr on a terminal",
       {true, false, console},
       WaitOutcome::completed,
       head + block.str() + code},
      {"--qr, stdout not a terminal",
       {true, false, {}},
       WaitOutcome::completed,
       head + block.str()},
      {"a terminal without --qr",
       {false, false, console},
       WaitOutcome::completed,
       head + block.str()},
      {"--qr, blocked: no claim", {true, false, console}, WaitOutcome::blocked, "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out, err;
    std::istringstream in;
    testing::FakeTerminal terminal;
    const NoSources sources;
    WizardIo io{out, in, err, terminal, sources, LiveMode{}, c.qr};
    WaitResult result;
    result.outcome = c.outcome;
    // The state is kept in step with the outcome, so that each result is one that agrees with
    // itself.
    result.last.state =
        c.outcome == WaitOutcome::completed ? InstallState::completed : InstallState::blocked;
    // Every case gets the same claim with a URL, so the bare newline of the blocked row follows
    // from its outcome.
    ASSERT_TRUE(write_report(io, result, claim, "\u2713 Setup complete for 'lab'.\n").ok());
    EXPECT_EQ(out.str(), c.out);
  }
}

}  // namespace
}  // namespace zefra
