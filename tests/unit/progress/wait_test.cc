/*
 * Runs the install wait loop against scripted answers and a fake clock, so limits of an hour cost
 * no real time. For the loop's tests, run_wait() feeds the script to wait_for_terminal(), counts
 * the polls, and gathers the sleeps, the written lines and the result for comparison. The
 * remaining tests check the progress line by itself and the mapping from outcomes to names and
 * exit codes.
 */
#include "progress/wait.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "support/fake_clock.h"

namespace zefra {
namespace {

using namespace std::chrono_literals;

using testing::FakeClock;

InstallProgress at(InstallState state, std::string step) {
  return InstallProgress{state, std::move(step), "detail", 0};
}

// A poll that found no service (no answer, or a 5xx), as the client reports it.
Result<InstallProgress> down(std::string message) {
  // The unavailable wrapper is what makes the wait keep trying. A plain Error in a script ends it
  // at once.
  return Error::unavailable(Error(std::move(message)));
}

struct WaitRun {
  Result<WaitResult> result;
  std::size_t polls;
  std::vector<std::chrono::milliseconds> sleeps;
  std::string lines;  // progress lines and lost-contact warnings, as written
};

// Serves the scripted answers in turn (the last one repeats for ever), each request taking
// `request_time` on the fake clock.
WaitRun run_wait(const std::vector<Result<InstallProgress>>& script, std::uint64_t timeout_seconds,
                 std::chrono::milliseconds request_time = 0ms) {
  FakeClock clock;
  std::size_t polls = 0;
  std::ostringstream err;
  auto source = [&]() -> Result<InstallProgress> {
    // Time moves before the answer is handed over, so the wait sees the clock as it stands when a
    // request ends.
    clock.advance(request_time);
    // The index stops at the last entry: with two answers, polls 0, 1, 2 read entries 0, 1, 1. The
    // script must not be empty, or size() - 1 would wrap round.
    const auto& answer = script[std::min(polls, script.size() - 1)];
    ++polls;
    return answer;
  };
  // Both callbacks write to one stream, so the order of progress lines and warnings is checked
  // too.
  auto result = wait_for_terminal(
      source, timeout_seconds, 1000ms,
      [&](const InstallProgress& p) { print_progress_line(err, p); },
      [&](const Error& cause) { print_lost_contact_warning(err, cause); }, clock);
  return WaitRun{std::move(result), polls, clock.sleeps, err.str()};
}

TEST(WaitForTerminal, PollsUntilTerminalOrTimeLimit) {
  using S = InstallState;
  struct Case {
    const char* what;
    std::vector<Result<InstallProgress>> script;
    std::uint64_t timeout;
    std::chrono::milliseconds request_time;
    WaitOutcome outcome;
    std::size_t polls;
    std::string last_step;
  };
  // 10^10 s is 10^19 ns, above the signed 64-bit maximum of about 9.22 * 10^18, and UINT64_MAX
  // doesn't even fit a signed count of seconds. A deadline that wrapped could lie in the past and
  // end the wait too early.
  const std::uint64_t kNoPracticalLimit[] = {UINT64_MAX, std::uint64_t{INT64_MAX},
                                             10'000'000'000ull /* beyond nanosecond range */};
  // With instant requests and 1 s between polls, limit 3 gives polls at 0, 1, 2 and 3 s: the
  // deadline poll is still made, and a terminal answer there beats the timeout. With 400 ms
  // requests and limit 1, the first ends at 0.4 s, inside the limit, and the second runs from 1.4
  // to 1.8 s and is the last.
  std::vector<Case> cases = {
      {"terminal at first poll",
       {at(S::completed, "done")},
       3600,
       0ms,
       WaitOutcome::completed,
       1,
       "done"},
      {"blocked",
       {at(S::queued, "q"), at(S::blocked, "net")},
       3600,
       0ms,
       WaitOutcome::blocked,
       2,
       "net"},
      {"failed after running",
       {at(S::idle, "a"), at(S::running, "b"), at(S::failed, "c")},
       3600,
       0ms,
       WaitOutcome::failed,
       3,
       "c"},
      {"running for ever, limit 3",
       {at(S::running, "1"), at(S::running, "2"), at(S::running, "3"), at(S::running, "4"),
        at(S::running, "never")},
       3,
       0ms,
       WaitOutcome::timeout,
       4,
       "4"},
      {"terminal at the deadline wins",
       {at(S::running, "1"), at(S::running, "2"), at(S::running, "3"), at(S::completed, "4")},
       3,
       0ms,
       WaitOutcome::completed,
       4,
       "4"},
      {"limit 0 polls once",
       {at(S::running, "only"), at(S::completed, "late")},
       0,
       0ms,
       WaitOutcome::timeout,
       1,
       "only"},
      {"request time counts",
       {at(S::running, "1"), at(S::running, "2"), at(S::running, "3")},
       1,
       400ms,
       WaitOutcome::timeout,
       2,
       "2"},
  };
  for (const std::uint64_t timeout : kNoPracticalLimit) {
    cases.push_back(
        {"huge limit never overflows",
         {at(S::running, "1"), at(S::running, "2"), at(S::running, "3"), at(S::completed, "4")},
         timeout,
         0ms,
         WaitOutcome::completed,
         4,
         "4"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.what << " (limit " << c.timeout << ")");
    const WaitRun run = run_wait(c.script, c.timeout, c.request_time);
    ASSERT_TRUE(run.result.ok()) << run.result.error().message();
    EXPECT_EQ(run.result->outcome, c.outcome);
    EXPECT_EQ(run.result->last.step, c.last_step);
    EXPECT_EQ(run.polls, c.polls);
    // One sleep of the poll interval between polls, none after the last.
    EXPECT_EQ(run.sleeps, std::vector<std::chrono::milliseconds>(c.polls - 1, 1000ms));
  }
}

TEST(WaitForTerminal, AnErrorEndsTheWaitAtOnce) {
  const WaitRun run = run_wait(
      {at(InstallState::running, "a"), at(InstallState::running, "a"),
       Error("local-api returned 404 Not Found: gone"), at(InstallState::completed, "unreached")},
      3600);
  ASSERT_FALSE(run.result.ok());
  EXPECT_EQ(run.result.error().message(), "local-api returned 404 Not Found: gone");
  // The count shows that the completed answer after the error isn't asked for.
  EXPECT_EQ(run.polls, 3u);
  // Identical progress is reported every time, never merged.
  EXPECT_EQ(run.lines, "[running] a — detail\n[running] a — detail\n");
}

TEST(WaitForTerminal, RidesOutAnUnavailableServiceForAWhile) {
  using S = InstallState;
  // The warning quotes the first failure of an outage, and an error that ends the wait quotes the
  // latest one. The two texts keep them apart.
  const std::string kWarnA =
      "warning: lost contact with the local service (503 a); still waiting\n";
  const std::string kWarnB =
      "warning: lost contact with the local service (503 b); still waiting\n";
  const std::string kRunning = "[running] r \u2014 detail\n";
  const std::string kCompleted = "[completed] done \u2014 detail\n";
  // `n` polls that find the service down, the first with "503 a", the others "503 b".
  const auto outage = [](std::size_t n) {
    std::vector<Result<InstallProgress>> polls;
    for (std::size_t i = 0; i < n; ++i) polls.push_back(down(i == 0 ? "503 a" : "503 b"));
    return polls;
  };
  const auto then = [](std::vector<Result<InstallProgress>> script,
                       std::vector<Result<InstallProgress>> more) {
    script.insert(script.end(), more.begin(), more.end());
    return script;
  };
  struct Case {
    const char* what;
    std::vector<Result<InstallProgress>> script;  // the last answer repeats
    std::uint64_t timeout;
    std::size_t polls;
    std::string lines;
    std::string error;  // empty: the wait ends completed
  };
  // An outage ends the wait once 60 s have passed since its first failed poll. Down from the
  // start, polls at 0 to 60 s make 61. After one good poll at 0 s, failures run from 1 to 61 s, 62
  // polls in all. With limit 5, polls at 0 to 5 s make 6, and the result is the outage's error,
  // not a timeout. Two outages of 50 polls each stay below 60 s, giving 50 + 1 + 50 + 1 = 102.
  const Case cases[] = {
      {"a short outage: one warning, then the install is followed to its end",
       then(outage(3), {at(S::completed, "done")}), 3600, 4, kWarnA + kCompleted, ""},
      {"down from the first poll for 60 s: the last error", outage(2), 3600, 61, kWarnA, "503 b"},
      {"60 s counted from the first failed poll, not from the start of the wait",
       then({at(S::running, "r")}, outage(2)), 3600, 62, kRunning + kWarnA, "503 b"},
      {"the wait's own limit passes first", then({at(S::running, "r")}, outage(2)), 5, 6,
       kRunning + kWarnA, "503 b"},
      {"limit 0: one failed poll ends it, no warning", outage(1), 0, 1, "", "503 a"},
      {"a good answer starts the count again and a new outage warns again",
       then(then(outage(50), {at(S::running, "r")}), then(outage(50), {at(S::completed, "done")})),
       3600, 102, kWarnA + kRunning + kWarnA + kCompleted, ""},
      {"any other failure during an outage ends the wait at once",
       then(outage(2), {Error("failed to parse progress response: EOF")}), 3600, 3, kWarnA,
       "failed to parse progress response: EOF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const WaitRun run = run_wait(c.script, c.timeout);
    EXPECT_EQ(run.polls, c.polls);
    EXPECT_EQ(run.lines, c.lines);
    // Failed polls are tried again at the normal interval.
    EXPECT_EQ(run.sleeps, std::vector<std::chrono::milliseconds>(c.polls - 1, 1000ms));
    if (c.error.empty()) {
      ASSERT_TRUE(run.result.ok()) << run.result.error().full_text();
      EXPECT_EQ(run.result->outcome, WaitOutcome::completed);
    } else {
      ASSERT_FALSE(run.result.ok());
      // Comparing the full text also shows that the unavailable wrapper adds no words of its own.
      EXPECT_EQ(run.result.error().full_text(), c.error);
    }
  }
}

TEST(WaitForTerminal, APollThatHangsCountsTowardsTheOutage) {
  // Each failed poll takes 29 s before it fails (say, a request that timed out): when the
  // third fails, more than 60 s have passed since the first was sent.
  const WaitRun run = run_wait({down("timed out")}, 3600, 29'000ms);
  ASSERT_FALSE(run.result.ok());
  EXPECT_EQ(run.polls, 3u);
}

TEST(PrintProgressLine, StateStepEmDashDetail) {
  struct Case {
    InstallProgress progress;
    std::string line;
  };
  // Empty fields still keep their spaces, so the idle line has two before the dash and one after
  // it. The last number, 5 in the first case, isn't printed.
  const Case cases[] = {
      {{InstallState::running, "download", "fetching image 3/7", 5},
       "[running] download — fetching image 3/7\n"},
      {{InstallState::idle, "", "", 0}, "[idle]  — \n"},
      {{InstallState::completed, "finish", "Z\xC3\xBCrich ok", 0},
       "[completed] finish — Z\xC3\xBCrich ok\n"},
      {{InstallState::queued, "q", "d", 0}, "[queued] q — d\n"},
      {{InstallState::blocked, "net", "no route", 0}, "[blocked] net — no route\n"},
      {{InstallState::failed, "disk", "full", 0}, "[failed] disk — full\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream err;
    print_progress_line(err, c.progress);
    EXPECT_EQ(err.str(), c.line);
  }
}

struct FailingBuf : std::streambuf {
  int_type overflow(int_type) override { return traits_type::eof(); }
};

TEST(PrintProgressLine, IgnoresAFailingStreamEvenWhenItThrows) {
  FailingBuf buf;
  std::ostream err(&buf);
  // Arms exceptions for the failure that overflow() causes; a progress line that can't be written
  // must not throw into its caller.
  err.exceptions(std::ios::badbit | std::ios::failbit);
  EXPECT_NO_THROW(print_progress_line(err, InstallProgress{}));
}

TEST(WaitOutcomes, NamesAndExitCodes) {
  struct Case {
    WaitOutcome outcome;
    std::string name;
    ExitCode code;
  };
  // Blocked and failed share code 2, so the code alone can't tell them apart; a timeout has its
  // own.
  const Case cases[] = {{WaitOutcome::completed, "completed", 0},
                        {WaitOutcome::blocked, "blocked", 2},
                        {WaitOutcome::failed, "failed", 2},
                        {WaitOutcome::timeout, "timeout", 3}};
  for (const auto& c : cases) {
    EXPECT_EQ(to_string(c.outcome), c.name);
    EXPECT_EQ(exit_code_for(c.outcome), c.code) << c.name;
  }
}

}  // namespace
}  // namespace zefra
