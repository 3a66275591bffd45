#include "wizard/terminal.h"

#include <gtest/gtest.h>

#include <csignal>

namespace zefra {
namespace {

// The guard puts the terminal back and then lets the signal do what it would have done.
TEST(ProcessTerminalDeathTest, GuardedSignalStillEndsTheProcess) {
  EXPECT_EXIT(
      {
        ProcessTerminal terminal;
        terminal.guard_signals(termios{});
        raise(SIGINT);
      },
      ::testing::KilledBySignal(SIGINT), "");
}

TEST(ProcessTerminalDeathTest, IgnoredSignalStaysIgnoredAndGuardIsRemovedAfterwards) {
  EXPECT_EXIT(
      {
        signal(SIGTERM, SIG_IGN);
        ProcessTerminal terminal;
        terminal.guard_signals(termios{});
        raise(SIGTERM);
        terminal.unguard_signals();
        struct sigaction now {};
        sigaction(SIGINT, nullptr, &now);
        std::_Exit(now.sa_handler == SIG_DFL ? 7 : 8);
      },
      ::testing::ExitedWithCode(7), "");
}

}  // namespace
}  // namespace zefra
