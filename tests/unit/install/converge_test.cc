#include "install/converge.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zefra::install {
namespace {

InstallCheckpointView step(std::string name, bool completed) {
  InstallCheckpointView c;
  c.name = std::move(name);
  c.label = "label";
  c.completed = completed;
  return c;
}

const std::vector<InstallCheckpointView> kStoppedAtRuntime = {
    step("check_device", true), step("install_runtime", false), step("prepare_llm", false)};
const std::vector<InstallCheckpointView> kAllDone = {step("check_device", true),
                                                     step("start_agent", true)};

TEST(Decide, EveryStateWithAndWithoutForceAndResume) {
  struct Case {
    const char* name;
    InstallState state;
    std::vector<InstallCheckpointView> checkpoints;
    ConvergeOptions options;
    Action action;
    std::optional<std::string> resume_from;
  };
  const ConvergeOptions plain{};
  const ConvergeOptions force{.force = true, .resume = true};
  const ConvergeOptions no_resume{.force = false, .resume = false};
  const Case cases[] = {
      {"completed: nothing to do", InstallState::completed, kAllDone, plain, Action::none, {}},
      {"completed, forced: applied again",
       InstallState::completed,
       kAllDone,
       force,
       Action::apply,
       {}},
      {"queued: followed", InstallState::queued, {}, plain, Action::follow, {}},
      {"running: followed", InstallState::running, kStoppedAtRuntime, plain, Action::follow, {}},
      {"running, forced: still followed", InstallState::running, {}, force, Action::follow, {}},
      {"running, no resume: still followed",
       InstallState::running,
       {},
       no_resume,
       Action::follow,
       {}},
      {"blocked with an unfinished step: resumed there", InstallState::blocked, kStoppedAtRuntime,
       plain, Action::resume, "install_runtime"},
      {"failed with an unfinished step: resumed there", InstallState::failed, kStoppedAtRuntime,
       plain, Action::resume, "install_runtime"},
      {"failed, forced: resumed all the same", InstallState::failed, kStoppedAtRuntime, force,
       Action::resume, "install_runtime"},
      {"failed, no resume: applied from the beginning",
       InstallState::failed,
       kStoppedAtRuntime,
       no_resume,
       Action::apply,
       {}},
      {"blocked, no resume: applied from the beginning",
       InstallState::blocked,
       kStoppedAtRuntime,
       no_resume,
       Action::apply,
       {}},
      {"failed with every step done: applied",
       InstallState::failed,
       kAllDone,
       plain,
       Action::apply,
       {}},
      {"failed with no steps listed: applied", InstallState::failed, {}, plain, Action::apply, {}},
      {"blocked with no steps listed: applied",
       InstallState::blocked,
       {},
       plain,
       Action::apply,
       {}},
      {"idle: applied", InstallState::idle, {}, plain, Action::apply, {}},
      {"idle with stale unfinished steps: applied, not resumed",
       InstallState::idle,
       kStoppedAtRuntime,
       plain,
       Action::apply,
       {}},
      {"idle, forced: applied", InstallState::idle, {}, force, Action::apply, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Decision d = decide(c.state, c.checkpoints, c.options);
    EXPECT_EQ(to_string(d.action), to_string(c.action));
    EXPECT_EQ(d.resume_from ? std::optional(d.resume_from->name) : std::nullopt, c.resume_from);
    // Whatever decide looked at was read.
    if (!needs_checkpoints(c.state, c.options)) {
      EXPECT_EQ(to_string(decide(c.state, {}, c.options).action), to_string(c.action));
    }
  }
}

TEST(FirstUnfinished, TheServicesOrderDecidesNotTheName) {
  const std::vector<InstallCheckpointView> out_of_order = {
      step("zeta", true), step("start_agent", false), step("alpha", false)};
  ASSERT_NE(first_unfinished(out_of_order), nullptr);
  EXPECT_EQ(first_unfinished(out_of_order)->name, "start_agent");
  EXPECT_EQ(first_unfinished(kAllDone), nullptr);
  EXPECT_EQ(first_unfinished({}), nullptr);
}

}  // namespace
}  // namespace zefra::install
