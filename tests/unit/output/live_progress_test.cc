#include "output/live_progress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "util/env.h"

namespace zefra {
namespace {

using std::chrono::seconds;
using TimePoint = std::chrono::steady_clock::time_point;

// A clock the test moves by hand.
struct FakeClock {
  TimePoint at{};
  LiveProgress::Now now() {
    return [this] { return at; };
  }
};

struct Poll {
  int at_second;
  ProgressFields fields;
};

std::string run_polls(bool live, const std::vector<Poll>& polls, std::size_t columns = 0) {
  std::ostringstream screen;
  FakeClock clock;
  {
    LiveProgress progress(screen, live, columns, clock.now());
    for (const auto& poll : polls) {
      clock.at = TimePoint{} + seconds(poll.at_second);
      progress.show(poll.fields);
    }
  }
  return screen.str();
}

const ProgressFields kQueued{"queued", "", ""};
const ProgressFields kPulling{"running", "install_runtime", "Pulling image"};
const ProgressFields kStarting{"running", "install_runtime", "Starting"};
const ProgressFields kDone{"completed", "finish", "All done"};

TEST(LiveProgress, NotATerminalPrintsEveryPollsLineOnlyControlCharactersEscaped) {
  const std::string screen = run_polls(
      false,
      {{0, kQueued}, {1, kPulling}, {2, kPulling}, {3, {"failed", "x", "line\r\nbreak \x1b[2J"}}});
  EXPECT_EQ(screen,
            "[queued]  \u2014 \n"
            "[running] install_runtime \u2014 Pulling image\n"
            "[running] install_runtime \u2014 Pulling image\n"
            "[failed] x \u2014 line\\r\\nbreak \\x1b[2J\n");
}

TEST(LiveProgress, TerminalRedrawsOneLineAndKeepsOneLinePerChange) {
  const std::string screen =
      run_polls(true, {{0, kPulling}, {1, kPulling}, {2, kStarting}, {3, kStarting}, {65, kDone}});
  EXPECT_EQ(screen,
            "\r0:00 [running] install_runtime \u2014 Pulling image\x1b[K"
            "\r0:01 [running] install_runtime \u2014 Pulling image\x1b[K"
            "\r\x1b[K[running] install_runtime \u2014 Pulling image\n"
            "\r0:02 [running] install_runtime \u2014 Starting\x1b[K"
            "\r0:03 [running] install_runtime \u2014 Starting\x1b[K"
            "\r\x1b[K[running] install_runtime \u2014 Starting\n"
            "\r1:05 [completed] finish \u2014 All done\x1b[K"
            // Finished: the final state stays, without the time.
            "\r\x1b[K[completed] finish \u2014 All done\n");
}

TEST(LiveProgress, ChangeOfStateStepOrDetailAloneGivesANewPermanentLine) {
  const ProgressFields changes[] = {
      {"running", "install_runtime", "Starting"},       // detail
      {"running", "pull", "Pulling image"},             // step
      {"blocked", "install_runtime", "Pulling image"},  // state
  };
  for (const auto& changed : changes) {
    const std::string screen = run_polls(true, {{0, kPulling}, {1, changed}});
    std::size_t permanent = 0;
    for (std::size_t at = 0; (at = screen.find('\n', at)) != std::string::npos; ++at) ++permanent;
    EXPECT_EQ(permanent, 2u) << changed.state << changed.step << changed.detail << screen;
  }
}

TEST(LiveProgress, FinishingTwiceOrWithoutAnyPollWritesNothingMore) {
  std::ostringstream screen;
  FakeClock clock;
  {
    LiveProgress idle(screen, true, 0, clock.now());
    idle.finish();
  }
  EXPECT_EQ(screen.str(), "");
  {
    LiveProgress progress(screen, true, 0, clock.now());
    progress.show(kDone);
    progress.finish();
    progress.finish();
  }
  EXPECT_EQ(screen.str(),
            "\r0:00 [completed] finish \u2014 All done\x1b[K"
            "\r\x1b[K[completed] finish \u2014 All done\n");
}

TEST(LiveProgress, TerminalShowsServiceTextWithoutControlCharacters) {
  const std::string screen = run_polls(true, {{0, {"running", "s\x1b]0;t\x07", "a\r\nb\tc"}}});
  EXPECT_EQ(screen,
            "\r0:00 [running] s\\x1b]0;t\\x07 \u2014 a\\r\\nb\\tc\x1b[K"
            "\r\x1b[K[running] s\\x1b]0;t\\x07 \u2014 a\\r\\nb\\tc\n");
}

TEST(LiveProgress, LiveLineNeverReachesTheLastColumnPermanentLineIsWhole) {
  // 16 columns: 15 characters at most; below, 14 columns, with em dashes counting one each.
  const std::string screen = run_polls(true, {{0, {"running", "ab", "detail text"}}}, 16);
  EXPECT_EQ(screen,
            "\r0:00 [running] \x1b[K"
            "\r\x1b[K[running] ab \u2014 detail text\n");
  const std::string wide = run_polls(true, {{0, {"x", "\u2014\u2014", "y"}}}, 14);
  EXPECT_EQ(wide, "\r0:00 [x] \u2014\u2014 \u2014\x1b[K\r\x1b[K[x] \u2014\u2014 \u2014 y\n");
}

TEST(LiveProgress, ElapsedTimeFromAnHourOnShowsHours) {
  const std::string screen = run_polls(true, {{3725, kQueued}});
  EXPECT_EQ(screen.substr(0, 9), "\r1:02:05 ");
}

// A fixed script of calls on one LiveProgress, as a command makes them.
struct Call {
  enum Kind { show, print, write_line, finish } kind;
  ProgressFields fields;
  std::string_view text = {};
};

std::string run_calls(bool live, const std::vector<Call>& calls) {
  std::ostringstream screen;
  FakeClock clock;
  {
    LiveProgress progress(screen, live, 0, clock.now());
    for (const auto& call : calls) {
      switch (call.kind) {
        case Call::show:
          progress.show(call.fields);
          break;
        case Call::print:
          progress.print(call.fields);
          break;
        case Call::write_line:
          progress.write_line(call.text);
          break;
        case Call::finish:
          progress.finish();
          break;
      }
    }
  }
  return screen.str();
}

TEST(LiveProgress, PrintedLineIsNotPrintedAgainByPollsThatRepeatIt) {
  struct Case {
    const char* name;
    std::vector<Call> calls;
    std::string terminal;
    std::string pipe;
  };
  const Case cases[] = {
      {"followed install changes after the line found first",
       {{Call::print, kPulling}, {Call::show, kPulling}, {Call::show, kDone}},
       "[running] install_runtime \u2014 Pulling image\n"
       "\r0:00 [running] install_runtime \u2014 Pulling image\x1b[K"
       // Already on screen above: only redrawn, not printed again.
       "\r0:00 [completed] finish \u2014 All done\x1b[K"
       "\r\x1b[K[completed] finish \u2014 All done\n",
       "[running] install_runtime \u2014 Pulling image\n"
       "[running] install_runtime \u2014 Pulling image\n"
       "[completed] finish \u2014 All done\n"},
      {"install ends in the state found first",
       {{Call::print, kDone}, {Call::show, kDone}},
       "[completed] finish \u2014 All done\n"
       "\r0:00 [completed] finish \u2014 All done\x1b[K"
       "\r\x1b[K",
       "[completed] finish \u2014 All done\n[completed] finish \u2014 All done\n"},
      {"a line printed while another is live keeps the live one",
       {{Call::show, kQueued}, {Call::print, kPulling}, {Call::show, kPulling}},
       "\r0:00 [queued]  \u2014 \x1b[K"
       "\r\x1b[K[queued]  \u2014 \n"
       "[running] install_runtime \u2014 Pulling image\n"
       "\r0:00 [running] install_runtime \u2014 Pulling image\x1b[K"
       "\r\x1b[K",
       "[queued]  \u2014 \n"
       "[running] install_runtime \u2014 Pulling image\n"
       "[running] install_runtime \u2014 Pulling image\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run_calls(true, c.calls), c.terminal);
    EXPECT_EQ(run_calls(false, c.calls), c.pipe);
  }
}

TEST(LiveProgress, OtherLineLandsAboveTheLiveLineWhichIsDrawnAgain) {
  const std::vector<Call> calls = {
      {Call::show, kPulling},
      {Call::write_line, {}, "warning: lost contact (reset\r\n); still waiting"},
      {Call::show, kPulling},
      {Call::finish, {}},
      {Call::write_line, {}, "error: after the wait"},
  };
  EXPECT_EQ(run_calls(true, calls),
            "\r0:00 [running] install_runtime \u2014 Pulling image\x1b[K"
            "\r\x1b[Kwarning: lost contact (reset\\r\\n); still waiting\n"
            "\r0:00 [running] install_runtime \u2014 Pulling image\x1b[K"
            "\r0:00 [running] install_runtime \u2014 Pulling image\x1b[K"
            "\r\x1b[K[running] install_runtime \u2014 Pulling image\n"
            "error: after the wait\n");
  EXPECT_EQ(run_calls(false, calls),
            "[running] install_runtime \u2014 Pulling image\n"
            "warning: lost contact (reset\\r\\n); still waiting\n"
            "[running] install_runtime \u2014 Pulling image\n"
            "error: after the wait\n");
}

// The request trace writes through ErrLines: while a wait draws live, each trace line lands
// above the live line, which is drawn again; before and after, and off a terminal, lines
// simply follow one another.
TEST(ErrLines, TraceLinesMakeTheLiveLineGiveWayOnlyWhileItIsUp) {
  for (const bool live : {true, false}) {
    SCOPED_TRACE(live ? "terminal" : "pipe");
    std::ostringstream screen;
    ErrLines shared(screen);
    shared.write_line("> GET /healthz");
    {
      LiveProgress progress(screen, LiveMode{live, 0, &shared});
      progress.show(kPulling);
      shared.write_line("< 200 OK in 1 ms (2 bytes)[2J");
      progress.show(kPulling);
    }
    shared.write_line("> GET /api/v1/install/checkpoints");
    const std::string pulling = "[running] install_runtime — Pulling image";
    if (live) {
      EXPECT_EQ(screen.str(), "> GET /healthz\n"
                              "\r0:00 " + pulling + "\x1b[K"
                              "\r\x1b[K< 200 OK in 1 ms (2 bytes)\\x1b[2J\n"
                              "\r0:00 " + pulling + "\x1b[K"
                              "\r0:00 " + pulling + "\x1b[K"
                              "\r\x1b[K" + pulling + "\n"
                              "> GET /api/v1/install/checkpoints\n");
    } else {
      EXPECT_EQ(screen.str(), "> GET /healthz\n" + pulling + "\n"
                              "< 200 OK in 1 ms (2 bytes)\\x1b[2J\n" + pulling + "\n"
                              "> GET /api/v1/install/checkpoints\n");
    }
  }
}

TEST(IsLiveTerminal, TerminalUnlessTermIsDumb) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int tty = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(tty, 0);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const MapEnv xterm(std::map<std::string, std::string>{{"TERM", "xterm-256color"}});
  const MapEnv dumb(std::map<std::string, std::string>{{"TERM", "dumb"}});
  const MapEnv unset;
  EXPECT_TRUE(is_live_terminal(tty, xterm));
  EXPECT_TRUE(is_live_terminal(tty, unset));
  EXPECT_FALSE(is_live_terminal(tty, dumb));
  EXPECT_FALSE(is_live_terminal(pipe_fds[1], xterm));
  EXPECT_EQ(terminal_columns(pipe_fds[1]), 0u);
  EXPECT_EQ(terminal_size(pipe_fds[1]).rows, 0u);
  winsize set{};
  set.ws_col = 57;
  set.ws_row = 23;
  ASSERT_EQ(ioctl(tty, TIOCSWINSZ, &set), 0);
  EXPECT_EQ(terminal_size(tty).columns, 57u);
  EXPECT_EQ(terminal_size(tty).rows, 23u);
  const LiveMode on_tty = live_mode(tty, xterm);
  EXPECT_TRUE(on_tty.live);
  EXPECT_EQ(on_tty.columns, terminal_columns(tty));
  EXPECT_FALSE(live_mode(tty, dumb).live);
  EXPECT_FALSE(live_mode(pipe_fds[1], xterm).live);
  for (int fd : {tty, master, pipe_fds[0], pipe_fds[1]}) close(fd);
}

}  // namespace
}  // namespace zefra
