// The simulated install on a hand-moved clock: each step takes exactly step_ms, a step's
// checkpoint completes at the moment its interval ends, and the trouble options act once.
#include "install.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "manual_clock.h"

namespace sim {
namespace {

using fakes::kT0;
using fakes::ManualClock;

// A whole number of seconds, because progress and checkpoints carry times in seconds: a step end
// then falls exactly on a value that the expectations can name.
constexpr std::int64_t kStep = 2000;

// "state step @updated_at" relative to kT0 in seconds, for compact expectations.
std::string shown(const Json& progress) {
  // An idle model has an empty step, so its text has two spaces, as in "idle  @0". The subtraction
  // is unsigned: a time before kT0 would show as a huge number, not a negative one.
  return progress.at("state").get<std::string>() + " " + progress.at("step").get<std::string>() +
         " @" + std::to_string(progress.at("updated_at_unix").get<std::uint64_t>() - kT0 / 1000);
}

std::vector<std::string> completed(InstallModel& model) {
  std::vector<std::string> out;
  for (const auto& c : model.checkpoints()) {
    // The completion time is read only behind this check, since a checkpoint that has not
    // completed has none to read.
    if (c.completed) {
      out.push_back(c.name + "@" + std::to_string(*c.completed_at - kT0 / 1000));
    }
  }
  return out;
}

TEST(InstallModel, EachStepRunsForOneIntervalAndCompletesWhenItEnds) {
  ManualClock t;
  InstallModel model(InstallSettings{kStep, {}, {}}, t.clock());
  // Five seconds pass before the start, so the idle progress must carry the moment the model was
  // made and not the moment it is read.
  t.now += 5000;
  EXPECT_EQ(shown(model.progress()), "idle  @0") << "idle since start-up";
  EXPECT_EQ(model.progress().at("detail"), "Waiting for setup");
  EXPECT_TRUE(model.checkpoints().empty());

  // The reply to a start says queued, while a read at the same moment already says running, as the
  // first point below shows.
  const Json queued = model.start(false, "kitchen-pi");
  EXPECT_EQ(shown(queued), "queued check_device @5");
  EXPECT_EQ(queued.at("detail"), "Installation queued");

  struct Point {
    std::int64_t after_ms;  // since the start
    std::string progress;
    std::vector<std::string> completed;
  };
  // The start is at 5 s, so the five steps end at 7, 9, 11, 13 and 15 s. The third point jumps
  // from the end of step one past the ends of steps two and three: one read has to catch up on
  // both and give each its own end time, 9 and 11, not the time of the read.
  const std::vector<Point> points = {
      {0, "running check_device @5", {}},
      {kStep - 1, "running check_device @5", {}},
      {kStep, "running write_config @7", {"check_device@7"}},
      {3 * kStep + 1,
       "running prepare_llm @11",
       {"check_device@7", "write_config@9", "install_runtime@11"}},
      // Without cloud settings register_cloud is not in the run: five steps.
      {5 * kStep - 1,
       "running start_agent @13",
       {"check_device@7", "write_config@9", "install_runtime@11", "prepare_llm@13"}},
      {5 * kStep,
       "completed done @15",
       {"check_device@7", "write_config@9", "install_runtime@11", "prepare_llm@13",
        "start_agent@15"}},
      {50 * kStep,
       "completed done @15",
       {"check_device@7", "write_config@9", "install_runtime@11", "prepare_llm@13",
        "start_agent@15"}},
  };
  for (const auto& p : points) {
    t.now = kT0 + 5000 + p.after_ms;
    EXPECT_EQ(shown(model.progress()), p.progress) << p.after_ms;
    EXPECT_EQ(completed(model), p.completed) << p.after_ms;
  }
  EXPECT_EQ(model.progress().at("detail"), "Setup complete");
  EXPECT_FALSE(model.registration().has_value());
}

TEST(InstallModel, RegistersOnlyOnceRegisterCloudHasPassed) {
  ManualClock t;
  InstallModel model(InstallSettings{kStep, {}, {}}, t.clock());
  model.start(true, "kitchen-pi");
  ASSERT_EQ(model.checkpoints().size(), 6u);
  // Index 4 is the fifth step, so it runs from 8 s to 10 s. The two reads below stand one
  // millisecond before that end and exactly on it.
  EXPECT_EQ(model.checkpoints()[4].name, "register_cloud");

  t.now = kT0 + 5 * kStep - 1;
  EXPECT_EQ(shown(model.progress()), "running register_cloud @8");
  EXPECT_FALSE(model.registration().has_value());
  t.now = kT0 + 5 * kStep;
  ASSERT_TRUE(model.registration().has_value()) << "reading the registration advances too";
  EXPECT_EQ(model.registration()->device_name, "kitchen-pi");

  // A fresh start forgets the registration until the step passes again.
  t.now = kT0 + 100 * kStep;
  // Starting without a name still leads to a registration, with its device_name empty, so presence
  // and name are checked separately.
  model.start(true, std::nullopt);
  EXPECT_FALSE(model.registration().has_value());
  t.now += 6 * kStep;
  ASSERT_TRUE(model.registration().has_value());
  EXPECT_EQ(model.registration()->device_name, std::nullopt);
}

TEST(InstallModel, TroubleEndsTheFirstRunWhenItsStepEndsAndOnlyThatRun) {
  struct Case {
    const char* name;
    InstallSettings settings;
    std::string ended;
    std::string detail;
  };
  // The third step runs from 4 s to 6 s in both cases. Trouble does not cut it short: it shows at
  // 6 s, where the step would otherwise have completed, and the step's checkpoint stays open.
  const std::vector<Case> cases = {
      {"fail",
       {kStep, "install_runtime", {}},
       "failed install_runtime @6",
       "Installing the runtime failed: simulated failure"},
      {"block",
       {kStep, {}, "install_runtime"},
       "blocked install_runtime @6",
       "Installing the runtime is blocked: simulated block; resume when ready"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock t;
    InstallModel model(c.settings, t.clock());
    model.start(false, std::nullopt);
    t.now = kT0 + 3 * kStep - 1;
    EXPECT_EQ(shown(model.progress()), "running install_runtime @4");
    t.now = kT0 + 3 * kStep;
    EXPECT_EQ(shown(model.progress()), c.ended);
    EXPECT_EQ(model.progress().at("detail"), c.detail);
    t.now = kT0 + 40 * kStep;
    EXPECT_EQ(shown(model.progress()), c.ended) << "the run stays where it ended";
    EXPECT_EQ(completed(model), (std::vector<std::string>{"check_device@2", "write_config@4"}));

    // A resume from the troubled step runs it again and completes; earlier checkpoints keep
    // their moments.
    const auto from = model.find_checkpoint("install_runtime");
    ASSERT_EQ(from, std::optional<std::size_t>(2));
    // The resume is at 80 s and starts at index 2, so the remaining three steps end at 82, 84 and
    // 86 s. The settings still name the trouble, yet this run passes it.
    const std::int64_t resumed = kT0 + 40 * kStep;
    EXPECT_EQ(shown(model.resume(*from, std::nullopt)), "queued install_runtime @80");
    t.now = resumed + 3 * kStep;
    EXPECT_EQ(shown(model.progress()), "completed done @86");
    EXPECT_EQ(completed(model),
              (std::vector<std::string>{"check_device@2", "write_config@4", "install_runtime@82",
                                        "prepare_llm@84", "start_agent@86"}));

    // After a reset the trouble is armed again.
    model.reset();
    // Here idle carries the moment of the reset, 86 s, and not the time the model was made.
    EXPECT_EQ(shown(model.progress()), "idle  @86");
    model.start(false, std::nullopt);
    t.now += 3 * kStep;
    EXPECT_EQ(model.progress().at("detail"), c.detail);
  }
}

TEST(InstallModel, ZeroStepTimeEndsAtOnceAndStopKeepsWhatWasReached) {
  ManualClock t;
  // With no step time all five steps end at the moment of the start, so the first read finds the
  // run done without the clock moving.
  InstallModel instant(InstallSettings{0, {}, {}}, t.clock());
  instant.start(false, std::nullopt);
  EXPECT_EQ(shown(instant.progress()), "completed done @0");
  EXPECT_EQ(instant.checkpoints().size(), 5u);

  InstallModel model(InstallSettings{kStep, {}, {}}, t.clock());
  model.start(false, std::nullopt);
  t.now = kT0 + kStep;
  EXPECT_EQ(shown(model.progress()), "running write_config @2");
  EXPECT_TRUE(model.has_run());
  // Only check_device has ended by now. Stopping drops the run but not its completed checkpoints,
  // and the 98 intervals that follow complete nothing more. Progress falls back to the idle record
  // from start-up, @0, unlike after a reset.
  model.stop();
  EXPECT_FALSE(model.has_run());
  t.now = kT0 + 100 * kStep;
  EXPECT_EQ(completed(model), std::vector<std::string>{"check_device@2"});
  EXPECT_EQ(shown(model.progress()), "idle  @0");
}

}  // namespace
}  // namespace sim
