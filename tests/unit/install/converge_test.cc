/*
 * Pins down how an install is carried forward from its reported state: do nothing, follow it,
 * resume it at a step, or apply it from the start. The first tests call the pure decision with
 * hand-built states, checkpoints and options. The later ones go through assess, which gets the
 * same inputs over a client from a fake service with scripted replies, so they also check which
 * requests were sent and in what order. Rows sit in tables, and SCOPED_TRACE puts the row's name
 * in any failure.
 */
#include "install/converge.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/checkpoints.h"
#include "unit/install/fake_service.h"

namespace zefra::install {
namespace {

using testing::checkpoint;

// Two steps are unfinished here, so a resume has to pick the earlier one: install_runtime, not
// prepare_llm.
const std::vector<InstallCheckpointView> kStoppedAtRuntime = {checkpoint("check_device", true),
                                                              checkpoint("install_runtime", false),
                                                              checkpoint("prepare_llm", false)};
const std::vector<InstallCheckpointView> kAllDone = {checkpoint("check_device", true),
                                                     checkpoint("start_agent", true)};

// Runs decide over a table of state, checkpoints and options. The same list can lead to different
// actions: kStoppedAtRuntime gives resume when failed, follow when running, and apply when idle or
// when resume is off.
TEST(Decide, EveryStateWithAndWithoutForceAndResume) {
  struct Case {
    const char* name;
    InstallState state;
    std::vector<InstallCheckpointView> checkpoints;
    ConvergeOptions options;
    Action action;
    // Empty unless the action is resume; then it is the name of the step to start from.
    std::optional<std::string> resume_from;
  };
  const ConvergeOptions plain{};
  // Resume stays on here, so these rows differ from the plain ones by force alone. Force turns
  // completed from none into apply, but leaves failed with an unfinished step at resume.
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
    // Compared as text so that a failure prints the action's name.
    EXPECT_EQ(to_string(d.action), to_string(c.action));
    // Two empty optionals compare equal, so a row with {} also demands that decide names no step.
    EXPECT_EQ(d.resume_from ? std::optional(d.resume_from->name) : std::nullopt, c.resume_from);
    // Whatever decide looked at was read.
    if (!needs_checkpoints(c.state, c.options)) {
      // When needs_checkpoints says no, a caller may skip the read and pass an empty list, so the
      // action must not depend on what the list held. For example, idle must give apply with
      // kStoppedAtRuntime and with {} alike. A mismatch means that the two functions disagree.
      EXPECT_EQ(to_string(decide(c.state, {}, c.options).action), to_string(c.action));
    }
  }
}

TEST(FirstUnfinished, TheServicesOrderDecidesNotTheName) {
  // The name that sorts first, alpha, is unfinished but comes last, so sorting by name would give
  // alpha instead of start_agent. The finished zeta in front shows that completed entries are
  // passed over.
  const std::vector<InstallCheckpointView> out_of_order = {
      checkpoint("zeta", true), checkpoint("start_agent", false), checkpoint("alpha", false)};
  // ASSERT rather than EXPECT: the next line dereferences the pointer.
  ASSERT_NE(first_unfinished(out_of_order), nullptr);
  EXPECT_EQ(first_unfinished(out_of_order)->name, "start_agent");
  EXPECT_EQ(first_unfinished(kAllDone), nullptr);
  EXPECT_EQ(first_unfinished({}), nullptr);
}

// These strings serve both as keys for the scripted replies and as the expected entries of
// lines(), so they must match the fake's request format exactly.
const std::string kStatusLine = "GET /api/v1/device/status";
const std::string kCheckpointsLine = "GET /api/v1/install/checkpoints";

// Only the state varies, and it goes into the JSON unescaped, so pass plain state names. The step
// is install_runtime even for idle or completed.
testing::Reply status_in(const std::string& state) {
  return testing::respond(
      200, R"({"staged_draft_present":true,"setup_token_required":false,"install_progress":)"
           R"({"state":")" +
               state + R"(","step":"install_runtime","detail":"d","updated_at_unix":3}})");
}

const testing::Reply kListed = testing::respond(
    200, R"([{"name":"check_device","label":"Check","completed":true},)"
         R"({"name":"install_runtime","label":"Runtime","completed":false}])");
// The tests look for this error text in what assess returns, so its wording must stay in step with
// the find below.
const testing::Reply kUnreadable = testing::respond(500, R"({"error":"journal unreadable"})");

// The reads behind a decision, and what each policy makes of a checkpoints read that fails:
// the wizard's turns it into "nothing to resume", converge's stops with the error.
TEST(Assess, ReadsTheCheckpointsOnlyWhenNeededAndTakesAFailedReadAsThePolicySays) {
  struct Case {
    const char* name;
    std::string state;
    std::optional<testing::Reply> checkpoints;  // none: the read is not scripted either
    UnreadCheckpoints unread;
    // The exact sequence: status first, then checkpoints if they are needed. An extra, missing or
    // reordered request fails the row.
    std::vector<std::string> requests;
    std::optional<Action> action;  // none: an error naming the service's complaint
    std::optional<std::string> resume_from;
  };
  const std::vector<std::string> both = {kStatusLine, kCheckpointsLine};
  const Case cases[] = {
      {"failed, listed: resumed at the first unfinished step", "failed", kListed,
       UnreadCheckpoints::fail, both, Action::resume, "install_runtime"},
      {"blocked, listed, wizard's policy: resumed all the same", "blocked", kListed,
       UnreadCheckpoints::count_as_none, both, Action::resume, "install_runtime"},
      {"failed, unreadable, converge's policy: the error", "failed", kUnreadable,
       UnreadCheckpoints::fail, both, std::nullopt, std::nullopt},
      {"blocked, unreadable, converge's policy: the error", "blocked", kUnreadable,
       UnreadCheckpoints::fail, both, std::nullopt, std::nullopt},
      {"failed, unreadable, wizard's policy: no checkpoints, so applied", "failed", kUnreadable,
       UnreadCheckpoints::count_as_none, both, Action::apply, std::nullopt},
      {"running: followed without reading checkpoints", "running", std::nullopt,
       UnreadCheckpoints::fail, {kStatusLine}, Action::follow, std::nullopt},
      {"completed: nothing to do, checkpoints not read", "completed", std::nullopt,
       UnreadCheckpoints::fail, {kStatusLine}, Action::none, std::nullopt},
      {"idle: applied, checkpoints not read", "idle", std::nullopt,
       UnreadCheckpoints::count_as_none, {kStatusLine}, Action::apply, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, testing::Reply> answers{{kStatusLine, status_in(c.state)}};
    // Left out for states that should not need the list.
    if (c.checkpoints) answers.emplace(kCheckpointsLine, *c.checkpoints);
    FakeService service(answers);
    const auto found = assess(service.client(), ConvergeOptions{}, c.unread);
    // Checked before the result, so it covers the rows that end in an error too.
    EXPECT_EQ(service.lines(), c.requests);
    if (!c.action) {
      ASSERT_FALSE(found);
      EXPECT_NE(found.error().full_text().find("journal unreadable"), std::string::npos)
          << found.error().full_text();
      // There is no value to look at after an error, so the checks below are skipped.
      continue;
    }
    ASSERT_TRUE(found) << found.error().full_text();
    EXPECT_EQ(to_string(found->status.install_progress.state), c.state);
    EXPECT_EQ(to_string(found->decision.action), to_string(*c.action));
    EXPECT_EQ(found->decision.resume_from ? std::optional(found->decision.resume_from->name)
                                          : std::nullopt,
              c.resume_from);
  }
}

// The policy covers the checkpoints read alone; without a status there is no state to decide from.
// The checkpoints reply is scripted as a good one, yet the request list must hold just the status
// line, which shows that assess stops at the first failure.
TEST(Assess, AnUnreadableStatusIsTheErrorWhateverThePolicy) {
  for (const UnreadCheckpoints unread :
       {UnreadCheckpoints::fail, UnreadCheckpoints::count_as_none}) {
    FakeService service({{kStatusLine, kUnreadable}, {kCheckpointsLine, kListed}});
    const auto found = assess(service.client(), ConvergeOptions{}, unread);
    ASSERT_FALSE(found);
    EXPECT_EQ(service.lines(), std::vector<std::string>{kStatusLine});
  }
}

}  // namespace
}  // namespace zefra::install
