// --state-dir: what the simulated device keeps across a restart of its service, how an install
// that the restart cut short comes back, and what an unreadable state does.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "manual_clock.h"
#include "service.h"
#include "state_store.h"
#include "support/temp_dir.h"
#include "util/filesystem.h"

namespace sim {
namespace {

using fakes::kT0;

// One install step lasts 2000 ms in these tests: check_device completes at kT0 + 2 s, write_config
// at 4 s, install_runtime at 6 s. Cases below pick a moment inside or at the end of a step by
// multiplying this.
constexpr std::int64_t kStep = 2000;
// The token under secrets must not reach the state file, while device_name must come back after a
// restart and also shows up in the claimed cloud_bridge.
constexpr const char* kDraft =
    R"({"device_name":"kitchen-pi","timezone":"Europe/Oslo","llm_provider":null,)"
    R"("gateways":[{"id":"tg","kind":"telegram","enabled":true,"settings":{"chat_id":"42"},)"
    R"("secrets":{"bot_token":"bot-secret-7"}}]})";
// Unlike the draft's token, this access key is kept in the state file, so the tests can find it
// there and check that it stays out of error messages.
constexpr const char* kCloud = R"({"apiBaseUrl":"https://cloud.test","accessKey":"ak-secret-1"})";
constexpr const char* kInterrupted = "Interrupted: the service restarted.";

Json json(const Reply& reply) { return Json::parse(reply.body); }

// "name@seconds since kT0" of each completed checkpoint.
std::vector<std::string> completed(SetupService& service) {
  std::vector<std::string> out;
  for (const auto& c : json(service.install_checkpoints())) {
    if (c["completed"].get<bool>()) {
      // Subtracting whole seconds keeps expectations short: 1'700'000'002 becomes
      // "check_device@2". The subtraction is unsigned, so a moment before kT0 would wrap to a huge
      // number and fail the comparison.
      out.push_back(c["name"].get<std::string>() + "@" +
                    std::to_string(c["completed_at_unix"].get<std::uint64_t>() - kT0 / 1000));
    }
  }
  return out;
}

// Milliseconds are cut down to whole seconds, not rounded: kT0 + 34'001 gives 1'700'000'034.
std::uint64_t at(std::int64_t ms) { return static_cast<std::uint64_t>(ms / 1000); }

class SavedState : public ::testing::Test {
 protected:
  // One life of the device's service: the store on the directory and the service over it.
  struct Life {
    // The service is given the address of store, so store has to be declared first: members are
    // built in declaration order and destroyed in reverse, which keeps the store alive for the
    // service's whole life.
    Life(const std::string& dir, const SimOptions& options, Clock clock, std::ostream& log)
        : store(dir, log), service(options, std::move(clock), &store) {}
    StateStore store;
    SetupService service;
  };

  SavedState() { options.hostname = "testhost"; }

  // Each call opens the same directory again with the options as they are at that moment. A Life
  // still alive makes the new one throw, and `life = start()` runs start() before it frees the old
  // Life, so a test must call life.reset() or leave the scope first.
  std::unique_ptr<Life> start() { return std::make_unique<Life>(dir(), options, t.clock(), log); }
  std::string dir() const { return (tmp.path() / "state").string(); }
  std::string file() const { return dir() + "/state.json"; }
  // Reads the bytes as they are on disk, with no newline translation. A file that cannot be opened
  // yields an empty string.
  std::string saved() const {
    std::ifstream in(file(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Only the temporary directory exists at first; its "state" subdirectory is left for the store
  // to make.
  zefra::testing::ScopedTempDir tmp;
  fakes::ManualClock t;
  // Shared by all lives of one test, so an empty log at the end covers the restarts as well.
  std::ostringstream log;
  SimOptions options;
};

TEST_F(SavedState, DraftCloudSettingsCheckpointsAndACompletedInstallSurviveARestart) {
  std::string draft, cloud, progress, checkpoints, bridge;
  {
    auto life = start();
    SetupService& s = life->service;
    ASSERT_EQ(s.put_draft(kDraft).status, 200);
    ASSERT_EQ(s.put_cloud_config(kCloud).status, 200);
    ASSERT_TRUE(json(s.install_start("{}"))["accepted"].get<bool>());
    // One jump of 12 s passes all five steps. The next install_progress() call has to catch up
    // with the clock by itself, since no call is made in between.
    t.now += 6 * kStep;
    progress = s.install_progress().body;
    ASSERT_EQ(json(s.install_progress())["state"], "completed");
    draft = s.get_draft().body;
    cloud = s.get_cloud_config().body;
    checkpoints = s.install_checkpoints().body;
    bridge = s.diagnostics().body;
    ASSERT_TRUE(json(s.diagnostics())["cloud_bridge"].contains("claim_code"));
  }
  EXPECT_EQ(saved().find("bot-secret-7"), std::string::npos) << "draft secrets are never kept";

  // Moving the clock matters: any time that was taken anew at the restart, instead of loaded,
  // would make the bodies below differ.
  t.now += 60'000;  // the service was down for a minute
  auto life = start();
  SetupService& s = life->service;
  EXPECT_EQ(s.get_draft().body, draft);
  EXPECT_EQ(s.get_cloud_config().body, cloud);
  EXPECT_EQ(s.install_progress().body, progress);
  EXPECT_EQ(s.install_checkpoints().body, checkpoints) << "with their completion times";
  EXPECT_EQ(s.diagnostics().body, bridge) << "the same registration, the same claim code";
  EXPECT_TRUE(json(s.device_status())["staged_draft_present"].get<bool>());

  // Changes after the restart are kept too; the draft version counts on.
  EXPECT_EQ(json(s.put_draft(kDraft))["version"], 2);
  // Clearing the draft must not reset its counter: the versions run 1, 2, then the clear, then 3,
  // across two restarts.
  ASSERT_EQ(s.clear_staged_config("{}").status, 200);
  life.reset();
  life = start();
  EXPECT_EQ(life->service.get_draft().body, "null");
  EXPECT_EQ(json(life->service.put_draft(kDraft))["version"], 3);
}

// An install the restart cut short comes back failed at its step and resumes from it; one that
// had ended keeps its progress. Either way the checkpoints before it keep their moments.
TEST_F(SavedState, AnInstallCutShortComesBackFailedAtItsStepAndResumesFromIt) {
  struct Case {
    const char* name;
    std::optional<std::string> fail_at, block_at;
    // The ASSERT macros inside these functions return only from the function itself, so the loop
    // has to look for a fatal failure after the call.
    std::function<void(SetupService&, fakes::ManualClock&)> run;  // up to the moment of the cut
    std::string step;
    std::string detail;
    bool interrupted;
    // Checkpoints completed before the cut, in the form completed() gives. They must read the same
    // after the restart and after the resumed run.
    std::vector<std::string> kept;
  };
  const std::vector<Case> cases = {
      {"running",
       {},
       {},
       [](SetupService& s, fakes::ManualClock& t) {
         // 4001 ms is one millisecond into the third step, so two checkpoints are done and
         // install_runtime is under way.
         t.now += 2 * kStep + 1;
         ASSERT_EQ(json(s.install_progress())["state"], "running");
       },
       "install_runtime",
       kInterrupted,
       true,
       {"check_device@2", "write_config@4"}},
      {"queued",
       {},
       {},
       [](SetupService& s, fakes::ManualClock&) {
         // The queued state is set by hand. Its updated_at_unix of 7 lies far from the clock, so a
         // restart that kept it would be told apart from one that stamps its own time.
         ASSERT_EQ(s.set_sim_state(R"({"progress":{"state":"queued","step":"check_device",)"
                                   R"("detail":"Installation queued","updated_at_unix":7}})")
                       .status,
                   200);
       },
       "check_device",
       kInterrupted,
       true,
       {}},
      {"blocked",
       {},
       "install_runtime",
       [](SetupService& s, fakes::ManualClock& t) {
         // The block shows at 6 s, when install_runtime would have completed; that checkpoint is
         // therefore not among the kept ones.
         t.now += 3 * kStep;
         ASSERT_EQ(json(s.install_progress())["state"], "blocked");
       },
       "install_runtime",
       "Installing the runtime is blocked: simulated block; resume when ready",
       false,
       {"check_device@2", "write_config@4"}},
      {"failed",
       "prepare_llm",
       {},
       [](SetupService& s, fakes::ManualClock& t) {
         // At 8 s prepare_llm would have completed. It fails instead, leaving the three
         // checkpoints before it.
         t.now += 4 * kStep;
         ASSERT_EQ(json(s.install_progress())["state"], "failed");
       },
       "prepare_llm",
       "Preparing the AI provider failed: simulated failure",
       false,
       {"check_device@2", "write_config@4", "install_runtime@6"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases share the fixture, so the directory, clock and options are all put back before start()
    // reads them. The previous case's Life is already gone, having ended with its loop body.
    std::filesystem::remove_all(dir());
    t.now = kT0;
    options.fail_at = c.fail_at;
    options.block_at = c.block_at;
    Json before;
    {
      // Nothing tells the service to stop. What the next life finds is what earlier calls had
      // saved by the time this scope ends.
      auto life = start();
      ASSERT_EQ(life->service.put_draft(kDraft).status, 200);
      ASSERT_TRUE(json(life->service.install_start("{}"))["accepted"].get<bool>());
      c.run(life->service, t);
      if (testing::Test::HasFatalFailure()) return;
      before = json(life->service.install_progress());
    }  // the power goes

    t.now += 30'000;
    // An interrupted install takes the time of the restart as its update time. In the running case
    // that is 4.001 s + 30 s, cut down to kT0 + 34 s; a blocked or failed install keeps the time
    // it had.
    const std::int64_t restarted = t.now;
    auto life = start();
    const Json progress = json(life->service.install_progress());
    EXPECT_EQ(progress["state"], c.interrupted ? "failed" : before["state"]);
    EXPECT_EQ(progress["step"], c.step);
    EXPECT_EQ(progress["detail"], c.detail);
    EXPECT_EQ(progress["updated_at_unix"],
              c.interrupted ? Json(at(restarted)) : before["updated_at_unix"]);
    EXPECT_EQ(json(life->service.device_status())["install_progress"], progress);
    EXPECT_EQ(completed(life->service), c.kept);

    // The interruption is saved as it was first seen: a second restart does not move it.
    life.reset();
    // Another 30 s pass so that a second stamping would show up as a different updated_at_unix.
    t.now += 30'000;
    life = start();
    EXPECT_EQ(json(life->service.install_progress()), progress);

    // Resuming from the step runs the rest; the simulated trouble does not come back.
    const Json started =
        json(life->service.install_start(R"({"retry_from_step":")" + c.step + R"("})"));
    EXPECT_TRUE(started["accepted"].get<bool>()) << started.dump();
    EXPECT_EQ(started["message"], "Resuming from " + c.step + ".");
    // 20 s is enough from any starting step, as the whole install takes less than 12 s. The
    // options still carry fail_at or block_at here, and the run must complete all the same.
    t.now += 10 * kStep;
    EXPECT_EQ(json(life->service.install_progress())["state"], "completed");
    const auto done = completed(life->service);
    EXPECT_EQ(done.size(), 5u);
    // Only the leading entries are compared: steps from the resumed one onwards ran later and have
    // new times. In the queued case kept is empty and nothing is compared.
    EXPECT_EQ(std::vector<std::string>(done.begin(), done.begin() + c.kept.size()), c.kept);
  }
}

TEST_F(SavedState, AStateThatCannotBeReadStopsTheStartAndIsLeftAlone) {
  std::string good;
  {
    auto life = start();
    ASSERT_EQ(life->service.put_cloud_config(kCloud).status, 200);
    // Read while the service is still running, which shows that the setting is written by the call
    // itself and not at shutdown.
    good = saved();
  }
  // The torn case keeps the key's first six characters. If the key began at offset 100, the text
  // would have 106 bytes and the error would name byte 107, as positions count from 1.
  const auto key = good.find("ak-secret-1");
  ASSERT_NE(key, std::string::npos);
  // Changes the first match only. When nothing matches, the result is a text that is not JSON, so
  // a case whose pattern no longer fits the saved format fails on its message instead of passing
  // unnoticed.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    const auto pos = text.find(from);
    return pos == std::string::npos ? std::string("(no '" + from + "')")
                                    : text.replace(pos, from.size(), to);
  };
  struct Case {
    const char* name;
    std::string text;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"empty", "", "not valid JSON (at byte 1)"},
      // The position given is the byte after the end of what is there.
      {"torn inside the access key", good.substr(0, key + 6),
       "not valid JSON (at byte " + std::to_string(key + 7) + ")"},
      {"garbage", std::string("\x7f" "ELF\0\1", 6), "not valid JSON (at byte 1)"},
      {"not an object", "[]", "state must be an object"},
      {"another format", replaced(R"("format":1)", R"("format":2)"),
       "state: unsupported `format` (this simulator writes format 1)"},
      {"a key missing", replaced(R"("checkpoints":[],)", ""), "state: missing field `checkpoints`"},
      {"a key of the wrong type", replaced(R"("claimed":false)", R"("claimed":"no")"),
       "state: `claimed` must be a boolean"},
      {"an unknown key", replaced(R"("claimed":false)", R"("claimed":false,"extra":1)"),
       "state: unknown field `extra`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tmp.write("state/state.json", c.text);
    // The state is loaded while the Life is being built, so the error comes out of start() and no
    // service ever exists to overwrite the file.
    try {
      start();
      ADD_FAILURE() << "started on an unreadable state";
    } catch (const StateError& error) {
      EXPECT_EQ(error.message, "cannot load state from " + file() + ": " + c.why);
      EXPECT_EQ(error.message.find("ak-secret"), std::string::npos) << "never the access key";
    }
    EXPECT_EQ(saved(), c.text) << "a device's state is never dropped";
  }
}

TEST_F(SavedState, WritesReplaceOneFileReadableByTheServiceAlone) {
  {
    auto life = start();
    SetupService& s = life->service;
    ASSERT_EQ(s.put_draft(kDraft).status, 200);
    ASSERT_EQ(s.put_cloud_config(kCloud).status, 200);
    ASSERT_TRUE(json(s.install_start("{}"))["accepted"].get<bool>());
    // Seven polls, one per step, cover 14 s and run past the end of the install, so the file has
    // been through its changes before the directory is listed.
    for (int k = 0; k < 7; ++k) {
      t.now += kStep;
      s.install_progress();
    }
    // The listing happens while the service holds the directory, so whatever keeps a second
    // simulator out must not leave a file of its own here either.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir())) {
      names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"state.json"}) << "no temporary file is left";
    struct stat info {};
    ASSERT_EQ(::stat(file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "it holds the cloud access key";
    ASSERT_EQ(::stat(dir().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(log.str().empty()) << log.str();

    // A second simulator on the same directory would overwrite this one's state.
    try {
      // The outer life is still in scope, which is what makes this start fail.
      start();
      ADD_FAILURE() << "two simulators share one state directory";
    } catch (const StateError& error) {
      EXPECT_EQ(error.message,
                "cannot use state directory " + dir() + ": another simulator is using it");
    }
  }
  // A save cut short before its rename leaves the new name behind; the old file is the state.
  const std::string before = saved();
  const std::filesystem::path leftover = zefra::scratch_name_of(file());
  // The unnamed stream is closed at the end of the statement, so the bytes are on file before
  // start() looks at the directory.
  std::ofstream(leftover) << R"({"format":1,"dra)";
  // Has the same scratch form but belongs to notes.txt, so a cleanup that matched the form alone
  // would delete it.
  const std::filesystem::path another = zefra::scratch_name_of(dir() + "/notes.txt");
  std::ofstream(another) << "not the simulator's";
  auto life = start();
  EXPECT_EQ(json(life->service.install_progress())["state"], "completed");
  EXPECT_FALSE(std::filesystem::exists(leftover));
  EXPECT_TRUE(std::filesystem::exists(another)) << "only the state's own leftovers go";
  EXPECT_EQ(saved(), before);
}

// A state directory may be a link (systemd's StateDirectory= is one for a dynamic user); the
// state is written in the directory it names.
TEST_F(SavedState, AStateDirectoryThatIsALinkIsUsedThroughIt) {
  std::filesystem::create_directory(tmp.path() / "private");
  // The target is relative and is resolved from the link's own directory, so it names tmp's
  // "private".
  std::filesystem::create_directory_symlink("private", dir());
  {
    auto life = start();
    ASSERT_EQ(life->service.put_draft(kDraft).status, 200);
  }
  EXPECT_TRUE(std::filesystem::is_regular_file(tmp.path() / "private" / "state.json"));
  auto life = start();
  EXPECT_EQ(json(life->service.get_draft())["device_name"], "kitchen-pi");
  EXPECT_TRUE(log.str().empty()) << log.str();
}

TEST_F(SavedState, TheClaimedMarkWithdrawsTheClaimCodeAndIsKept) {
  auto life = start();
  SetupService& s = life->service;
  const Reply early = s.mark_claimed("");
  EXPECT_EQ(early.status, 409);
  EXPECT_EQ(early.body, R"({"error":"claimed: the device has not registered with the cloud"})");

  ASSERT_EQ(s.put_draft(kDraft).status, 200);
  ASSERT_EQ(s.put_cloud_config(kCloud).status, 200);
  ASSERT_TRUE(json(s.install_start("{}"))["accepted"].get<bool>());
  t.now += 6 * kStep;
  const Json offered = json(s.diagnostics())["cloud_bridge"];
  ASSERT_TRUE(offered.contains("claim_code")) << offered.dump();

  // A refused body must change nothing, so the claim code is still offered afterwards.
  EXPECT_EQ(s.mark_claimed(R"({"code":"x"})").status, 400) << "the body is empty or {}";
  EXPECT_TRUE(json(s.diagnostics())["cloud_bridge"].contains("claim_code"));
  const Reply marked = s.mark_claimed("{}");
  EXPECT_EQ(marked.status, 200);
  // Whole objects are compared, so a claim_code left in place would fail. The device_id must be
  // the one offered before the claim.
  const Json claimed = Json{{"claim_state", "claimed"},
                            {"already_registered", false},
                            {"device_id", offered["device_id"]},
                            {"device_name", "kitchen-pi"}};
  EXPECT_EQ(json(marked), (Json{{"ok", true}, {"cloud_bridge", claimed}}));
  EXPECT_EQ(json(s.diagnostics())["cloud_bridge"], claimed);
  EXPECT_EQ(json(s.sim_state())["cloud_bridge"], claimed);

  life.reset();
  life = start();
  EXPECT_EQ(json(life->service.diagnostics())["cloud_bridge"], claimed) << "kept across a restart";

  // The reset drops the registration at once; the restart after it shows that the old state does
  // not come back from disk.
  life->service.reset();
  EXPECT_EQ(json(life->service.diagnostics())["cloud_bridge"]["claim_state"], "not_configured");
  life.reset();
  life = start();
  EXPECT_EQ(life->service.get_cloud_config().body, "{}") << "a reset is saved too";
}

}  // namespace
}  // namespace sim
