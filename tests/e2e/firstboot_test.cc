// zefra-setup firstboot against scratch directories and the simulator: the whole road from a
// setup file on the boot partition to a device that is set up, the runs after it, the setups
// that can never work (status 65), a service that is not there, the claim code on the login
// screen, one run at a time, and --env-file on validate and apply.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/automation_support.h"
#include "e2e/harness.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;
using automation::body_of;
using automation::expect_no_secrets;
using automation::kBotToken;
using automation::kCloudKey;
using automation::kFullYaml;
using automation::sorted_document;
using e2e::run_cli;
using e2e::RunResult;
using e2e::Sim;
using nlohmann::json;
using zefra::testing::ScopedTempDir;

// Closes each message that goes with status 65, after the part that names the file and the
// problem.
const std::string kNotRetried =
    "; not retried: fix it, then run systemctl restart zefra-setup-firstboot\n";
// Has no ${...} references, so it needs no env file. kFullYaml is for the tests where secrets
// matter.
const std::string kOllamaYaml =
    "device_name: workshop-agent\n"
    "llm_provider:\n"
    "  kind: ollama\n"
    "  settings:\n"
    "    base_url: http://127.0.0.1:11434\n"
    "    default: llama3.2\n";

using zefra::testing::mode_of;
using zefra::testing::put;
using zefra::testing::slurp;

// A scratch tree of boot, etc, state and issue directories.
struct Device {
  // The paths below are derived from this directory on each call, so a Device needs no other
  // state.
  ScopedTempDir dir;
  fs::path root() const { return dir.path(); }
  fs::path etc() const { return root() / "etc"; }
  fs::path state() const { return root() / "state"; }
  fs::path issue() const { return root() / "issue.d/zefra-setup.issue"; }
  // Lies inside boot(), so the two boot directories given to firstboot are nested.
  fs::path firmware() const { return root() / "boot/firmware"; }
  fs::path boot() const { return root() / "boot"; }

  // Creates the boot side alone. etc, state and issue.d stay absent, so a test can tell whether
  // firstboot created them.
  Device() {
    fs::create_directories(firmware());
    fs::create_directories(boot());
  }

  // firstboot's own options, pointing at this tree.
  std::vector<std::string> dirs() const {
    // --boot-dir is given twice, firmware first. The message about two setup files lists them in
    // this order.
    return {"--boot-dir",  firmware().string(),
            "--boot-dir",  boot().string(),
            "--etc-dir",   etc().string(),
            "--state-dir", state().string(),
            "--issue-dir", (root() / "issue.d").string()};
  }

  // `zefra-setup GLOBAL... firstboot` with dirs().
  RunResult run(std::vector<std::string> global,
                const std::map<std::string, std::string>& env = {}) const {
    // Options in global go before the command word and those from dirs() after it. The range-for
    // keeps the temporary vector alive for the loop, so its strings can be moved out.
    global.push_back("firstboot");
    for (auto& arg : dirs()) global.push_back(std::move(arg));
    return run_cli(global, env);
  }

  // The usual run: a fixed address and a short wait for the service. Tests about the address or
  // the waiting time call run() directly, because these options would hide what they check.
  RunResult firstboot(const std::string& api) const {
    return run({"--api-base", api, "--service-timeout", "5"});
  }
};

// True for an empty list as well, so it proves that nothing was written, not that something was
// read.
bool only_reads(const std::vector<std::string>& lines) {
  for (const auto& line : lines) {
    if (line.rfind("GET ", 0) != 0) return false;
  }
  return true;
}

// A device without a setup file is the ordinary case after delivery, so the run must leave no
// trace: no output, no directories and not one request.
TEST(Firstboot, NoSetupFileNoOutputNothingCreated) {
  Sim sim({"--step-seconds", "0"});
  Device device;
  const RunResult r = device.firstboot(sim.url());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_FALSE(fs::exists(device.etc()));
  EXPECT_FALSE(fs::exists(device.state()));
  EXPECT_FALSE(fs::exists(device.root() / "issue.d"));
  EXPECT_TRUE(sim.request_lines().empty());
}

TEST(Firstboot, TheWholeRoadThenNothingThenTheLoginScreenFollowsTheClaim) {
  Sim sim({"--step-seconds", "0"});
  Device device;
  put(device.firmware() / "zefra-setup.yaml", kFullYaml, fs::perms(0644));
  // The env file as people write it by hand: a byte order mark, CR LF, a comment, quotes, and
  // text a shell would expand.
  const std::string literal_key = kCloudKey + " $HOME ${PATH} $(id)";
  put(device.boot() / "zefra-setup.env",
      "\xEF\xBB\xBF# secrets for the first boot\r\n\r\n"
      "export TELEGRAM_BOT_TOKEN='" +
          kBotToken +
          "'\r\n"
          "ZEFRA_CLOUD_ACCESS_KEY=\"" +
          literal_key + "\"",
      fs::perms(0644));

  const RunResult r = device.firstboot(sim.url());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expect_no_secrets(r);
  EXPECT_FALSE(fs::exists(device.firmware() / "zefra-setup.yaml"));
  EXPECT_FALSE(fs::exists(device.boot() / "zefra-setup.env"));
  EXPECT_EQ(mode_of(device.etc()), 0700u);
  EXPECT_EQ(slurp(device.etc() / "setup.yaml.done"), kFullYaml);
  EXPECT_EQ(mode_of(device.etc() / "setup.yaml.done"), 0600u);
  EXPECT_EQ(mode_of(device.etc() / "setup.env.done"), 0600u);
  EXPECT_FALSE(fs::exists(device.etc() / "setup.yaml"));
  EXPECT_FALSE(fs::exists(device.etc() / "setup.env"));

  // The values reach the service exactly as written: nothing in them expanded.
  const json requests = sim.requests();
  const json draft = json::parse(body_of(requests, "PUT", "/api/v1/setup/draft"));
  EXPECT_EQ(draft["gateways"][0]["secrets"]["bot_token"], kBotToken);
  const json cloud = json::parse(body_of(requests, "PUT", "/api/v1/cloud/config"));
  EXPECT_EQ(cloud["accessKey"], literal_key);

  const fs::path doc_path = device.state() / "firstboot.json";
  EXPECT_EQ(mode_of(doc_path), 0600u);
  const std::string doc_text = slurp(doc_path);
  const json doc = sorted_document(doc_text);
  EXPECT_EQ(doc["action"], "apply");
  EXPECT_EQ(doc["outcome"], "completed");
  EXPECT_EQ(doc["ok"], true);
  const std::string code = doc["claim"]["claim_code"];
  const std::string url = doc["claim"]["claim_url"];
  EXPECT_EQ(code.rfind("ZF-", 0), 0u) << code;
  for (const auto& secret : automation::kSecrets) {
    EXPECT_EQ(doc_text.find(secret), std::string::npos);
  }

  const std::string setup = (device.etc() / "setup.yaml").string();
  EXPECT_EQ(r.out, "Moved " + (device.firmware() / "zefra-setup.yaml").string() + " to " + setup +
                       ".\nMoved " + (device.boot() / "zefra-setup.env").string() + " to " +
                       (device.etc() / "setup.env").string() + ".\nSetting the device up from " +
                       setup + ".\nSetup completed (action: apply); outcome in " +
                       doc_path.string() + ".\nClaim code: " + code + "\nClaim it at: " + url +
                       "\n");
  // Each progress line once, whatever the number of polls.
  std::istringstream err_lines(r.err);
  std::string line, previous;
  while (std::getline(err_lines, line)) {
    EXPECT_NE(line, previous) << r.err;
    previous = line;
  }
  const std::string issue = slurp(device.issue());
  EXPECT_TRUE(issue.starts_with("zefra claim code: " + code + "\nClaim this device at: " + url +
                                "\n\u2588"))
      << issue;
  EXPECT_EQ(mode_of(device.issue()), 0644u);

  // The next run sets nothing up: it only reads the claim, which is unchanged, and logs it
  // again (the journal of the boot that logged it first may have been lost with the power).
  sim.clear_requests();
  const RunResult next = device.firstboot(sim.url());
  EXPECT_EQ(next.status, 0);
  EXPECT_EQ(next.out, "Not claimed yet; " + device.issue().string() +
                          " shows the claim code.\nClaim code: " + code + "\nClaim it at: " + url +
                          "\n");
  EXPECT_EQ(next.err, "");
  EXPECT_TRUE(only_reads(sim.request_lines()));
  EXPECT_EQ(slurp(doc_path), doc_text);
  EXPECT_EQ(slurp(device.issue()), issue);

  // The service offers another code: the login screen shows it.
  json bridge = {
      {"claim_code", "ZF-OTHR-CODE"}, {"claim_state", "unclaimed"}, {"already_registered", false}};
  sim.set_state({{"cloud_bridge", bridge}});
  sim.clear_requests();
  const RunResult changed = device.firstboot(sim.url());
  EXPECT_EQ(changed.status, 0) << changed.err;
  EXPECT_NE(changed.out.find("Claim code: ZF-OTHR-CODE\n"), std::string::npos) << changed.out;
  EXPECT_EQ(slurp(device.issue()).rfind("zefra claim code: ZF-OTHR-CODE\n", 0), 0u);
  EXPECT_TRUE(only_reads(sim.request_lines()));

  // Claimed: the service offers no code any more, and the login screen stops showing one. The
  // word for the state is the service's own and plays no part.
  bridge = {{"claim_state", "some-state-of-its-own"}, {"already_registered", true}};
  sim.set_state({{"cloud_bridge", bridge}});
  sim.clear_requests();
  const RunResult claimed = device.firstboot(sim.url());
  EXPECT_EQ(claimed.status, 0) << claimed.err;
  EXPECT_EQ(claimed.out,
            "The service offers no claim code any more (the device was claimed); "
            "removed " +
                device.issue().string() + ".\n");
  EXPECT_FALSE(fs::exists(device.issue()));
  EXPECT_TRUE(only_reads(sim.request_lines()));

  // Nothing left to do at all: not even a read.
  sim.clear_requests();
  const RunResult idle = device.firstboot(sim.url());
  EXPECT_EQ(idle.status, 0);
  EXPECT_EQ(idle.out + idle.err, "");
  EXPECT_TRUE(sim.request_lines().empty());
}

// ---- the claim URL as a QR code on the console's login screen ----

// What a Linux console shows of the login screen: agetty's line end, Debian's /etc/issue (a
// line and an empty one), the issue file and the prompt.
std::string login_screen(const std::string& issue) {
  return "\nDebian GNU/Linux 12 zefra tty1\n\n" + issue + "zefra login: ";
}

// The rows `screen` takes on an 80-column console: a longer line wraps, an empty one takes one.
// It ends with the prompt, not with a line end.
int console_rows(const std::string& screen) {
  int rows = 0;
  std::istringstream lines(screen);
  for (std::string line; std::getline(lines, line);) {
    int cells = 0;
    for (const char c : line) cells += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    rows += cells == 0 ? 1 : (cells + 79) / 80;
  }
  return rows;
}

struct Decoded {
  int status = -1;  // decode_drawn.py's: 0 something read, 1 nothing, 77 no zbarimg
  std::vector<std::string> texts;
};

// What zbarimg reads on an image of the 80x25 screen after `text`, drawn as tests/qr draws a
// terminal: light glyphs on a dark background, as the console's, in cells of `pixels`.
Decoded decode_console(const std::string& text, int pixels) {
  ScopedTempDir dir;
  const fs::path sent = dir.path() / "screen.txt";
  put(sent, text);
  const std::string command = std::string(ZEFRA_SOURCE_DIR) +
                              "/tests/qr/decode_drawn.py --decode --theme dark --columns 80 "
                              "--rows 25 --size " +
                              std::to_string(pixels) + " < " + sent.string();
  Decoded decoded;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return decoded;
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  decoded.status = e2e::decode_status(::pclose(pipe));
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) decoded.texts.push_back(line);
  return decoded;
}

// Under the claim code and URL, the URL as a QR code that a phone reads off the console, when
// it fits an 80x25 console with the text and the prompt; a host name as long as they come
// makes the URL too long, and the text stays alone.
TEST(Firstboot, TheLoginScreenShowsTheClaimUrlAsAQrCodeThatReadsBackWhenItFits) {
  struct Case {
    const char* name;
    std::string device_name;  // none: empty
    bool qr;
  };
  const Case cases[] = {
      {"no device name: the shortest URL", "", true},
      {"a name that is percent-encoded", "K\u00fcche 2", true},
      {"the longest host name", "edge-" + std::string(53, 'k') + "-0001", false},
  };
  for (const Case& c : cases) {
    Sim sim({"--step-seconds", "0"});
    Device device;
    put(device.etc() / "setup.yaml",
        (c.device_name.empty() ? "" : "device_name: \"" + c.device_name + "\"\n") +
            kOllamaYaml.substr(kOllamaYaml.find('\n') + 1) +
            "cloud:\n  api_base_url: https://cloud.example/api\n"
            "  access_key: ${ZEFRA_CLOUD_ACCESS_KEY}\n");
    put(device.etc() / "setup.env", "ZEFRA_CLOUD_ACCESS_KEY=" + kCloudKey + "\n");
    const RunResult r = device.firstboot(sim.url());
    ASSERT_EQ(r.status, 0) << c.name << "\n" << r.out << r.err;
    expect_no_secrets(r);
    const json doc = json::parse(slurp(device.state() / "firstboot.json"));
    const std::string code = doc["claim"]["claim_code"];
    const std::string url = doc["claim"]["claim_url"];
    const std::string text = "zefra claim code: " + code + "\nClaim this device at: " + url + "\n";
    const std::string issue = slurp(device.issue());
    EXPECT_EQ(issue.find('\\'), std::string::npos) << c.name;
    // Only the code and the URL reach the journal, as before.
    EXPECT_TRUE(r.out.ends_with("\nClaim code: " + code + "\nClaim it at: " + url + "\n"))
        << c.name << "\n"
        << r.out;
    if (!c.qr) {
      EXPECT_EQ(issue, text + "\n") << c.name;
      continue;
    }
    ASSERT_TRUE(issue.starts_with(text)) << c.name << "\n" << issue;
    const std::string screen = login_screen(issue);
    EXPECT_LE(console_rows(screen), 25) << c.name << "\n" << screen;
    for (const int pixels : {10, 16, 24}) {
      const Decoded decoded = decode_console(screen, pixels);
      if (decoded.status == 77) GTEST_SKIP() << "zbarimg is not installed (zbar-tools)";
      EXPECT_EQ(decoded.texts, std::vector<std::string>{url}) << c.name << ", " << pixels << " px\n"
                                                              << screen;
    }
  }
}

// Each text contains fb-Value-1, so a message that quoted the offending line would be caught by
// the search below.
TEST(Firstboot, EnvFilesThatCanNeverWorkStopWithStatus65AndNeverShowAValue) {
  Sim sim({"--step-seconds", "0"});
  struct Case {
    std::string text;
    std::string message;  // after the env file's path
  };
  const Case cases[] = {
      {"TOKEN fb-Value-1\n", " line 1: not a NAME=VALUE line"},
      {"# ok\n1TOKEN=fb-Value-1\n",
       " line 2: the name is not usable (letters, digits and _, not starting with a digit)"},
      {"A=1\r\nexport B-C='fb-Value-1'\r\n",
       " line 2: the name is not usable (letters, digits and _, not starting with a digit)"},
      {"OK=fb-Value-1\nBAD=fb-Value-1\xff\n", " line 2: not valid UTF-8 text"},
  };
  for (const auto& c : cases) {
    Device device;
    // Placed straight in etc, past the move from the boot partition, so the cases test nothing but
    // the reading of the env file.
    put(device.etc() / "setup.yaml", kOllamaYaml);
    put(device.etc() / "setup.env", c.text);
    const RunResult r = device.firstboot(sim.url());
    EXPECT_EQ(r.status, 65) << c.text;
    EXPECT_EQ(r.out, "") << c.text;
    EXPECT_EQ(r.err, (device.etc() / "setup.env").string() + c.message + kNotRetried) << c.text;
    EXPECT_EQ((r.out + r.err).find("fb-Value"), std::string::npos);
    // The setup stays under its own name, so a restart after the correction picks it up again.
    EXPECT_TRUE(fs::exists(device.etc() / "setup.yaml"));
  }
  // One simulator serves all the cases, so a single check after the loop covers them together.
  EXPECT_TRUE(sim.request_lines().empty());
}

// Names that mean something to a shell or to the program itself are accepted in an env file, but
// feed ${...} references and nothing else.
TEST(Firstboot, NamesAShellWouldRefuseAreFineAndChangeNothingButReferences) {
  Sim sim({"--step-seconds", "0"});
  Device device;
  // A lower-case name, to show that references are not limited to the usual capitals.
  put(device.etc() / "setup.yaml", kOllamaYaml + "timezone: ${line}\n");
  // PATH, the base URL and the loader's variables are not exported: only references see them.
  put(device.etc() / "setup.env", "PATH=/nowhere\nZEFRA_SETUP_API_BASE=" + e2e::dead_url() +
                                      "\nLD_PRELOAD=/nowhere/x.so\nsetup=1\nline=Europe/Berlin\n");
  // The address comes from the process environment here. If the env file's ZEFRA_SETUP_API_BASE
  // took effect, the run would go to the dead address and fail; passing --api-base would have
  // hidden that.
  const RunResult r = device.run({"--service-timeout", "5"}, {{"ZEFRA_SETUP_API_BASE", sim.url()}});
  ASSERT_EQ(r.status, 0) << r.err;
  const json draft = json::parse(body_of(sim.requests(), "PUT", "/api/v1/setup/draft"));
  EXPECT_EQ(draft["timezone"], "Europe/Berlin");
  EXPECT_TRUE(fs::exists(device.etc() / "setup.yaml.done"));
}

TEST(Firstboot, TwoSetupFilesLeaveTheCardStopWithStatus65AndTheLineSaysWhatToDo) {
  Sim sim({"--step-seconds", "0"});
  Device device;
  put(device.firmware() / "zefra-setup.yaml", kOllamaYaml, fs::perms(0644));
  put(device.boot() / "zefra-setup.json", "{}", fs::perms(0644));
  const RunResult r = device.firstboot(sim.url());
  EXPECT_EQ(r.status, 65);
  const fs::path first = device.etc() / "zefra-setup.yaml.1";
  const fs::path second = device.etc() / "zefra-setup.json.2";
  EXPECT_EQ(r.err, "More than one setup file on the boot partition (" +
                       (device.firmware() / "zefra-setup.yaml").string() + " " +
                       (device.boot() / "zefra-setup.json").string() + "), now moved to " +
                       first.string() + " " + second.string() + "; keep one, renamed to " +
                       (device.etc() / "setup.yaml").string() + " or " +
                       (device.etc() / "setup.json").string() + ", and remove the rest" +
                       kNotRetried);
  EXPECT_FALSE(fs::exists(device.firmware() / "zefra-setup.yaml"));
  EXPECT_FALSE(fs::exists(device.boot() / "zefra-setup.json"));
  EXPECT_EQ(slurp(first), kOllamaYaml);
  EXPECT_EQ(mode_of(first), 0600u);
  EXPECT_EQ(slurp(second), "{}");
  EXPECT_TRUE(sim.request_lines().empty());

  // Done as the line says, the next run sets the device up.
  fs::rename(first, device.etc() / "setup.yaml");
  fs::remove(second);
  const RunResult fixed = device.firstboot(sim.url());
  EXPECT_EQ(fixed.status, 0) << fixed.err;
  EXPECT_TRUE(fs::exists(device.etc() / "setup.yaml.done"));
}

// Beside the unit's run, one started by hand waits for it: they share the etc directory.
TEST(Firstboot, ASecondRunWaitsForTheFirst) {
  Sim sim({"--step-seconds", "0"});
  Device device;
  put(device.etc() / "setup.yaml", kOllamaYaml);
  fs::create_directories(device.state());
  const fs::path lock_path = device.state() / "firstboot.lock";
  int held = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const std::string waiting = "Waiting for another zefra-setup firstboot to finish (it holds " +
                              lock_path.string() + ").\n";
  bool requests_while_waiting = false;
  std::vector<std::string> args = {"--api-base", sim.url(), "--service-timeout", "5", "firstboot"};
  for (auto& arg : device.dirs()) args.push_back(std::move(arg));
  const RunResult r = run_cli(args, {}, nullptr, 60, [&](const std::string& err) {
    if (held >= 0 && err.find(waiting) != std::string::npos) {
      requests_while_waiting = !sim.request_lines().empty();
      ::close(held);  // the first run ends
      held = -1;
    }
  });
  if (held >= 0) ::close(held);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.err.starts_with(waiting)) << r.err;
  EXPECT_FALSE(requests_while_waiting);
  EXPECT_TRUE(fs::exists(device.etc() / "setup.yaml.done"));
}

// There is no env file, so the first secret that is looked up is missing. The order is move,
// validate, send: the setup is off the boot partition by the time it is refused.
TEST(Firstboot, AnInvalidSetupIsMovedInAndStopsWithStatus65BeforeAnythingIsSent) {
  Sim sim({"--step-seconds", "0"});
  Device device;
  put(device.boot() / "zefra-setup.yaml", kFullYaml, fs::perms(0644));
  const RunResult r = device.firstboot(sim.url());
  EXPECT_EQ(r.status, 65);
  EXPECT_EQ(r.err, (device.etc() / "setup.yaml").string() +
                       " is not valid: environment variable 'TELEGRAM_BOT_TOKEN' is not set "
                       "(referenced as ${TELEGRAM_BOT_TOKEN})" +
                       kNotRetried);
  // The message points to this copy, so it has to be there for the user to correct.
  EXPECT_TRUE(fs::exists(device.etc() / "setup.yaml"));
  EXPECT_FALSE(fs::exists(device.boot() / "zefra-setup.yaml"));
  EXPECT_TRUE(sim.request_lines().empty());
}

// Status 1 rather than 65: the setup may be fine and the service may come up later. The timeout of
// one second keeps the test short.
TEST(Firstboot, NoServiceIsAFailureToRetryAndKeepsTheSetup) {
  Device device;
  put(device.etc() / "setup.yaml", kOllamaYaml);
  const RunResult r = device.run({"--api-base", e2e::dead_url(), "--service-timeout", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("\nSetup did not complete (status 1); it is tried again, resuming where it "
                       "stopped.\n"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(fs::exists(device.etc() / "setup.yaml"));
  // No install was reached, so there is no outcome to record.
  EXPECT_FALSE(fs::exists(device.state() / "firstboot.json"));
}

TEST(Firstboot, WaitsForAServiceThatIsNotUpYetWithoutBeingAsked) {
  Sim sim({"--step-seconds", "0"});
  // Not answering yet: the first probes get 503. firstboot waits up to 600 s by default, where
  // the other commands try once.
  sim.fault({{"path", "/healthz"}, {"status", 503}, {"count", 2}});
  Device device;
  put(device.etc() / "setup.yaml", kOllamaYaml);
  // Uses run() without --service-timeout, since the default wait is the thing under test. A single
  // probe would end in failure on the first 503.
  const RunResult r = device.run({"--api-base", sim.url()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(device.etc() / "setup.yaml.done"));
}

// A failed install ends with status 2, apart from 1 for a missing service and 65 for a setup that
// cannot work.
TEST(Firstboot, AFailedInstallIsRetriedAndTheNextRunResumes) {
  Sim sim({"--step-seconds", "0", "--fail-at", "install_runtime"});
  Device device;
  put(device.etc() / "setup.yaml", kOllamaYaml);
  const RunResult failed = device.firstboot(sim.url());
  EXPECT_EQ(failed.status, 2);
  EXPECT_NE(failed.err.find("Setup did not complete (failed, status 2); it is tried again, "
                            "resuming where it stopped.\n"),
            std::string::npos)
      << failed.err;
  // Unlike a run without a service, this one got far enough to have an outcome, so the document is
  // written even though it failed.
  EXPECT_EQ(json::parse(slurp(device.state() / "firstboot.json"))["outcome"], "failed");
  EXPECT_TRUE(fs::exists(device.etc() / "setup.yaml"));

  sim.clear_requests();
  // Needs the same simulator, which remembers the failed step. The simulated failure does not come
  // back on the second attempt, so the resumed install can finish.
  const RunResult resumed = device.firstboot(sim.url());
  EXPECT_EQ(resumed.status, 0) << resumed.err;
  const json doc = json::parse(slurp(device.state() / "firstboot.json"));
  EXPECT_EQ(doc["action"], "resume");
  // The step comes from the failure itself; nobody passed it on the command line.
  EXPECT_EQ(doc["resume_from"], "install_runtime");
  EXPECT_TRUE(fs::exists(device.etc() / "setup.yaml.done"));
}

// The token is an exception among the program's own variables: from the env file it does take
// effect, whereas the base URL there does not.
TEST(Firstboot, TheSetupTokenMayComeFromTheEnvFile) {
  Sim sim({"--step-seconds", "0", "--require-token", "tok-SECRET-77"});
  Device device;
  put(device.etc() / "setup.yaml", kOllamaYaml);
  put(device.etc() / "setup.env", "ZEFRA_SETUP_TOKEN=tok-SECRET-77\n");
  const RunResult r = device.firstboot(sim.url());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ((r.out + r.err).find("tok-SECRET"), std::string::npos);
}

// ---- --env-file on validate and apply ----

TEST(EnvFileOption, ValuesWinOverTheEnvironmentForReferencesOnly) {
  // The process environment holds a wrong bot token and no cloud key. The file has to override the
  // first and supply the second.
  Sim sim({"--step-seconds", "0"});
  ScopedTempDir dir;
  const std::string setup = e2e::write_file(dir, "setup.yaml", kFullYaml);
  const std::string env_file = e2e::write_file(
      dir, "secrets.env",
      "TELEGRAM_BOT_TOKEN=" + kBotToken + "\nZEFRA_CLOUD_ACCESS_KEY='" + kCloudKey + "'\n");
  const std::map<std::string, std::string> wrong = {{"TELEGRAM_BOT_TOKEN", "from-the-process"}};

  const RunResult valid = run_cli({"validate", "--file", setup, "--env-file", env_file}, wrong);
  EXPECT_EQ(valid.status, 0) << valid.err;
  EXPECT_EQ(valid.err, "");

  const RunResult plan = run_cli(
      e2e::against(sim.url(), {"apply", "--file", setup, "--env-file", env_file, "--dry-run"}),
      wrong);
  EXPECT_EQ(plan.status, 0) << plan.err;
  expect_no_secrets(plan);

  // Validation and the dry run would pass with either token. This run sends the draft, so the
  // value that won can be read from the request.
  const RunResult applied = run_cli(e2e::against(sim.url(), {"--json", "apply", "--file", setup,
                                                             "--env-file", env_file, "--converge"}),
                                    wrong);
  EXPECT_EQ(applied.status, 0) << applied.err;
  expect_no_secrets(applied);
  const json draft = json::parse(body_of(sim.requests(), "PUT", "/api/v1/setup/draft"));
  EXPECT_EQ(draft["gateways"][0]["secrets"]["bot_token"], kBotToken);
}

// The same parser message as in firstboot, but with the "error: " prefix, status 1 and no advice
// to restart a unit.
TEST(EnvFileOption, BadFilesFailWithTheFileAndLineAndAReadableOneIsWarnedAbout) {
  ScopedTempDir dir;
  const std::string setup = e2e::write_file(dir, "setup.yaml", kOllamaYaml);
  // The second line has a name but no equals sign, so export without a value is refused.
  const std::string bad = e2e::write_file(dir, "bad.env", "A=1\nexport fb-Value-1\n");
  const RunResult r = run_cli({"validate", "--file", setup, "--env-file", bad});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: " + bad + " line 2: not a NAME=VALUE line\n");

  // A directory can be opened on Linux but not read as text, so it gets a message of its own.
  const RunResult directory =
      run_cli({"apply", "--file", setup, "--dry-run", "--env-file", dir.path().string()});
  EXPECT_EQ(directory.status, 1);
  EXPECT_EQ(directory.err, "error: env file " + dir.path().string() + " is not a regular file\n");

  // The mode is the sole thing amiss here. It draws a warning and leaves the status at 0, and the
  // warning names the file without showing what is in it.
  const std::string readable = e2e::write_file(dir, "open.env", "A=fb-Value-1\n", fs::perms(0644));
  const RunResult warned = run_cli({"validate", "--file", setup, "--env-file", readable});
  EXPECT_EQ(warned.status, 0);
  EXPECT_EQ(warned.err,
            "warning: env file '" + readable + "' is readable by group or others; chmod 600 it\n");
  EXPECT_EQ((warned.out + warned.err).find("fb-Value"), std::string::npos);
}

}  // namespace
