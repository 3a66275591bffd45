#include "util/system_sources.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zefra {
namespace {

TEST(RunCommandCapture, RunsWithoutAShellAndKeepsOnlySuccessfulOutput) {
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
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run_command_capture(c.argv), c.output) << (c.argv.empty() ? "" : c.argv[0]);
  }
}

TEST(RunCommandCapture, ChildSeesNoStandardInput) {
  // `cat` copies its standard input; with /dev/null there it prints nothing and exits 0.
  EXPECT_EQ(run_command_capture({"cat"}), std::string());
}

TEST(SystemDefaultSources, ReadsFilesAndReportsMissingOnes) {
  const SystemDefaultSources sources;
  EXPECT_EQ(sources.read_file("/nonexistent/zefra/hostname"), std::nullopt);
  const auto passwd = sources.read_file("/etc/passwd");
  ASSERT_TRUE(passwd.has_value());
  EXPECT_NE(passwd->find("root:"), std::string::npos);
}

}  // namespace
}  // namespace zefra
