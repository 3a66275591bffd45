#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "main/commands.h"

namespace zefra {
namespace {

InstallCheckpointView step(std::string name, bool completed) {
  InstallCheckpointView c;
  c.name = std::move(name);
  c.label = "label";
  c.completed = completed;
  return c;
}

TEST(ResumeHint, NamesTheFirstUnfinishedStepOrKeepsThePlaceholder) {
  struct Case {
    const char* name;
    std::vector<InstallCheckpointView> checkpoints;
    std::string step;
  };
  const Case cases[] = {
      {"no list", {}, "<step>"},
      {"first unfinished, in the service's order",
       {step("check_device", true), step("install_runtime", false), step("prepare_llm", false)},
       "install_runtime"},
      {"all finished", {step("check_device", true)}, "<step>"},
      {"a name from the service cannot drive the terminal", {step("x\x1b[2J", false)}, "x\\x1b[2J"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resume_hint(c.checkpoints),
              "Resume with: zefra-setup resume --from " + c.step + " --wait\n");
  }
}

TEST(UnknownStep, NamesKnownStepsAndTheClosestOneOrLetsTheNameThrough) {
  const std::vector<InstallCheckpointView> listed = {
      step("check_device", true), step("install_runtime", false), step("prepare_llm", false)};
  struct Case {
    const char* name;
    std::string step;
    std::vector<InstallCheckpointView> checkpoints;
    std::string error;  // empty: the name may be sent
  };
  const Case cases[] = {
      {"known", "install_runtime", listed, ""},
      {"nothing listed: the service decides", "anything", {}, ""},
      {"misspelt", "instal_runtime", listed,
       "unknown step 'instal_runtime'; did you mean install_runtime? Known steps: check_device, "
       "install_runtime, prepare_llm"},
      {"nothing close", "zzz", listed,
       "unknown step 'zzz'. Known steps: check_device, install_runtime, prepare_llm"},
      {"case differs", "Prepare_LLM", listed,
       "unknown step 'Prepare_LLM'. Known steps: check_device, install_runtime, prepare_llm"},
      {"control characters shown escaped",
       "a\nb",
       {step("c\rd", false)},
       "unknown step 'a\\nb'. Known steps: c\\rd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto error = unknown_step(c.step, c.checkpoints);
    EXPECT_EQ(error ? error->full_text() : "", c.error);
  }
}

TEST(ShowStart, MessageIsEscapedOnEveryPathAndAbsentWithJson) {
  InstallStartResponse started;
  started.accepted = true;
  started.progress.state = InstallState::queued;
  started.progress.step = "prepare";
  started.progress.detail = "Queued";
  struct Case {
    std::string message;
    std::string shown;
  };
  const Case cases[] = {
      {"Install started", "Install started\n"},
      {"Install \x1b[2Jstarted\r\n\x1b]0;t\x07", "Install \\x1b[2Jstarted\\r\\n\\x1b]0;t\\x07\n"},
  };
  for (const auto& c : cases) {
    started.message = c.message;
    std::ostringstream out, err;
    ASSERT_TRUE(show_start(false, Streams{out, err})(started).ok());
    EXPECT_EQ(out.str(), c.shown);
    EXPECT_EQ(err.str(), "[queued] prepare \u2014 Queued\n");

    std::ostringstream followed_out, followed_err;
    {
      LiveProgress lines(followed_err, false);
      ASSERT_TRUE(show_start(false, Streams{followed_out, followed_err}, lines)(started).ok());
      lines.finish();
    }
    EXPECT_EQ(followed_out.str(), c.shown);

    std::ostringstream json_out, json_err;
    ASSERT_TRUE(show_start(true, Streams{json_out, json_err})(started).ok());
    EXPECT_EQ(json_out.str(), "");
    EXPECT_EQ(json_err.str(), "");
  }
}

TEST(TimeoutLine, SameTextAsEveryWaitWithServiceFieldsEscaped) {
  InstallProgress last;
  last.state = InstallState::running;
  last.step = "install_runtime";
  last.detail = "Pulling\r\n\x1b]0;t\x07";
  EXPECT_EQ(timeout_line(60, last),
            "Timed out after 60s waiting for install (last: [running] install_runtime \u2014 "
            "Pulling\\r\\n\\x1b]0;t\\x07)\n");
  last.detail = "Installing the runtime\u2026";
  EXPECT_EQ(timeout_line(0, last),
            "Timed out after 0s waiting for install (last: [running] install_runtime \u2014 "
            "Installing the runtime\u2026)\n");
}

}  // namespace
}  // namespace zefra
