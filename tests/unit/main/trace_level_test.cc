/*
 * Runs a table of cases through trace_level to check how a number of flags and the
 * ZEFRA_SETUP_DEBUG variable combine into one level.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "main/trace_level.h"

namespace zefra {
namespace {

TEST(TraceLevel, FlagsAndTheDebugVariableTheHigherWins) {
  struct Case {
    int flags;
    std::optional<std::string> debug;
    TraceLevel expected;
  };
  // Values above 2 stop at bodies, as 5 flags or "10" do; "yes", which is no number, counts like
  // 1.
  const std::vector<Case> cases = {
      {0, std::nullopt, TraceLevel::off},  {0, "", TraceLevel::off},
      {0, "0", TraceLevel::off},           {0, "00", TraceLevel::off},
      {0, "1", TraceLevel::requests},      {0, "01", TraceLevel::requests},
      {0, "2", TraceLevel::bodies},        {0, "10", TraceLevel::bodies},
      {0, "yes", TraceLevel::requests},    {1, std::nullopt, TraceLevel::requests},
      {2, std::nullopt, TraceLevel::bodies}, {5, "0", TraceLevel::bodies},
      {1, "2", TraceLevel::bodies},        {2, "1", TraceLevel::bodies},
  };
  for (const auto& c : cases) {
    MapEnv env;
    // Unset and empty are separate inputs, though both give off.
    if (c.debug) env.set("ZEFRA_SETUP_DEBUG", *c.debug);
    EXPECT_EQ(trace_level(c.flags, env), c.expected)
        << c.flags << " " << c.debug.value_or("(unset)");
  }
}

}  // namespace
}  // namespace zefra
