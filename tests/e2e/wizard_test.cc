// The interactive wizard, driven through a pseudo-terminal against the simulator.
#include <gtest/gtest.h>
#include <termios.h>

#include <csignal>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/pty.h"

namespace {

using nlohmann::json;

// Printed before the service is contacted, so it is on screen even when the health check fails. A
// refusal for --json or a missing terminal comes earlier still and prints no banner.
const std::string kBanner =
    "\nzefra setup\n\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\n\n";
// Shown on the way to the first question of a fresh setup, after the setup token if one is asked
// for. A run that finds a saved draft shows the summary of that draft instead.
const std::string kGreeting =
    "Let's configure your zefra agent. Secrets stay on this device.\n"
    "Ctrl+C cancels at any time.\n\n";
// The two keys have different values, so a mix-up between the cloud key and the model provider's
// key would show in the request bodies.
const std::string kAccessKey = "ak-SECRET-4f19c2";
const std::string kLocalKey = "lk-SECRET-77aa";
const std::string kCloudBase = "https://cloud.example.test/api";
// Where a device registers when neither the device nor the environment names a cloud.
const std::string kBuiltInCloudBase = "https://api.zefra.cloud";

// A fixed environment for the wizard, so that its suggestions don't depend on who runs the tests.
// TZ is where the suggested Europe/Berlin comes from. No cloud address and no setup token are set
// unless the caller adds them.
std::map<std::string, std::string> wizard_env(std::map<std::string, std::string> extra = {}) {
  std::map<std::string, std::string> env = {
      {"HOME", "/nonexistent"}, {"TZ", "Europe/Berlin"}, {"LANG", "C.UTF-8"}};
  // Plain assignment lets an entry in `extra` replace a default of the same name.
  for (auto& [k, v] : extra) env[k] = v;
  return env;
}

// What the wizard offers as the device name on this machine.
std::string machine_hostname_default() {
  std::ifstream file("/etc/hostname");
  std::stringstream text;
  text << file.rdbuf();
  std::string name = text.str();
  const auto first = name.find_first_not_of(" \t\r\n");
  // This covers a file that can't be opened and one that holds only white space. It has to come
  // before the substr below, which needs a valid first position.
  if (!file || first == std::string::npos) return "my-zefra";
  const auto last = name.find_last_not_of(" \t\r\n");
  // Trims both ends: for " box\n" first is 1 and last is 3, so three characters are taken and the
  // result is "box".
  return name.substr(first, last - first + 1);
}

// One exchange: wait for `prompt` on the screen, then type `keys`. Hidden entries wait until
// the program has switched echo off, so nothing typed is ever echoed.
struct Step {
  // May span several lines. It usually ends with the "> " of the input line, including the
  // suggestion in brackets where the test cares about it.
  std::string prompt;
  // Sent exactly as given, so the newline that ends an answer must be included. A bare "\n"
  // accepts the suggestion.
  std::string keys;
  bool hidden = false;
};

// Plays the steps in order and stops at the first prompt that doesn't appear. A failed ASSERT only
// returns from this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to end the test as
// well; otherwise they would go on to wait for a program that is still asking.
void drive(e2e::PtySession& pty, const std::vector<Step>& steps) {
  for (const auto& step : steps) {
    ASSERT_TRUE(pty.expect(step.prompt)) << "waiting for:\n"
                                         << step.prompt << "\nscreen:\n"
                                         << pty.screen() << "\nstderr:\n"
                                         << pty.err();
    if (step.hidden) {
      // The prompt can be on screen a moment before echo goes off. Keys sent in that gap would be
      // echoed by the terminal and look like a leak in the wizard.
      ASSERT_TRUE(pty.wait_for_echo(false)) << step.prompt;
    }
    pty.send(step.keys);
  }
}

// The questions of a fresh start: local Ollama with its defaults and no key.
std::vector<Step> fresh_steps(const std::string& device, bool cloud, bool confirm) {
  // Callers change entries by index: 0 is the device name and 6 the cloud question, so a question
  // inserted before those must be matched there. The device prompt stops at "> " without a
  // suggestion, which lets it match whatever name the machine offers.
  std::vector<Step> steps = {
      {"\u273B What should I call this device?\n> ", device + "\n"},
      {"\u273B What timezone are you in?\n> [Europe/Berlin] ", "\n"},
      {"   2) Local Ollama\n> [1] ", "2\n"},
      {"\u273B Base URL\n> [http://127.0.0.1:11434/v1] ", "\n"},
      {"\u273B Default model\n> [llama3.2] ", "\n"},
      {"\u273B API key (cloud only)\n> ", "\n", true},
      {"\u273B Register with zefra Cloud for remote management?\n> [y/N] ", cloud ? "y\n" : "n\n"},
  };
  // The key is asked for only after a yes to registration, so this step exists only with `cloud`.
  // Left in without it, drive would wait for a prompt that never comes.
  if (cloud) steps.push_back({"\u273B Registration access key\n> ", kAccessKey + "\n", true});
  steps.push_back({"\u273B Ready to install?\n> [Y/n] ", confirm ? "\n" : "n\n"});
  return steps;
}

// The exact text of the draft request, compared as a string, so the key order and the lack of
// spaces count. `secrets` is inserted as raw JSON and must be a complete object; the default is
// the result of leaving the API key blank.
std::string local_draft_body(const std::string& device, const std::string& zone,
                             const std::string& secrets = "{}") {
  return R"({"device_name":")" + device + R"(","timezone":")" + zone +
         R"(","gateways":[],"llm_provider":{"kind":"ollama","settings":{"base_url":)"
         R"("http://127.0.0.1:11434/v1","default":"llama3.2","provider":"ollama"},"secrets":)" +
         secrets + "}}";
}

// Returns the matching requests in the order they arrived, or an empty list. Callers use the size
// to prove that something was sent once or not at all.
std::vector<json> requests_to(const e2e::Sim& sim, const std::string& method,
                              const std::string& path) {
  std::vector<json> found;
  for (const auto& r : sim.requests()) {
    if (r["method"] == method && r["path"] == path) found.push_back(r);
  }
  return found;
}

// Looks at both outputs, since the screen also holds what the terminal itself echoed. It should
// run after the wizard has ended, or later output goes unchecked.
void expect_no_secret(const e2e::PtySession& pty, const std::vector<std::string>& secrets) {
  for (const auto& secret : secrets) {
    EXPECT_EQ(pty.screen().find(secret), std::string::npos) << "secret on screen: " << secret;
    EXPECT_EQ(pty.err().find(secret), std::string::npos) << "secret on stderr: " << secret;
  }
}

// Both flags are needed for a usable shell afterwards: ECHO shows what is typed, and ICANON gives
// back line editing.
bool echo_and_lines_on(const termios& t) {
  return (t.c_lflag & ECHO) != 0 && (t.c_lflag & ICANON) != 0;
}

// A draft in the form the service returns it: secrets appear as names under secret_fields, without
// values. One gateway is enabled and one disabled so that the summary can be seen to list just the
// first. An empty device_name gives a draft that has no name to suggest.
json saved_draft(const std::string& device_name) {
  return {
      {"version", 3},
      {"updated_at_unix", 1700000000},
      {"device_name", device_name},
      {"timezone", "Asia/Tokyo"},
      {"gateways", json::array({{{"id", "tg1"},
                                 {"kind", "telegram"},
                                 {"enabled", true},
                                 {"settings", {{"chat_id", "42"}}},
                                 {"secret_fields", {"bot_token"}}},
                                {{"id", "mail"},
                                 {"kind", "email"},
                                 {"enabled", false},
                                 {"settings", json::object()},
                                 {"secret_fields", json::array()}}})},
      {"llm_provider",
       {{"kind", "ollama"},
        {"settings",
         {{"base_url", "http://gpu.lan:11434/v1"}, {"default", "mistral"}, {"provider", "ollama"}}},
        {"secret_fields", {"api_key"}}}}};
}

// ---- Refusals and an unreachable service ----

TEST(WizardRefusals, JsonAndNonTerminalInputFailBeforeAnythingIsWritten) {
  // Nothing answers at this address, so a wizard that contacted the service before these checks
  // would report a connection error instead of the expected text.
  const std::string dead = e2e::dead_url();
  const std::string json_error =
      "error: wizard does not support --json; use apply/validate for automation\n";
  const std::string tty_error =
      "error: wizard requires an interactive terminal (TTY).\n"
      "For non-interactive setup use:\n"
      "zefra-setup apply --file setup.yaml --wait\n"
      "or flag-based apply (see zefra-setup apply --help).\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // --json is refused before and after the subcommand and without one, because no subcommand means
  // the wizard. Standard input is no terminal in any of these runs, so the first three cases also
  // show that the --json check comes first.
  const Case cases[] = {
      {{"--api-base", dead, "--json", "wizard"}, json_error},
      {{"--api-base", dead, "wizard", "--json"}, json_error},
      {{"--api-base", dead, "--json"}, json_error},
      {{"--api-base", dead, "wizard"}, tty_error},
      {{"--api-base", dead}, tty_error},
  };
  for (const auto& c : cases) {
    const auto r = e2e::run_cli(c.args);
    // The last argument serves as the label of a failure, as these cases have no name.
    EXPECT_EQ(r.status, 1) << c.args.back();
    EXPECT_EQ(r.out, "") << c.args.back();
    EXPECT_EQ(r.err, c.err) << c.args.back();
  }
}

// A terminal for output isn't enough, because the answers are read from standard input. The
// service is up here, so the empty request list and empty screen show that the refusal comes
// before the banner and before the first request.
TEST(WizardRefusals, StandardInputFromAFileIsRefusedEvenWithATerminalForOutput) {
  e2e::Sim sim({"--step-seconds", "0"});
  e2e::PtySession pty(e2e::against(sim.url(), {"wizard"}), wizard_env(), {.stdin_from_null = true});
  EXPECT_EQ(pty.wait(), 1);
  EXPECT_EQ(pty.screen(), "");
  EXPECT_EQ(pty.err().rfind("error: wizard requires an interactive terminal (TTY).\n", 0), 0u)
      << pty.err();
  EXPECT_TRUE(sim.request_lines().empty());
}

TEST(WizardService, UnreachableServiceNamesTheBaseUrlAfterTheBanner) {
  const std::string dead = e2e::dead_url();
  // The three extra slashes must be gone from the address in the error, which is expected to name
  // `dead` as it was.
  e2e::PtySession pty({"--api-base", dead + "///"}, wizard_env());
  EXPECT_EQ(pty.wait(), 1);
  EXPECT_EQ(pty.screen(), kBanner);
  const std::string expected = "error: local-api is not reachable on loopback (" + dead +
                               ").\nStart it first: systemctl start zefra-ferrox-local-api\n"
                               "or run: zefra-ferrox-setup: GET /healthz failed: ";
  // The text after the last colon is the reason for the failed connection and may differ between
  // machines, so only the start is compared.
  EXPECT_EQ(pty.err().rfind(expected, 0), 0u) << pty.err();
}

// ---- A fresh device, through every question ----

TEST(WizardFreshStart, EveryQuestionToACompletedInstallWithClaim) {
  // The simulator is given a host name of its own, while the first prompt expects the one read
  // from this machine. A suggestion taken from the service would leave drive waiting.
  e2e::Sim sim({"--step-seconds", "0", "--hostname", "sim-host"});
  e2e::PtySession pty(e2e::against(sim.url(), {"wizard"}),
                      wizard_env({{"ZEFRA_CLOUD_API_BASE_URL", kCloudBase}}));
  const std::string host = machine_hostname_default();
  // The local key is typed with a slip: one extra character erased with Delete.
  ASSERT_NO_FATAL_FAILURE(
      drive(pty, {
                     {"\u273B What should I call this device?\n> [" + host + "] ", "lab-7\n"},
                     {"\u273B What timezone are you in?\n> [Europe/Berlin] ", "\n"},
                     {"   2) Local Ollama\n> [1] ", "2\n"},
                     {"\u273B Base URL\n> [http://127.0.0.1:11434/v1] ", "\n"},
                     {"\u273B Default model\n> [llama3.2] ", "\n"},
                     {"\u273B API key (cloud only)\n> ", kLocalKey + "X\x7f\n", true},
                 }));
  // Echo is back for the next, visible question.
  ASSERT_TRUE(pty.wait_for_echo(true));
  // These answers are visible and the expected screen contains the echoed "y", so they may only be
  // typed once echo is back on.
  ASSERT_NO_FATAL_FAILURE(
      drive(pty, {
                     {"\u273B Register with zefra Cloud for remote management?\n> [y/N] ", "y\n"},
                     {"\u273B Registration access key\n> ", kAccessKey + "\n", true},
                     {"\u273B Ready to install?\n> [Y/n] ", "\n"},
                 }));
  ASSERT_EQ(pty.wait(), 0) << pty.screen() << pty.err();

  // The simulator picks the claim code, so it is read from its state after the run and put into
  // the expected screen.
  const std::string code = sim.state()["cloud_bridge"]["claim_code"].get<std::string>();
  // The mistyped X gets a star of its own before it is erased. kLocalKey has 14 characters, so 15
  // stars are printed, and the "\b \b" after them in the expected screen wipes one.
  const std::string stars = std::string(kLocalKey.size() + 1, '*');
  // The whole screen from banner to last line. Visible answers are in it because the terminal
  // echoes them, and an accepted suggestion leaves just a newline. Hidden entries show one star
  // per character, while the review prints a fixed eight for the API key and so doesn't give away
  // its length.
  const std::string expected_screen =
      kBanner + kGreeting + "\u273B What should I call this device?\n> [" + host +
      "] lab-7\n\n"
      "\u2713 You're connected to your network.\n"
      "\u273B What timezone are you in?\n> [Europe/Berlin] \n\n"
      "\n\u273B Which AI should I use?\n   Ollama (local or cloud)\n\n"
      "   Ollama runs entirely on your network or via a hosted endpoint.\n\n"
      "   1) Ollama Cloud\n   2) Local Ollama\n> [1] 2\n\n"
      "  Local: http://127.0.0.1:11434/v1 \u2014 Cloud: https://ollama.com/v1\n"
      "\u273B Base URL\n> [http://127.0.0.1:11434/v1] \n\n"
      "  Model name Ollama should run.\n\u273B Default model\n> [llama3.2] \n\n"
      "  Optional. Required for hosted Ollama.\n\u273B API key (cloud only)\n> " +
      stars + "\b \b\n" +
      "\n\u273B Register with zefra Cloud for remote management?\n> [y/N] y\n\n"
      "  I'll register with: " +
      kCloudBase +
      "\n"
      "\u273B Registration access key\n> " +
      std::string(kAccessKey.size(), '*') + "\n" +
      "\nHere's what I'll set up:\n"
      "  Device : lab-7\n"
      "  Zone   : Europe/Berlin\n"
      "  AI     : ollama\n"
      "          base_url: http://127.0.0.1:11434/v1\n"
      "          default: llama3.2\n"
      "          provider: ollama\n"
      "          api_key: ********\n"
      "  Msgs   : none\n"
      "  Cloud  : " +
      kCloudBase +
      "\n\n"
      "\u273B Ready to install?\n> [Y/n] \n\n"
      "\nInstalling\u2026\n"
      "Installation started.\n"
      "\n\u2713 Setup complete for 'lab-7'.\n\n"
      "Claim this agent in zefra Cloud:\n"
      "  Code: " +
      code +
      "\n"
      "  URL:  https://cloud.example.test/claim?code=" +
      code +
      "&name=lab-7\n"
      "\n"
      "Or open the local browser UI if you prefer:\n"
      "  http://127.0.0.1:8081/\n";
  EXPECT_EQ(pty.screen(), expected_screen);
  // Progress goes to stderr, apart from the dialogue on the screen, so the two are compared
  // separately.
  EXPECT_EQ(pty.err(),
            "[queued] check_device \u2014 Installation queued\n"
            "[completed] done \u2014 Setup complete\n");
  expect_no_secret(pty, {kAccessKey, kLocalKey});

  // Nothing is sent before the confirmation but reads; then the fixed order.
  EXPECT_EQ(sim.request_lines(), (std::vector<std::string>{
                                     e2e::kHealth,
                                     e2e::kStatus,
                                     e2e::kGetDraft,
                                     e2e::kGetCloud,
                                     e2e::kGetCloud,
                                     e2e::kGetCloud,
                                     e2e::kPutCloud,
                                     e2e::kPutDraft,
                                     e2e::kStart,
                                     e2e::kPoll,
                                     e2e::kGetCloud,
                                     e2e::kDiagnostics,
                                 }));
  const auto cloud_puts = requests_to(sim, "PUT", "/api/v1/cloud/config");
  // Must hold before element 0 is read below, and it also rules out a second write.
  ASSERT_EQ(cloud_puts.size(), 1u);
  EXPECT_EQ(cloud_puts[0]["body"],
            R"({"apiBaseUrl":")" + kCloudBase + R"(","accessKey":")" + kAccessKey + R"("})");
  const auto draft_puts = requests_to(sim, "PUT", "/api/v1/setup/draft");
  ASSERT_EQ(draft_puts.size(), 1u);
  // The body has kLocalKey without the X, so the Delete key changed the stored value and not just
  // the stars on screen.
  EXPECT_EQ(draft_puts[0]["body"],
            local_draft_body("lab-7", "Europe/Berlin", R"({"api_key":")" + kLocalKey + R"("})"));
  const auto starts = requests_to(sim, "POST", "/api/v1/install/start");
  ASSERT_EQ(starts.size(), 1u);
  // An empty object asks for a start from the beginning. Resuming after a failure sends
  // retry_from_step instead.
  EXPECT_EQ(starts[0]["body"], "{}");
}

// Covers a device that already has cloud settings. The environment names another address, and the
// stored one must win.
TEST(WizardFreshStart, StoredAccessKeyAndBaseAreReusedAndNotSentAgain) {
  e2e::Sim sim({"--step-seconds", "0"});
  sim.set_state({{"cloud", {{"apiBaseUrl", kCloudBase}, {"accessKey", kAccessKey}}}});
  e2e::PtySession pty(e2e::against(sim.url()),
                      wizard_env({{"ZEFRA_CLOUD_API_BASE_URL", "https://unused"}}));
  // Built with cloud off so that the list has no step for the access key; the answer to the cloud
  // question is then replaced. Building it with cloud on would add a prompt that this run never
  // shows.
  auto steps = fresh_steps("lab-8", false, true);
  steps[6].keys = "yes\n";  // register; the stored key is used, so no key question follows
  ASSERT_NO_FATAL_FAILURE(drive(pty, steps));
  ASSERT_EQ(pty.wait(), 0) << pty.err();
  // The review must follow the note about the stored key directly, which leaves no room for
  // another question in between.
  EXPECT_NE(pty.screen().find("  I'll register with: " + kCloudBase +
                              "\n  Using the access key already on this device.\n"
                              "\nHere's what I'll set up:\n"),
            std::string::npos)
      << pty.screen();
  EXPECT_EQ(pty.screen().find("Registration access key"), std::string::npos);
  // Both values came from the device, so writing them back would be pointless; the draft is still
  // sent.
  EXPECT_TRUE(requests_to(sim, "PUT", "/api/v1/cloud/config").empty());
  EXPECT_EQ(requests_to(sim, "PUT", "/api/v1/setup/draft").size(), 1u);
  expect_no_secret(pty, {kAccessKey});
}

// The access key is typed here, but the install is declined at the end. The draft must be stored
// so the user can continue later, while the cloud settings are not written and no install starts.
TEST(WizardFreshStart, DecliningTheReviewStoresOnlyTheDraft) {
  e2e::Sim sim({"--step-seconds", "0"});
  e2e::PtySession pty(e2e::against(sim.url()), wizard_env({{"ZEFRA_CLOUD_API_BASE_URL", ""}}));
  auto steps = fresh_steps("lab-9", true, false);
  ASSERT_NO_FATAL_FAILURE(drive(pty, steps));
  ASSERT_EQ(pty.wait(), 0) << pty.err();
  // An empty variable means the built-in cloud base.
  EXPECT_NE(pty.screen().find("  I'll register with: " + kBuiltInCloudBase + "\n"),
            std::string::npos);
  const std::string tail =
      "  Cloud  : " + kBuiltInCloudBase +
      "\n\n"
      "\u273B Ready to install?\n> [Y/n] n\n\n"
      "Cancelled. Your draft is saved \u2014 re-run zefra-setup to continue later.\n";
  // Guards the subtraction in the next line: on a shorter screen it would wrap round, and substr
  // would throw instead of giving a readable failure.
  ASSERT_GE(pty.screen().size(), tail.size());
  EXPECT_EQ(pty.screen().substr(pty.screen().size() - tail.size()), tail);
  EXPECT_EQ(pty.err(), "");
  // Compared with a completed install, the list ends at the draft: there is no cloud write, no
  // start and no poll.
  EXPECT_EQ(sim.request_lines(), (std::vector<std::string>{
                                     e2e::kHealth,
                                     e2e::kStatus,
                                     e2e::kGetDraft,
                                     e2e::kGetCloud,
                                     e2e::kGetCloud,
                                     e2e::kPutDraft,
                                 }));
  // The API key question was answered with a bare newline, so the secrets object is empty, which
  // is the default of local_draft_body.
  EXPECT_EQ(requests_to(sim, "PUT", "/api/v1/setup/draft")[0]["body"],
            local_draft_body("lab-9", "Europe/Berlin"));
  EXPECT_EQ(sim.state()["progress"]["state"], "idle");
  expect_no_secret(pty, {kAccessKey});
}

// Status 2 sets an install that started and then stopped apart from status 1, used for refusals
// and an unreachable service.
TEST(WizardFreshStart, InstallEndingBlockedReportsOnStandardErrorWithStatus2) {
  e2e::Sim sim({"--step-seconds", "0", "--block-at", "install_runtime"});
  e2e::PtySession pty(e2e::against(sim.url()), wizard_env());
  ASSERT_NO_FATAL_FAILURE(drive(pty, fresh_steps("lab-10", false, true)));
  ASSERT_EQ(pty.wait(), 2) << pty.screen() << pty.err();
  // The screen ends after the start message with no completion text and no claim link.
  const std::string tail = "\nInstalling\u2026\nInstallation started.\n\n";
  ASSERT_GE(pty.screen().size(), tail.size());
  EXPECT_EQ(pty.screen().substr(pty.screen().size() - tail.size()), tail);
  // The block is reported twice, once as a progress line and once as the final summary with the
  // step and detail. The last line tells the user how to go on.
  EXPECT_EQ(pty.err(),
            "[queued] check_device \u2014 Installation queued\n"
            "[blocked] install_runtime \u2014 Installing the runtime is blocked: simulated block; "
            "resume when ready\n"
            "Install blocked: step=install_runtime detail=Installing the runtime is blocked: "
            "simulated block; resume when ready\n"
            "Re-run: zefra-setup  (will offer resume or restart)\n");
}

TEST(WizardFreshStart, UnreadableDraftCountsAsNone) {
  e2e::Sim sim({"--step-seconds", "0"});
  // Only the GET is made to fail. Limiting the fault by method matters because the same path also
  // takes the draft write.
  sim.fault(
      {{"path", "/api/v1/setup/draft"}, {"method", "GET"}, {"status", 500}, {"body", "boom"}});
  e2e::PtySession pty(e2e::against(sim.url()), wizard_env());
  // Reaching the first question is enough for this test, so the wizard is left there unanswered.
  ASSERT_TRUE(pty.expect("\u273B What should I call this device?\n> ")) << pty.screen();
  // Banner followed by greeting is the start of a fresh setup. Neither an error nor a summary of a
  // saved draft may come between them.
  EXPECT_EQ(pty.screen().rfind(kBanner + kGreeting, 0), 0u) << pty.screen();
}

// ---- The setup token ----

TEST(WizardSetupToken, AskedHiddenWhenTheDeviceWantsOneAndSentOnEveryWrite) {
  const std::string token = "tok-SECRET-5150";
  e2e::Sim sim({"--step-seconds", "0", "--require-token", token});
  e2e::PtySession pty(e2e::against(sim.url()), wizard_env());
  // The prompt includes the banner, which shows that the token is the first thing asked for.
  std::vector<Step> steps = {
      {kBanner + "\u273B This device needs a setup token. Paste it\n> ", token + "\n", true}};
  auto rest = fresh_steps("lab-11", false, true);
  // The token step has to stay in front, since drive plays the list in order.
  steps.insert(steps.end(), rest.begin(), rest.end());
  ASSERT_NO_FATAL_FAILURE(drive(pty, steps));
  ASSERT_EQ(pty.wait(), 0) << pty.screen() << pty.err();
  // One star per character of the token and then the greeting, so a single entry was enough.
  EXPECT_NE(pty.screen().find("Paste it\n> " + std::string(token.size(), '*') + "\n" + kGreeting),
            std::string::npos)
      << pty.screen();
  int carried = 0;
  for (const auto& r : sim.requests()) {
    // Writes need the token, and so does reading the install progress. Other reads are skipped
    // here, so whether they carry it is left open.
    const bool needs = r["method"] != "GET" || r["path"] == "/api/v1/install/progress";
    if (!needs) continue;
    // A missing header reads as "", which gives a failed comparison naming the path rather than an
    // exception.
    EXPECT_EQ(r["headers"].value("x-zefra-setup-token", ""), token) << r["path"];
    ++carried;
  }
  // Without this count the loop would also pass if no request had needed the token.
  EXPECT_GE(carried, 3);  // draft, start, progress
  expect_no_secret(pty, {token});
}

TEST(WizardSetupToken, NotAskedWhenTheClientAlreadyHoldsOne) {
  const std::string token = "tok-SECRET-6060";
  e2e::Sim sim({"--step-seconds", "0", "--require-token", token});
  e2e::PtySession pty(e2e::against(sim.url()), wizard_env({{"ZEFRA_SETUP_TOKEN", token}}));
  // Banner, greeting and first question must follow one another without a gap, so a token prompt
  // between them would make this fail.
  ASSERT_TRUE(pty.expect(kBanner + kGreeting + "\u273B What should I call this device?"))
      << pty.screen();
}

// ---- A saved draft ----

TEST(WizardSavedDraft, ContinueStartOverAndKeep) {
  const std::string host = machine_hostname_default();
  // What the wizard shows for the draft from saved_draft. The disabled mail gateway is left out,
  // the API key appears as a mask because only its name is known, and the cloud address comes from
  // the stored cloud settings rather than the draft.
  const std::string summary =
      "I found a saved configuration from a previous session:\n\n"
      "  Device : saved-box\n"
      "  Zone   : Asia/Tokyo\n"
      "  AI     : ollama\n"
      "          base_url: http://gpu.lan:11434/v1\n"
      "          default: mistral\n"
      "          provider: ollama\n"
      "          api_key: ********\n"
      "  Msgs   :\n"
      "          tg1 (telegram)\n"
      "  Cloud  : " +
      kCloudBase +
      "\n"
      "\n"
      "\u273B What would you like to do?\n"
      "   1) Continue with these settings (edit if needed)\n"
      "   2) Start over from scratch\n"
      "> [1] ";
  // The prefilled questions: every suggestion comes from the saved draft.
  const std::vector<Step> prefilled = {
      {"\u273B What should I call this device?\n> [saved-box] ", "\n"},
      {"\u273B What timezone are you in?\n> [Asia/Tokyo] ", "\n"},
      {"   2) Local Ollama\n> [2] ", "\n"},
      {"\u273B Base URL\n> [http://gpu.lan:11434/v1] ", "\n"},
      {"\u273B Default model\n> [mistral] ", "\n"},
      {"\u273B API key (cloud only)\n> ", "\n", true},
      {"\u273B Register with zefra Cloud for remote management?\n> [y/N] ", "n\n"},
      {"\u273B Ready to install?\n> [Y/n] ", "n\n"},
  };
  // The result of accepting every suggestion: the values equal the saved ones. The secrets object
  // is empty because the key question was answered with a bare newline.
  const std::string prefilled_body =
      R"({"device_name":"saved-box","timezone":"Asia/Tokyo","gateways":[],"llm_provider":)"
      R"({"kind":"ollama","settings":{"base_url":"http://gpu.lan:11434/v1","default":"mistral",)"
      R"("provider":"ollama"},"secrets":{}}})";
  auto fresh = fresh_steps("fresh-1", false, false);
  // Replaces the open prompt with one that demands this machine's name. After clearing, a
  // suggestion of saved-box would mean that the old draft was still in use.
  fresh[0].prompt = "\u273B What should I call this device?\n> [" + host + "] ";

  struct Case {
    const char* name;
    std::vector<Step> opening;  // answers up to the first question
    std::string between;        // shown between the choice and the first question
    std::vector<Step> questions;
    std::string body;
    // Whether the service must be told to clear the staged configuration, checked by counting
    // those requests.
    bool cleared;
  };
  // A bare newline means "continue" at the first choice but "no" at the clearing question. The
  // third case therefore ends with the old values although "start over" was chosen.
  const Case cases[] = {
      {"continue", {{summary, "\n"}}, "\n", prefilled, prefilled_body, false},
      {"start over and clear",
       {{summary, "2\n"},
        {"\u273B This will clear your saved configuration. Continue?\n> [y/N] ", "y\n"}},
       "\n\n\u2713 Cleared. Starting fresh.\n\n",
       fresh,
       local_draft_body("fresh-1", "Europe/Berlin"),
       true},
      {"start over but keep",
       {{summary, "2\n"},
        {"\u273B This will clear your saved configuration. Continue?\n> [y/N] ", "\n"}},
       "\n\nKeeping existing configuration.\n",
       prefilled,
       prefilled_body,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::Sim sim({"--step-seconds", "0"});
    // Set again for each case, because one of them clears it.
    sim.set_state({{"draft", saved_draft("saved-box")},
                   {"cloud", {{"apiBaseUrl", kCloudBase}, {"accessKey", kAccessKey}}}});
    e2e::PtySession pty(e2e::against(sim.url()), wizard_env());
    ASSERT_NO_FATAL_FAILURE(drive(pty, c.opening));
    ASSERT_NO_FATAL_FAILURE(drive(pty, c.questions));
    ASSERT_EQ(pty.wait(), 0) << pty.screen() << pty.err();
    // No greeting on this road; the summary follows the banner directly.
    EXPECT_EQ(pty.screen().rfind(kBanner + summary, 0), 0u) << pty.screen();
    // Ties the text in `between` to the question right after it, so extra output at that point is
    // noticed.
    EXPECT_NE(pty.screen().find(c.between + "\u273B What should I call this device?"),
              std::string::npos)
        << pty.screen();
    const auto puts = requests_to(sim, "PUT", "/api/v1/setup/draft");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0]["body"], c.body);
    // Looked up by exact count, so a clear request in the other two cases fails the test too.
    EXPECT_EQ(requests_to(sim, "POST", "/api/v1/recovery/clear-staged-config").size(),
              c.cleared ? 1u : 0u);
    // Each case answers no at the review, which stores the draft but must not start an install.
    EXPECT_TRUE(requests_to(sim, "POST", "/api/v1/install/start").empty());
    expect_no_secret(pty, {kAccessKey});
  }
}

// ---- An install already under way, done, or in trouble ----

TEST(WizardRunningInstall, FollowedToCompletion) {
  // The wizard finds an install running and only watches it. It asks nothing, so there is no drive
  // call here.
  e2e::Sim sim({"--step-seconds", "0"});
  const json running = {{"state", "running"},
                        {"step", "install_runtime"},
                        {"detail", "Installing the runtime\u2026"},
                        {"updated_at_unix", 1700000000}};
  const json completed = {{"state", "completed"},
                          {"step", "done"},
                          {"detail", "Setup complete"},
                          {"updated_at_unix", 1700000100}};
  // The odd values each test one step of building the claim link: the slash after /api is dropped
  // along with it, the spaces round the code are trimmed, and the space in "lab 7" becomes %20.
  sim.set_state({{"progress_script", {running, completed}},
                 {"draft", saved_draft("lab 7")},
                 {"cloud", {{"apiBaseUrl", kCloudBase + "/"}}},
                 {"cloud_bridge",
                  {{"claim_code", " ZF-TEST-0001 "},
                   {"claim_state", "unclaimed"},
                   {"already_registered", false}}}});
  e2e::PtySession pty(e2e::against(sim.url(), {"wizard"}), wizard_env());
  ASSERT_EQ(pty.wait(), 0) << pty.screen() << pty.err();
  EXPECT_EQ(pty.screen(),
            kBanner +
                "Installation is already in progress:\n"
                "\nFollowing progress until completion\u2026 (Ctrl+C to stop watching)\n\n"
                "\n\u2713 Setup complete.\n\n"
                "Claim this agent in zefra Cloud:\n"
                "  Code: ZF-TEST-0001\n"
                "  URL:  https://cloud.example.test/claim?code=ZF-TEST-0001&name=lab%207\n"
                "\n"
                "Or open the local browser UI if you prefer:\n"
                "  http://127.0.0.1:8081/\n");
  // Three lines for one status read and two polls: the running state is printed when it is found
  // and again at the first poll, although nothing has changed.
  EXPECT_EQ(pty.err(),
            "[running] install_runtime \u2014 Installing the runtime\u2026\n"
            "[running] install_runtime \u2014 Installing the runtime\u2026\n"
            "[completed] done \u2014 Setup complete\n");
  // Reads only. The draft is fetched last, for the device name in the claim link.
  EXPECT_EQ(sim.request_lines(), (std::vector<std::string>{
                                     e2e::kHealth,
                                     e2e::kStatus,
                                     e2e::kPoll,
                                     e2e::kPoll,
                                     e2e::kGetCloud,
                                     e2e::kDiagnostics,
                                     e2e::kGetDraft,
                                 }));
}

TEST(WizardCompletedInstall, SaysSoWithClaimOrStatusHint) {
  const json completed = {{"state", "completed"},
                          {"step", "done"},
                          {"detail", "Setup complete"},
                          {"updated_at_unix", 1700000100}};
  struct Case {
    const char* name;
    bool diagnostics_fail;
    std::string tail;
  };
  // Both cases end with status 0. If the diagnostics can't be read there is no claim code to show,
  // so the wizard points to the status command instead of failing.
  const Case cases[] = {
      {"with diagnostics", false,
       "Claim this agent in zefra Cloud:\n"
       "  Code: ZF-DONE-0002\n"
       "  URL:  https://cloud.example.test/claim?code=ZF-DONE-0002&name=saved-box\n"
       "\n"
       "Or open the local browser UI if you prefer:\n"
       "  http://127.0.0.1:8081/\n"},
      {"diagnostics unavailable", true, "Claim status: zefra-setup status\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::Sim sim({"--step-seconds", "0"});
    sim.set_state({{"progress", completed},
                   {"draft", saved_draft("saved-box")},
                   {"cloud", {{"apiBaseUrl", kCloudBase}}},
                   {"cloud_bridge",
                    {{"claim_code", "ZF-DONE-0002"},
                     {"claim_state", "unclaimed"},
                     {"already_registered", false}}}});
    if (c.diagnostics_fail) {
      sim.fault({{"path", "/api/v1/troubleshooting/diagnostics"}, {"status", 503}, {"body", "x"}});
    }
    e2e::PtySession pty(e2e::against(sim.url()), wizard_env());
    ASSERT_EQ(pty.wait(), 0) << pty.err();
    EXPECT_EQ(pty.screen(),
              kBanner + "\u2713 Setup is already complete for this device.\n\n\n" + c.tail);
    EXPECT_EQ(pty.err(), "[completed] done \u2014 Setup complete\n");
    // The list is the same for both cases: the draft is read even when the diagnostics request
    // before it has failed.
    EXPECT_EQ(sim.request_lines(), (std::vector<std::string>{
                                       e2e::kHealth,
                                       e2e::kStatus,
                                       e2e::kGetCloud,
                                       e2e::kDiagnostics,
                                       e2e::kGetDraft,
                                   }));
  }
}

TEST(WizardRecovery, ResumeRestartOrLeaveIt) {
  // Two steps are done and two are open, so the first unfinished one is install_runtime.
  // start_agent is open as well, which would expose a search that took the last one instead.
  const json checkpoints = json::array({{{"name", "check_device"},
                                         {"label", "Checking the device"},
                                         {"completed", true},
                                         {"completed_at_unix", 1700000001}},
                                        {{"name", "write_config"},
                                         {"label", "Writing the configuration"},
                                         {"completed", true},
                                         {"completed_at_unix", 1700000002}},
                                        {{"name", "install_runtime"},
                                         {"label", "Installing the runtime"},
                                         {"completed", false},
                                         {"completed_at_unix", nullptr}},
                                        {{"name", "start_agent"},
                                         {"label", "Starting the agent"},
                                         {"completed", false},
                                         {"completed_at_unix", nullptr}}});
  // A separate copy, so the changes in the loop below leave `checkpoints` as it was for the other
  // cases.
  json all_done = checkpoints;
  for (auto& c : all_done) {
    c["completed"] = true;
    c["completed_at_unix"] = 1700000009;
  }
  // The user sees the label 'Installing the runtime', while the request to resume uses the name
  // install_runtime.
  const std::string resume_offer =
      "I can resume from 'Installing the runtime' (the first unfinished step), or restart from "
      "the beginning.\n\n"
      "\u273B What would you like to do?\n"
      "   1) Resume from 'Installing the runtime'\n"
      "   2) Restart from the beginning\n"
      "> [1] ";
  // Shown when all steps are completed and also when the list can't be read. Here a bare newline
  // means yes.
  const std::string no_checkpoint =
      "No resumable checkpoint available. Recommend restarting from the beginning.\n"
      "\u273B Restart installation from scratch?\n> [Y/n] ";

  struct Case {
    const char* name;
    std::string state;
    json checkpoints;
    bool checkpoints_fail;
    std::vector<Step> steps;
    // Being optional keeps "no start request" apart from a start with the body "{}".
    std::optional<std::string> start_body;  // nothing: no start at all
    std::string after;                      // shown after the answer
  };
  // Blocked and failed installs take the same road, and the checkpoints decide which question is
  // asked. The last case has unfinished steps in its list, but reading it fails, so no resume is
  // offered.
  const Case cases[] = {
      {"blocked, resume from the first unfinished",
       "blocked",
       checkpoints,
       false,
       {{resume_offer, "\n"}},
       R"({"retry_from_step":"install_runtime"})",
       "\n\n\nResuming from 'Installing the runtime'\u2026\n"},
      {"blocked, restart instead",
       "blocked",
       checkpoints,
       false,
       {{resume_offer, "2\n"}},
       "{}",
       "2\n\n\nRestarting installation\u2026\n"},
      {"failed, all completed, restart by default",
       "failed",
       all_done,
       false,
       {{no_checkpoint, "\n"}},
       "{}",
       "\n\n\nRestarting installation\u2026\n"},
      {"failed, checkpoints unreadable, not restarting",
       "failed",
       checkpoints,
       true,
       {{no_checkpoint, "n\n"}},
       std::nullopt,
       "n\n\nNot restarting. Fix the issue and re-run: zefra-setup\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::Sim sim({"--step-seconds", "0"});
    // The state goes into both the simulator and the expected opening line, so "blocked" and
    // "failed" are each shown by their own word.
    sim.set_state({{"progress",
                    {{"state", c.state},
                     {"step", "install_runtime"},
                     {"detail", "runtime download stalled"},
                     {"updated_at_unix", 1700000003}}},
                   {"checkpoints", c.checkpoints},
                   {"draft", saved_draft("saved-box")}});
    if (c.checkpoints_fail) {
      sim.fault({{"path", "/api/v1/install/checkpoints"}, {"status", 500}, {"body", "x"}});
    }
    e2e::PtySession pty(e2e::against(sim.url()), wizard_env());
    ASSERT_NO_FATAL_FAILURE(drive(pty, c.steps));
    // Declining the restart ends with 0 too, as it is a choice and not an error.
    ASSERT_EQ(pty.wait(), 0) << pty.screen() << pty.err();
    const std::string opening = kBanner + "The last installation attempt " + c.state +
                                ":\n\n  Step:   install_runtime\n  Detail: runtime download "
                                "stalled\n\n";
    // `after` begins with the echoed answer, for example the "2" before its newline. Only the
    // start of the screen is compared, because a restarted install prints more.
    EXPECT_EQ(pty.screen().rfind(opening + c.steps.back().prompt + c.after, 0), 0u) << pty.screen();
    const auto starts = requests_to(sim, "POST", "/api/v1/install/start");
    if (c.start_body) {
      ASSERT_EQ(starts.size(), 1u);
      EXPECT_EQ(starts[0]["body"], *c.start_body);
      // A resumed or restarted install is followed to its end in the same run.
      EXPECT_NE(pty.screen().find("\n\u2713 Setup complete.\n\n"), std::string::npos);
    } else {
      EXPECT_TRUE(starts.empty());
    }
    // Recovery sends neither a draft nor cloud settings.
    EXPECT_TRUE(requests_to(sim, "PUT", "/api/v1/setup/draft").empty());
    EXPECT_TRUE(requests_to(sim, "PUT", "/api/v1/cloud/config").empty());
  }
}

// ---- Hidden entry and abandoning a question ----

TEST(WizardHiddenEntry, AbandoningRestoresTheTerminal) {
  const std::string token = "tok-SECRET-9";
  struct Case {
    const char* name;
    std::string keys;  // typed after "ab"
    int signal;        // sent to the program instead, when not 0
    int status;
    std::string screen_tail;
  };
  // Ctrl+C and the interrupt signal give 128 + 2 = 130, the same number as Ctrl+D, and SIGTERM
  // gives 128 + 15 = 143. Ctrl+D can be told apart by the newline the wizard prints after the
  // stars.
  const Case cases[] = {
      {"Ctrl+D byte", "\x04", 0, 130, "> **\n"},
      {"Ctrl+C typed", "\x03", 0, 128 + SIGINT, "> **"},
      {"interrupt signal", "", SIGINT, 128 + SIGINT, "> **"},
      {"termination signal", "", SIGTERM, 128 + SIGTERM, "> **"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::Sim sim({"--step-seconds", "0", "--require-token", token});
    e2e::PtySession pty(e2e::against(sim.url()), wizard_env());
    ASSERT_NO_FATAL_FAILURE(
        drive(pty, {{"\u273B This device needs a setup token. Paste it\n> ", "ab", true}}));
    // Wait until both characters have been taken in. A signal sent earlier could arrive before the
    // stars are printed, and the expected end of the screen would then depend on timing.
    ASSERT_TRUE(pty.expect("**"));
    if (c.signal != 0) {
      // Sent straight to the process, so this also covers an interrupt that doesn't come from the
      // keyboard.
      kill(pty.pid(), c.signal);
    } else {
      pty.send(c.keys);
    }
    EXPECT_EQ(pty.wait(), c.status);
    // Read after the program has ended. Hidden entry switches echo off, and without a restore on
    // each of these exits the user's shell would stay that way.
    EXPECT_TRUE(echo_and_lines_on(pty.attributes()));
    const std::string& screen = pty.screen();
    ASSERT_GE(screen.size(), c.screen_tail.size());
    EXPECT_EQ(screen.substr(screen.size() - c.screen_tail.size()), c.screen_tail);
    EXPECT_EQ(pty.err(), "");
    // Works on the whole screen because neither the banner nor the prompt contains "ab".
    EXPECT_EQ(screen.find("ab"), std::string::npos);
  }
}

TEST(WizardHiddenEntry, EndOfInputAtAQuestionWithoutDefaultEndsWith130) {
  e2e::Sim sim({"--step-seconds", "0"});
  // A saved draft with an empty name leads to a device question with no suggestion to fall back
  // on.
  sim.set_state({{"draft", saved_draft("")}});
  e2e::PtySession pty(e2e::against(sim.url()), wizard_env());
  // The first answer continues with the saved draft. Echo stays on for the device question, and
  // \x04 on an empty line is how a terminal in line mode signals end of input.
  ASSERT_NO_FATAL_FAILURE(
      drive(pty, {{"> [1] ", "\n"}, {"\u273B What should I call this device?\n> ", "\x04"}}));
  EXPECT_EQ(pty.wait(), 130);
  // Nothing follows the prompt but a newline, so the shell prompt starts on its own line and the
  // question isn't asked again.
  const std::string tail = "\u273B What should I call this device?\n> \n";
  ASSERT_GE(pty.screen().size(), tail.size());
  EXPECT_EQ(pty.screen().substr(pty.screen().size() - tail.size()), tail);
  EXPECT_EQ(pty.err(), "");
  // An abandoned question must leave the saved draft untouched.
  EXPECT_TRUE(requests_to(sim, "PUT", "/api/v1/setup/draft").empty());
}

}  // namespace
