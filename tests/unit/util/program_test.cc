#include "util/program.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace zefra {
namespace {

using zefra::testing::ScopedTempDir;

TEST(CaptureProgramOutput, RunsWithoutAShellAndKeepsOnlySuccessfulOutputWithinItsBound) {
  constexpr std::size_t kBound = 64;
  struct Case {
    std::vector<std::string> argv;
    std::optional<std::string> output;
  };
  const Case cases[] = {
      {{"printf", "%s\\n", "Europe/Paris"}, "Europe/Paris\n"},
      // No shell: the argument reaches the program as written.
      {{"echo", "$HOME; echo injected"}, "$HOME; echo injected\n"},
      {{"false"}, std::nullopt},
      {{"zefra-no-such-command-here"}, std::nullopt},
      {{"/nonexistent/dir/cmd"}, std::nullopt},
      {{}, std::nullopt},
      // `cat` copies its standard input; with /dev/null there it prints nothing and exits 0.
      {{"cat"}, std::string()},
      {{"head", "-c", "64", "/dev/zero"}, std::string(kBound, '\0')},
      {{"head", "-c", "65", "/dev/zero"}, std::nullopt},
      // Output without end is cut off, and the command ends rather than blocking the wait.
      {{"yes"}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(capture_program_output(c.argv, kBound), c.output)
        << (c.argv.empty() ? "" : c.argv[0]) << (c.argv.size() > 1 ? " " + c.argv[1] : "");
  }
}

TEST(RunProgram, SucceedsOnlyWhenTheCommandRanAndExitedZero) {
  ScopedTempDir dir;
  const std::string there = dir.write("f", "").string();
  struct Case {
    std::vector<std::string> argv;
    bool succeeded;
  };
  const Case cases[] = {
      {{"test", "-e", there}, true},
      {{"test", "-e", there + ".absent"}, false},
      {{"zefra-no-such-command-here"}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run_program(c.argv), c.succeeded) << (c.argv.empty() ? "" : c.argv.back());
  }
}

}  // namespace
}  // namespace zefra
