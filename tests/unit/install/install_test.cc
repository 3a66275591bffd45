/*
 * Runs the install steps against a scripted local service and checks both their results and the
 * exact requests they send. Most tests walk a table: canned answers keyed by request line go into
 * a fake service, its client goes to the function under test, and the recorded lines are compared
 * in order. The polling test uses a server with a handler instead, because its answer has to
 * change from the first request to the second. The closing tests need no service, since they check
 * printed lines and the comparison of two cloud settings.
 */
#include "install/install.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "install/outcome.h"
#include "unit/install/fake_service.h"
#include "support/fake_clock.h"

namespace zefra {
namespace {

using testing::RecordedRequest;
using testing::Reply;
using testing::ScriptedServer;

// Version 4 and the name saved-box are asserted further down: staging must return this version,
// and the claim URL of a saved setup must end in name=saved-box.
const std::string kDraftView =
    R"({"version":4,"updated_at_unix":1,"device_name":"saved-box","timezone":null,"gateways":[]})";
// Spliced without quotes into the start answers as the value of "progress", so it has to stay a
// complete JSON object.
const std::string kRunning =
    R"({"state":"running","step":"llm","detail":"pulling","updated_at_unix":7})";
// One poll that gets this answer ends the wait. Its step "done" is what the progress callback
// reports as "poll: done".
const std::string kCompleted =
    R"({"state":"completed","step":"done","detail":"ok","updated_at_unix":8})";
const std::string kDiagnostics = R"({"cloud_bridge":{"claim_code":"ZF-9"}})";

// Method, one space, path. The same strings serve as keys of the canned answers and as the
// expected recorded lines, so a changed endpoint is edited here once for both uses.
const std::string kGetCloud = "GET /api/v1/cloud/config";
const std::string kPutCloud = "PUT /api/v1/cloud/config";
const std::string kPutDraft = "PUT /api/v1/setup/draft";
const std::string kStart = "POST /api/v1/install/start";
const std::string kPoll = "GET /api/v1/install/progress";
const std::string kDiagnosticsLine = "GET /api/v1/troubleshooting/diagnostics";
const std::string kGetDraft = "GET /api/v1/setup/draft";

// Staging may write the cloud settings first and then writes the draft. Some rows hold an answer
// that must not be asked for: "whenever present" offers a readable GET, and its absence from the
// expected requests proves that no look was taken.
TEST(Stage, CloudSettingsAsThePolicySaysThenTheDraft) {
  const CloudConfig wanted{"https://cloud.test", "ak-1"};
  const Reply stored_same =
      testing::respond(200, R"({"apiBaseUrl":"https://cloud.test","accessKey":"ak-1"})");
  // Only the base URL differs from the wanted settings while the access key is equal, so one
  // changed field is enough to cause the write.
  const Reply stored_other =
      testing::respond(200, R"({"apiBaseUrl":"https://old.test","accessKey":"ak-1"})");
  const Reply ok_cloud = testing::respond(200, R"({"apiBaseUrl":"https://cloud.test"})");
  const Reply ok_draft = testing::respond(200, kDraftView);
  // The same 500 has two outcomes. On the GET it counts as nothing stored and the write goes
  // ahead; on either PUT it makes staging fail.
  const Reply broken = testing::respond(500, R"({"error":"disk full"})");
  struct Case {
    const char* name;
    std::optional<CloudConfig> cloud;
    install::CloudSending sending;
    std::map<std::string, Reply> answers;
    std::vector<std::string> requests;
    // How often the callback for saved cloud settings ran. It is 1 even when the draft is refused
    // afterwards, because the cloud write has already taken effect by then.
    int cloud_saved_calls;
    bool ok;
  };
  using install::CloudSending;
  // Designated initializers must follow the order in which the fields are declared, so a new field
  // of Case goes in the same place in each row.
  const Case cases[] = {
      {.name = "no cloud settings: only the draft",
       .cloud = std::nullopt,
       .sending = CloudSending::whenever_present,
       .answers = {{kPutDraft, ok_draft}},
       .requests = {kPutDraft},
       .cloud_saved_calls = 0,
       .ok = true},
      {.name = "whenever present: sent without looking",
       .cloud = wanted,
       .sending = CloudSending::whenever_present,
       .answers = {{kGetCloud, stored_same}, {kPutCloud, ok_cloud}, {kPutDraft, ok_draft}},
       .requests = {kPutCloud, kPutDraft},
       .cloud_saved_calls = 1,
       .ok = true},
      {.name = "when changed: the same settings are not sent again",
       .cloud = wanted,
       .sending = CloudSending::when_changed,
       .answers = {{kGetCloud, stored_same}, {kPutCloud, ok_cloud}, {kPutDraft, ok_draft}},
       .requests = {kGetCloud, kPutDraft},
       .cloud_saved_calls = 0,
       .ok = true},
      {.name = "when changed: other settings are replaced",
       .cloud = wanted,
       .sending = CloudSending::when_changed,
       .answers = {{kGetCloud, stored_other}, {kPutCloud, ok_cloud}, {kPutDraft, ok_draft}},
       .requests = {kGetCloud, kPutCloud, kPutDraft},
       .cloud_saved_calls = 1,
       .ok = true},
      {.name = "when changed: unreadable settings count as none stored",
       .cloud = wanted,
       .sending = CloudSending::when_changed,
       .answers = {{kGetCloud, broken}, {kPutCloud, ok_cloud}, {kPutDraft, ok_draft}},
       .requests = {kGetCloud, kPutCloud, kPutDraft},
       .cloud_saved_calls = 1,
       .ok = true},
      {.name = "a refused cloud write stops before the draft",
       .cloud = wanted,
       .sending = CloudSending::whenever_present,
       .answers = {{kPutCloud, broken}, {kPutDraft, ok_draft}},
       .requests = {kPutCloud},
       .cloud_saved_calls = 0,
       .ok = false},
      {.name = "a refused draft leaves the cloud settings saved and shown",
       .cloud = wanted,
       .sending = CloudSending::whenever_present,
       .answers = {{kPutCloud, ok_cloud}, {kPutDraft, broken}},
       .requests = {kPutCloud, kPutDraft},
       .cloud_saved_calls = 1,
       .ok = false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row, so the recorded requests of one case do not run into the next.
    FakeService service(c.answers);
    int saved = 0;
    const auto staged = install::stage(service.client(), SetupDraftRequest{}, c.cloud, c.sending,
                                       [&saved] { ++saved; });
    EXPECT_EQ(staged.ok(), c.ok);
    // EXPECT_EQ does not stop the test, so the value is read only behind its own check.
    if (staged.ok()) {
      EXPECT_EQ(staged->version, 4);
    }
    EXPECT_EQ(saved, c.cloud_saved_calls);
    // Comparing whole lists catches an additional request, one left out and two in the wrong
    // order.
    EXPECT_EQ(service.lines(), c.requests);
  }
}

TEST(StartAndFollow, ShowsTheAnswerThenPollsUntilTheInstallEnds) {
  FakeService service({{kStart, testing::respond(200, R"({"accepted":true,"progress":)" + kRunning +
                                                          R"(,"message":"started"})")},
                       {kPoll, testing::respond(200, kCompleted)}});
  // Both callbacks append to this one list, which makes the order between them visible: the start
  // answer has to be shown before the first poll is reported.
  std::vector<std::string> seen;
  // A timeout of 0 still leaves room for a poll: the recorded lines hold one GET, and its answer
  // completes the wait.
  const auto waited = install::start_and_follow(
      service.client(), "llm",
      [&seen](const InstallStartResponse& r) -> Result<void> {
        seen.push_back("started: " + r.message);
        return {};
      },
      {.timeout_seconds = 0,
       .on_progress = [&seen](const InstallProgress& p) { seen.push_back("poll: " + p.step); }});
  // Stops the test on failure, since the next line reads the outcome through the result.
  ASSERT_TRUE(waited.ok()) << waited.error().full_text();
  EXPECT_EQ(waited->outcome, WaitOutcome::completed);
  EXPECT_EQ(seen, (std::vector<std::string>{"started: started", "poll: done"}));
  EXPECT_EQ(service.lines(), (std::vector<std::string>{kStart, kPoll}));
}

// Two ways to end early: the start itself fails or is not accepted, or the callback that shows the
// answer returns an error. In both, the POST must be the only request.
TEST(StartAndFollow, AFailedStartOrShowingItEndsBeforeAnyPoll) {
  const Reply started =
      testing::respond(200, R"({"accepted":true,"progress":)" + kRunning + R"(,"message":"m"})");
  struct Case {
    const char* name;
    Reply start;
    bool show_fails;
    // Number of calls of the show callback. It is 1 just for the row where showing fails; a
    // refused start is never shown.
    int shown;
    // Compared with the end of the full error text, so context put in front of it does not matter.
    std::string error;
  };
  const Case cases[] = {
      {"start refused by the service", testing::respond(409, R"({"error":"busy"})"), false, 0,
       "local-api returned 409 Conflict: busy"},
      {"the answer cannot be shown", started, true, 1, "output closed"},
      // Nothing of this run would be followed: another install, or nothing at all.
      {"start not accepted",
       testing::respond(200, R"({"accepted":false,"progress":)" + kRunning +
                                 R"(,"message":"An installation is already in progress."})"),
       false, 0, "install start refused: An installation is already in progress."},
      {"start not accepted, no reason given",
       testing::respond(200, R"({"accepted":false,"progress":)" + kRunning + R"(,"message":" "})"),
       false, 0, "install start refused: the local service gave no reason"},
      {"start not accepted, the reason escaped",
       testing::respond(200, R"({"accepted":false,"progress":)" + kRunning +
                                 R"(,"message":"busy\u001b[2J\nnow"})"),
       false, 0, R"(install start refused: busy\x1b[2J\nnow)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A completed poll answer is ready although none should be requested, so a stray poll would
    // succeed and show up in the recorded lines.
    FakeService service({{kStart, c.start}, {kPoll, testing::respond(200, kCompleted)}});
    int shown = 0;
    const auto waited = install::start_and_follow(service.client(), std::nullopt,
                                                  [&](const InstallStartResponse&) -> Result<void> {
                                                    ++shown;
                                                    if (c.show_fails) return Error("output closed");
                                                    return {};
                                                  },
                                                  {});
    ASSERT_FALSE(waited.ok());
    EXPECT_TRUE(waited.error().full_text().ends_with(c.error)) << waited.error().full_text();
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(service.lines(), (std::vector<std::string>{kStart}));
  }
}

using testing::FakeClock;

// Losing contact does not end the wait: the error goes to the lost-contact callback and the next
// poll decides. An answer such as 404 is final and gives no warning.
TEST(Follow, APollThatFindsTheServiceDownIsTriedAgain) {
  struct Case {
    const char* name;
    Reply first;
    // Requests the server must have seen: 2 is the failed poll plus the completed one, 1 means the
    // wait ended at the first answer.
    std::size_t polls;
    std::vector<std::string> warnings;
    bool ok;
  };
  // The proxy's body holds a real carriage return and line feed. The expected warning is a raw
  // string, so it demands the visible text \r\n in their place.
  const Case cases[] = {
      {"a 503 from a proxy",
       testing::respond(503, "<html>\r\nbusy</html>"),
       2,
       {R"(local-api returned 503 Service Unavailable: <html>\r\nbusy</html>)"},
       true},
      {"a dropped connection",
       testing::close_without_answer(),
       2,
       {"GET /api/v1/install/progress failed: end of stream"},
       true},
      {"a 404 ends the wait", testing::respond(404, "{}"), 1, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Atomic, so the count stays right even if the handler runs on another thread than the test.
    std::atomic<int> polls{0};
    ScriptedServer server([&](const RecordedRequest&) {
      // The increment yields the old value: the first request sees 0 and gets the row's answer,
      // the second sees 1 and gets the completed one.
      return polls++ == 0 ? c.first : testing::respond(200, kCompleted);
    });
    // Handed over by address, so it has to outlive the call to follow.
    const FakeClock clock;
    std::vector<std::string> warnings;
    const auto waited = install::follow(
        LocalApiClient::create({server.url(), std::nullopt, std::chrono::seconds(5)}),
        {.timeout_seconds = 3600,
         .on_progress = {},
         .on_lost_contact = [&](const Error& e) { warnings.push_back(e.full_text()); },
         .clock = &clock});
    EXPECT_EQ(waited.ok(), c.ok);
    EXPECT_EQ(server.requests().size(), c.polls);
    EXPECT_EQ(warnings, c.warnings);
  }
}

// The claim code comes from the diagnostics and the base of its URL from the stored cloud settings
// or else the fallback. Without diagnostics there is no claim, whatever base is known.
TEST(ReadClaim, StoredBaseWinsOverTheFallbackAndNothingWithoutDiagnostics) {
  struct Case {
    const char* name;
    // A request left out of the map is one whose answer cannot be used, which is how the
    // unreadable rows are made.
    std::map<std::string, Reply> answers;
    std::optional<std::string> fallback;
    std::optional<std::string> url;  // nullopt: no claim URL
    // Kept apart from the URL because a claim can exist without one: with no base anywhere the
    // code is still returned.
    bool claim;
  };
  const Reply stored = testing::respond(200, R"({"apiBaseUrl":"https://stored.test"})");
  const Reply no_base = testing::respond(200, R"({"accessKey":"ak"})");
  const Reply diagnostics = testing::respond(200, kDiagnostics);
  const Case cases[] = {
      {"stored base",
       {{kGetCloud, stored}, {kDiagnosticsLine, diagnostics}},
       "https://fb.test",
       "https://stored.test/claim?code=ZF-9&name=lab",
       true},
      {"stored settings without a base: the fallback",
       {{kGetCloud, no_base}, {kDiagnosticsLine, diagnostics}},
       "https://fb.test",
       "https://fb.test/claim?code=ZF-9&name=lab",
       true},
      {"unreadable settings: the fallback",
       {{kDiagnosticsLine, diagnostics}},
       "https://fb.test",
       "https://fb.test/claim?code=ZF-9&name=lab",
       true},
      {"no base anywhere: code only",
       {{kDiagnosticsLine, diagnostics}},
       std::nullopt,
       std::nullopt,
       true},
      {"no diagnostics: no claim", {{kGetCloud, stored}}, "https://fb.test", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService service(c.answers);
    const auto claim = install::read_claim(service.client(), c.fallback, "lab");
    ASSERT_EQ(claim.has_value(), c.claim);
    if (claim) {
      EXPECT_EQ(claim->claim_code, "ZF-9");
      EXPECT_EQ(claim->claim_url, c.url);
    }
    // Both reads happen in each row and in this order; a failed read of the settings does not skip
    // the diagnostics.
    EXPECT_EQ(service.lines(), (std::vector<std::string>{kGetCloud, kDiagnosticsLine}));
  }
}

// No name is passed in here, so a third read fetches the draft and its device_name ends up in the
// URL. The draft is read last, after the settings and the diagnostics.
TEST(ReadClaim, ForASavedSetupTheDraftNamesTheDevice) {
  FakeService service({{kGetCloud, testing::respond(200, R"({"apiBaseUrl":"https://c.test"})")},
                       {kDiagnosticsLine, testing::respond(200, kDiagnostics)},
                       {kGetDraft, testing::respond(200, kDraftView)}});
  const auto claim = install::read_claim_for_saved_setup(service.client());
  ASSERT_TRUE(claim.has_value());
  EXPECT_EQ(claim->claim_url, "https://c.test/claim?code=ZF-9&name=saved-box");
  EXPECT_EQ(service.lines(), (std::vector<std::string>{kGetCloud, kDiagnosticsLine, kGetDraft}));
}

// A failed read and a device without checkpoints give the same empty list, so callers cannot tell
// them apart from the result.
TEST(ReadCheckpoints, AnUnreadableListIsEmpty) {
  FakeService listed(
      {{"GET /api/v1/install/checkpoints",
        testing::respond(200, R"([{"name":"llm","label":"LLM","completed":true}])")}});
  const auto checkpoints = install::read_checkpoints(listed.client());
  ASSERT_EQ(checkpoints.size(), 1u);
  EXPECT_EQ(install::checkpoint_mark(checkpoints[0]), "[x]");
  // With no canned answers at all, the list request cannot succeed.
  FakeService broken({});
  EXPECT_TRUE(install::read_checkpoints(broken.client()).empty());
}

// The one line every listing of checkpoints is made of: checkpoints and diagnose with a dash,
// the report of a stopped install with a space.
TEST(CheckpointLine, MarkNameAndLabelEscapedWithTheCallersSeparator) {
  struct Case {
    const char* name;
    InstallCheckpointView checkpoint;
    std::string_view before_label;
    std::string line;
  };
  // The hex escape in "a\x1b[2J" stops at the bracket, which is no hex digit, so the name holds
  // one escape character followed by [2J. The expected line doubles its backslashes and therefore
  // asks for four visible characters, \x1b.
  const Case cases[] = {
      {"done, dash", {"llm", "Prepare the LLM", true, std::nullopt}, install::kLabelDash,
       "[x] llm \u2014 Prepare the LLM"},
      {"not done, space", {"llm", "Prepare the LLM", false, std::nullopt}, install::kLabelSpace,
       "[ ] llm Prepare the LLM"},
      {"the service's text cannot drive the terminal", {"a\x1b[2J", "b\r\n", false, std::nullopt},
       install::kLabelDash, "[ ] a\\x1b[2J \u2014 b\\r\\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(install::checkpoint_line(c.checkpoint, c.before_label), c.line);
  }
  // Without a second argument the separator is the dash.
  EXPECT_EQ(install::checkpoint_line({"x", "X", true, std::nullopt}), "[x] x \u2014 X");
}

// Empty step and detail still print their keys, so the line keeps one shape. Unlike a checkpoint
// line, this text carries its own line end.
TEST(StoppedLine, NamesStateStepAndDetail) {
  EXPECT_EQ(install::stopped_line({InstallState::blocked, "prepare_llm", "model missing", 0}),
            "Install blocked: step=prepare_llm detail=model missing\n");
  EXPECT_EQ(install::stopped_line({InstallState::failed, "", "", 0}),
            "Install failed: step= detail=\n");
}

// The comparison is exact. A trailing slash, another letter case, or an empty string against an
// absent value all count as different, while two settings with both fields absent are equal.
// Unknown stored settings differ from any wanted ones.
TEST(CloudSettingsDiffer, SendsOnlyWhenChangedOrUnknown) {
  struct Case {
    std::optional<CloudConfig> stored;
    CloudConfig wanted;
    bool differ;
  };
  const CloudConfig wanted{"https://api.zefra.test", "ak"};
  const Case cases[] = {
      {std::nullopt, wanted, true},
      {CloudConfig{"https://api.zefra.test", "ak"}, wanted, false},
      {CloudConfig{"https://api.zefra.test/", "ak"}, wanted, true},
      {CloudConfig{"https://api.zefra.test", "AK"}, wanted, true},
      {CloudConfig{std::nullopt, "ak"}, wanted, true},
      {CloudConfig{"https://api.zefra.test", std::nullopt}, wanted, true},
      {CloudConfig{std::nullopt, std::nullopt}, CloudConfig{std::nullopt, std::nullopt}, false},
      {CloudConfig{"", "ak"}, CloudConfig{std::nullopt, "ak"}, true},
  };
  // The rows have no names, so the index is printed to identify a failing one.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(install::cloud_settings_differ(cases[i].stored, cases[i].wanted), cases[i].differ)
        << i;
  }
}

}  // namespace
}  // namespace zefra
