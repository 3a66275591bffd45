/*
 * Checks the diagnosis in its two halves: reading facts from the system, and turning facts into
 * findings. The first test gives collect_system_facts a fake system with prepared files and
 * command output, then looks at the facts and at the command that was run. The second starts from
 * healthy(), lets a case change some facts and compares the whole rendered list from findings_of.
 * Neither half needs a running service or the real machine, and the facts struct is the only link
 * between them.
 */
#include "diagnose/diagnose.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/checkpoints.h"
#include "support/fake_sources.h"

namespace zefra {
namespace {

using FakeSystem = testing::FakeSources;
using testing::checkpoint;

// Shows that a fact which cannot be read becomes unknown and does not stop the others: with no
// files and no command output, all three are simply missing.
TEST(DiagnoseSystemFacts, OsKernelAndClockThroughTheSeam) {
  struct Case {
    const char* name;
    // File content by path. A path that is left out stands for a file that cannot be read.
    std::map<std::string, std::string> files;
    // nullopt stands for a command that gave no answer at all, which is different from an empty
    // one, though both leave the clock unknown.
    std::optional<std::string> timedatectl;
    std::string expected;  // os | kernel | clock
  };
  // The name loses its quotes and its backslash escapes, in single quotes too, so Say \"hi\" comes
  // out as Say "hi". For the clock only yes and no count: "maybe" gives unknown and is not taken
  // as no.
  const std::vector<Case> cases = {
      {"all known",
       {{"/etc/os-release", "NAME=Debian\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n"},
        {"/proc/sys/kernel/osrelease", "6.1.0-18-amd64\n"}},
       "yes\n",
       "Debian GNU/Linux 12 (bookworm) | 6.1.0-18-amd64 | yes"},
      {"single quotes, escapes, not synchronised",
       {{"/etc/os-release", "PRETTY_NAME='Say \\\"hi\\\"'\n"}},
       "no\n",
       "Say \"hi\" | unknown | no"},
      {"bare value", {{"/etc/os-release", "PRETTY_NAME=Alpine\n"}}, "", "Alpine | unknown | unknown"},
      {"no timedatectl, no files", {}, std::nullopt, "unknown | unknown | unknown"},
      {"no pretty name, odd answer", {{"/etc/os-release", "NAME=x\n"}}, "maybe\n",
       "unknown | unknown | unknown"},
  };
  for (const auto& c : cases) {
    // New for each case, so commands_run starts empty and the count of one below holds for this
    // case alone.
    FakeSystem system;
    system.files = c.files;
    system.command_output = c.timedatectl;
    DiagnoseFacts facts;
    collect_system_facts(facts, system);
    // Three states in an optional bool. The outer test asks whether there is a value and the inner
    // one reads it; with the outer test alone, a clock known to be wrong would print as yes.
    const std::string clock =
        facts.clock_synchronized ? (*facts.clock_synchronized ? "yes" : "no") : "unknown";
    EXPECT_EQ(facts.os_name.value_or("unknown") + " | " + facts.kernel_release.value_or("unknown") +
                  " | " + clock,
              c.expected)
        << c.name;
    // Run directly, never through a shell.
    ASSERT_EQ(system.commands_run.size(), 1u);
    // Indexing is fine here because the ASSERT above leaves the test when the list does not hold
    // exactly one command. The arguments are compared one by one, as separate words.
    EXPECT_EQ(system.commands_run[0],
              (std::vector<std::string>{"timedatectl", "show", "-p", "NTPSynchronized", "--value"}));
  }
}

// With only a state given, step and detail are empty, which is what an idle install looks like in
// these cases.
InstallProgress progress(InstallState state, std::string step = "", std::string detail = "") {
  return InstallProgress{state, std::move(step), std::move(detail), 0};
}

// A healthy service with an idle install, a staged draft and no cloud.
DiagnoseFacts healthy() {
  // The starting point for all the finding cases. It must give no findings itself, which the first
  // case checks, because otherwise its own lines would turn up in the others. The health result is
  // left at its default, and that counts as good.
  DiagnoseFacts f;
  f.base_url = "http://127.0.0.1:8081";
  f.clock_synchronized = true;
  // The status carries its own copy of the install progress. Both copies are idle here; a case
  // that changes only one of them shows which one is used.
  f.status = DeviceStatusResponse{true, progress(InstallState::idle), false, "host"};
  f.progress = progress(InstallState::idle);
  // An empty list is a successful read with no checkpoints, not a failed read.
  f.checkpoints = std::vector<InstallCheckpointView>{};
  f.diagnostics = TroubleshootingDiagnosticsResponse{};
  f.cloud = CloudConfig{};
  // Two layers: the read may fail, and a read that works may still find no draft. The inner
  // optional is therefore written out, and here it holds a draft.
  f.draft = std::optional<SetupDraftView>(SetupDraftView{});
  return f;
}

// Puts the findings into one text, a line for each, so a single comparison covers their order,
// their number and their wording. No findings give an empty string.
std::string describe(const std::vector<Finding>& findings) {
  std::string text;
  for (const auto& f : findings) text += f.severity + ": " + f.message + " -> " + f.hint + "\n";
  return text;
}

// Each case changes only what its problem needs, so an extra finding in the result means that one
// rule reacts to facts it should leave alone.
TEST(DiagnoseFindings, EachProblemIsOneLineWithItsNextStep) {
  struct Case {
    const char* name;
    // Works on a fresh copy of the healthy facts. A case may adjust single fields or replace the
    // whole struct.
    std::function<void(DiagnoseFacts&)> change;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"healthy", [](DiagnoseFacts&) {}, ""},
      {"not reachable: nothing else was read",
       [](DiagnoseFacts& f) {
         // Starting from empty facts mirrors a run that got no further than the health check. Only
         // one finding is expected, so the facts that were never read must not be reported as
         // problems too.
         f = DiagnoseFacts{};
         f.base_url = "http://127.0.0.1:9";
         // The inner error is the cause, and the message joins the two with a colon.
         f.health = Error("GET /healthz failed", Error("Connection refused"));
       },
       "error: The local setup service at http://127.0.0.1:9 is not reachable: GET /healthz "
       "failed: Connection refused -> systemctl start zefra-ferrox-local-api\n"},
      {"answers its health check unsuccessfully",
       [](DiagnoseFacts& f) {
         f = DiagnoseFacts{};
         f.base_url = "http://h";
         // The service did answer, so the advice is to restart it, where the case before says to
         // start it.
         f.health = Error("healthz returned 503 Service Unavailable");
       },
       "error: The local setup service at http://h is not healthy: healthz returned 503 Service "
       "Unavailable -> systemctl restart zefra-ferrox-local-api\n"},
      // Nothing was sent: the base URL is what to change, wherever it came from.
      {"a host that is not loopback, from --api-base",
       [](DiagnoseFacts& f) {
         f = DiagnoseFacts{};
         f.base_url = "http://192.0.2.2:18555";
         // The source of the URL selects the advice: here the command-line option, in the next
         // case the environment variable.
         f.base_url_source = ApiBaseSource::option;
         // not_loopback marks the kind of error without changing its text. That mark is what turns
         // the finding into a refused base URL instead of a service that cannot be reached.
         f.health = Error::not_loopback(Error(
             "GET /healthz failed", Error("host 192.0.2.2 is not a loopback address: use a "
                                          "base URL on 127.0.0.0/8 or ::1")));
       },
       "error: The base URL http://192.0.2.2:18555 is refused: GET /healthz failed: host "
       "192.0.2.2 is not a loopback address: use a base URL on 127.0.0.0/8 or ::1 -> use a "
       "loopback base URL, such as --api-base http://127.0.0.1:8081\n"},
      {"a host that is not loopback, from the environment",
       [](DiagnoseFacts& f) {
         f = DiagnoseFacts{};
         f.base_url = "http://box.lan";
         f.base_url_source = ApiBaseSource::environment;
         f.health = Error::not_loopback(Error("GET /healthz failed: host box.lan resolves to "
                                              "192.0.2.7, not a loopback address"));
       },
       "error: The base URL http://box.lan is refused: GET /healthz failed: host box.lan "
       "resolves to 192.0.2.7, not a loopback address -> set ZEFRA_SETUP_API_BASE to a "
       "loopback base URL, or unset it for http://127.0.0.1:8081\n"},
      {"no token where one is wanted",
       [](DiagnoseFacts& f) { f.progress = Error::unauthorized(Error("local-api returned 401 Unauthorized: x")); },
       "error: The service wants a setup token and none is configured: local-api returned 401 "
       "Unauthorized: x -> pass --setup-token-file FILE (- for standard input) or set "
       "ZEFRA_FERROX_SETUP_TOKEN\n"},
      {"token refused",
       [](DiagnoseFacts& f) {
         // The finding names where the token came from. The case before leaves this unset and is
         // told that no token is configured.
         f.token_source = "ZEFRA_SETUP_TOKEN";
         f.progress = Error::unauthorized(Error("local-api returned 403 Forbidden: invalid"));
       },
       "error: The service refused the setup token from ZEFRA_SETUP_TOKEN: local-api returned 403 "
       "Forbidden: invalid -> check the token the device shows for its setup and pass that one\n"},
      {"a failed read is a finding; the status still tells the state",
       [](DiagnoseFacts& f) {
         // With the progress read failing, the state has to come from the copy inside the status,
         // set on the next line. Its detail ends in a newline, which is shown as \n so that the
         // finding stays on one line.
         f.progress = Error("GET /api/v1/install/progress failed: timed out");
         (*f.status)->install_progress = progress(InstallState::failed, "s2", "broke\n");
         // Without checkpoints there is no step to suggest, so the resume advice keeps the literal
         // <step>.
         f.checkpoints = Error("decode GET /api/v1/install/checkpoints", Error("bad"));
       },
       "error: Could not read the install progress: GET /api/v1/install/progress failed: timed "
       "out -> zefra-setup -vv diagnose shows the requests and answers\n"
       "error: Could not read the checkpoints: decode GET /api/v1/install/checkpoints: bad -> "
       "zefra-setup -vv diagnose shows the requests and answers\n"
       "error: The installation is failed at s2: broke\\n -> zefra-setup resume --from <step> "
       "--wait\n"},
      {"blocked: resume from the first unfinished checkpoint",
       [](DiagnoseFacts& f) {
         f.progress = progress(InstallState::blocked, "s2", "waiting");
         // s1 is done and s2 is the first that is not, so the advice names s2 and not s3.
         f.checkpoints = std::vector<InstallCheckpointView>{checkpoint("s1", true),
                                                            checkpoint("s2", false),
                                                            checkpoint("s3", false)};
       },
       "error: The installation is blocked at s2: waiting -> zefra-setup resume --from s2 --wait\n"},
      {"no draft while idle",
       [](DiagnoseFacts& f) { f.draft = std::optional<SetupDraftView>(); },
       "warning: No setup draft is staged, so there is nothing to install -> zefra-setup apply "
       "--file setup.yaml --wait (zefra-setup template writes a starting file)\n"},
      {"no draft after completion is no finding",
       [](DiagnoseFacts& f) {
         // The same missing draft gives a warning while the install is idle; here the install is
         // completed, and nothing is reported.
         f.draft = std::optional<SetupDraftView>();
         f.progress = progress(InstallState::completed, "done");
       },
       ""},
      {"completed, not claimed",
       [](DiagnoseFacts& f) {
         // Only a completed install leads to the claim warning, and the code in its text is taken
         // from the diagnostics below.
         f.progress = progress(InstallState::completed, "done");
         f.diagnostics = TroubleshootingDiagnosticsResponse{
             {"ZF-AB12-CD34", "unclaimed", false, std::nullopt, "dev-1", "kitchen"}};
       },
       "warning: Setup is complete but the device is not claimed yet (claim code ZF-AB12-CD34) -> "
       "zefra-setup status shows the claim link to open\n"},
      {"claimed", 
       [](DiagnoseFacts& f) {
         f.progress = progress(InstallState::completed, "done");
         // Differs from the unclaimed case only in the claim state, which is enough to remove the
         // warning.
         f.diagnostics = TroubleshootingDiagnosticsResponse{
             {"ZF-AB12-CD34", "claimed", false, std::nullopt, "dev-1", "kitchen"}};
       },
       ""},
      {"clock not synchronised; unknown is no finding",
       [](DiagnoseFacts& f) { f.clock_synchronized = false; },
       "warning: The system clock is not synchronised; a wrong clock breaks cloud registration -> "
       "timedatectl set-ntp true\n"},
      {"unknown clock", [](DiagnoseFacts& f) { f.clock_synchronized.reset(); }, ""},
  };
  for (const auto& c : cases) {
    // Built anew for each case, so what one case changes cannot reach the next.
    DiagnoseFacts facts = healthy();
    c.change(facts);
    EXPECT_EQ(describe(findings_of(facts)), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace zefra
