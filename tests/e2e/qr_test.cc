// --qr as a person sees it: the real program on a pseudo-terminal of a set size, what it left
// on the screen drawn as an image on a light and on a dark background and read back with a
// standard QR reader (tests/qr/decode_drawn.py, zbarimg); and everything else as it was.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/pty.h"
#include "support/temp_dir.h"

namespace {

using e2e::against;
using e2e::PtySession;
using e2e::run_cli;
using e2e::RunResult;
using e2e::Sim;
using nlohmann::json;

const std::string kBase = "https://cloud.example.com/api";
const std::string kCode = "ZF-K7MQ-4TXP";
const std::string kUrlBeforeName = "https://cloud.example.com/claim?code=ZF-K7MQ-4TXP&name=";
const std::string kCloudKey = "cloud-key-SECRET-5d0c";
// Where every line of a drawn code begins: white on black cells.
const std::string kCodeLine = "\x1b[37;40m";

struct Screen {
  unsigned short columns;
  unsigned short rows;
};

// A device name that makes the claim URL exactly `bytes` long.
std::string name_for_url_bytes(std::size_t bytes) {
  return std::string(bytes - kUrlBeforeName.size(), 'd');
}

json claimable(const std::string& hostname) {
  return {{"hostname", hostname},
          {"cloud", {{"apiBaseUrl", kBase}}},
          {"cloud_bridge",
           {{"claim_code", kCode}, {"claim_state", "unclaimed"}, {"already_registered", false}}}};
}

// The screen's text up to the code, and the code's lines.
struct Split {
  std::string text;
  std::vector<std::string> code;
};

Split split_at_code(const std::string& screen) {
  const std::size_t at = screen.starts_with(kCodeLine) ? 0 : screen.find("\n" + kCodeLine);
  if (at == std::string::npos) return {screen, {}};
  const std::size_t begin = at == 0 ? 0 : at + 1;
  Split split{screen.substr(0, begin), {}};
  for (std::size_t from = begin; from < screen.size();) {
    const std::size_t end = screen.find('\n', from);
    split.code.push_back(screen.substr(from, end - from));
    if (end == std::string::npos) break;
    from = end + 1;
  }
  return split;
}

// Characters (code points) of a drawn line, without its colour sequences.
int cells_of(std::string line) {
  line = line.substr(kCodeLine.size());
  if (line.ends_with("\x1b[0m")) line.resize(line.size() - 4);
  int n = 0;
  for (const char c : line) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::string url_on(const std::string& screen) {
  const std::string label = "\n  URL:  ";
  const std::size_t at = screen.find(label);
  if (at == std::string::npos) return "";
  const std::size_t begin = at + label.size();
  return screen.substr(begin, screen.find('\n', begin) - begin);
}

struct Decoded {
  bool reader_missing = false;
  std::vector<std::string> texts;
};

// What a reader reads off a terminal of `size` after `screen` and the next prompt.
Decoded decode(const std::string& screen, Screen size, const std::string& theme) {
  zefra::testing::ScopedTempDir dir;
  const auto shown = dir.write("screen.txt", screen + "$ ");
  const std::string command = std::string("'") + ZEFRA_SOURCE_DIR +
                              "/tests/qr/decode_drawn.py' --decode --theme " + theme +
                              " --columns " + std::to_string(size.columns) + " --rows " +
                              std::to_string(size.rows) + " < '" + shown.string() + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string output;
  char buffer[4096];
  while (const std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int status = pclose(pipe);
  Decoded decoded;
  decoded.reader_missing = WIFEXITED(status) && WEXITSTATUS(status) == 77;
  for (std::size_t from = 0; from < output.size();) {
    const std::size_t end = output.find('\n', from);
    decoded.texts.push_back(output.substr(from, end - from));
    if (end == std::string::npos) break;
    from = end + 1;
  }
  return decoded;
}

// The code on `screen` reads back as its printed URL on both backgrounds.
void expect_reads_back(const std::string& screen, Screen size, const std::string& url) {
  for (const char* theme : {"light", "dark"}) {
    SCOPED_TRACE(theme);
    const Decoded got = decode(screen, size, theme);
    if (got.reader_missing) GTEST_SKIP() << "zbarimg is not installed (Debian's zbar-tools)";
    EXPECT_EQ(got.texts, std::vector<std::string>{url});
  }
}

PtySession on_terminal(const std::vector<std::string>& args, Screen size,
                       const std::map<std::string, std::string>& env = {}) {
  return PtySession(args, env, {.columns = size.columns, .rows = size.rows});
}

// status --qr for a short name and for the longest whose code fits: the terminal shows the
// status and the claim block as without --qr, then the code, which reads back as the URL.
TEST(QrStatus, TheCodeUnderTheClaimBlockReadsBackAsTheUrl) {
  struct Case {
    const char* name;
    std::string hostname;
    Screen size;
    std::string url;
  };
  // The service bounds no device name; the terminal does: a 154-byte URL is the longest whose
  // code (version 7) and the prompt fit 80x25, a 520-byte one (version 15) the longest that
  // fits 80 columns at all.
  const Case cases[] = {
      {"a short name with a space and a non-ASCII letter",
       "K\u00fcche 2",
       {80, 25},
       kUrlBeforeName + "K%C3%BCche%202"},
      {"a host name of 63 characters",
       "edge-" + std::string(53, 'k') + "-0001",
       {80, 25},
       kUrlBeforeName + "edge-" + std::string(53, 'k') + "-0001"},
      {"the longest that fits 80x25",
       name_for_url_bytes(154),
       {80, 25},
       kUrlBeforeName + name_for_url_bytes(154)},
      {"the longest that fits 80 columns, on 80x41",
       name_for_url_bytes(520),
       {80, 41},
       kUrlBeforeName + name_for_url_bytes(520)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sim sim;
    sim.set_state(claimable(c.hostname));
    PtySession plain = on_terminal(against(sim.url(), {"status"}), c.size);
    ASSERT_EQ(plain.wait(), 0) << plain.err();
    PtySession pty = on_terminal(against(sim.url(), {"status", "--qr"}), c.size);
    ASSERT_EQ(pty.wait(), 0) << pty.err();
    EXPECT_EQ(pty.err(), "");

    const Split split = split_at_code(pty.screen());
    EXPECT_EQ(split.text, plain.screen());
    EXPECT_EQ(url_on(split.text), c.url);
    ASSERT_FALSE(split.code.empty()) << pty.screen();
    const int columns = cells_of(split.code.front());
    for (const auto& line : split.code) EXPECT_EQ(cells_of(line), columns);
    EXPECT_LE(columns, c.size.columns);
    EXPECT_LE(static_cast<int>(split.code.size()) + 1, c.size.rows);
    std::printf("[ qr ] %zu-byte URL: %d columns x %zu rows on %dx%d\n", c.url.size(), columns,
                split.code.size(), c.size.columns, c.size.rows);
    expect_reads_back(pty.screen(), c.size, c.url);
  }
}

// Every command that prints the claim block draws the code under it; resume --wait, which
// prints none, then reports the completed install as apply does.
TEST(QrCommands, ApplyResumeAndTheWizardDrawTheCodeUnderTheClaimBlock) {
  const std::string url = kUrlBeforeName + "lab";
  const std::string block = "Claim this agent in zefra Cloud:\n  Code: " + kCode +
                            "\n  URL:  " + url +
                            "\n\nOr open the local browser UI if you prefer:\n"
                            "  http://127.0.0.1:8081/\n";
  const json failed = e2e::progress("failed", "write_config", "disk full");
  const json completed = e2e::progress("completed", "done", "Setup complete");
  const json draft = {
      {"version", 1},        {"updated_at_unix", 1700000000}, {"device_name", "lab"},
      {"timezone", nullptr}, {"gateways", json::array()},     {"llm_provider", nullptr}};
  struct Case {
    const char* name;
    json state;  // merged over a claimable device
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string text_end;  // how the text above the code ends
  };
  const Case cases[] = {
      {"apply --wait, a real install to its end",
       json::object(),
       {"apply", "--device-name", "lab", "--llm", "ollama", "--cloud-api-base-url", kBase,
        "--cloud-access-key-env", "ZEFRA_CLOUD_ACCESS_KEY", "--wait", "--qr"},
       {{"ZEFRA_CLOUD_ACCESS_KEY", kCloudKey}},
       "\nSetup completed.\n\n" + block},
      {"apply --converge on a completed device: nothing to do",
       {{"progress", completed}, {"draft", draft}},
       {"apply", "--device-name", "lab", "--llm", "ollama", "--converge", "--qr"},
       {},
       "Already set up; nothing to do.\n\n" + block},
      {"resume --wait",
       {{"progress", failed},
        {"draft", draft},
        {"checkpoints",
         {{{"name", "check_device"}, {"label", "Checking the device"}, {"completed", true}},
          {{"name", "write_config"},
           {"label", "Writing the configuration"},
           {"completed", false}}}}},
       {"resume", "--from", "write_config", "--wait", "--qr"},
       {},
       "Resuming from write_config.\n\nSetup completed.\n\n" + block},
      {"the wizard on a completed device",
       {{"progress", completed}, {"draft", draft}},
       {"wizard", "--qr"},
       {{"HOME", "/nonexistent"}, {"LANG", "C.UTF-8"}},
       "\n" + block},
      {"the wizard without its name",
       {{"progress", completed}, {"draft", draft}},
       {"--qr"},
       {{"HOME", "/nonexistent"}, {"LANG", "C.UTF-8"}},
       "\n" + block},
  };
  const Screen size{80, 25};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sim sim({"--step-seconds", "0"});
    json state = claimable("host-not-used");
    state.merge_patch(c.state);
    sim.set_state(state);
    PtySession pty = on_terminal(against(sim.url(), c.args), size, c.env);
    ASSERT_EQ(pty.wait(), 0) << pty.screen() << pty.err();
    const Split split = split_at_code(pty.screen());
    EXPECT_TRUE(split.text.ends_with(c.text_end)) << split.text;
    ASSERT_FALSE(split.code.empty()) << pty.screen();
    EXPECT_EQ(pty.screen().find(kCloudKey), std::string::npos);
    EXPECT_EQ(pty.err().find(kCloudKey), std::string::npos);
    expect_reads_back(pty.screen(), size, url);
  }
}

// Without --qr, with --json, into a pipe or on a terminal that takes no colours, what the
// command prints is byte for byte what it printed before --qr existed.
TEST(QrElsewhere, NothingChangesWithoutQrWithJsonOffATerminalOrOnADumbOne) {
  Sim sim;
  sim.set_state(claimable("lab"));
  const Screen size{80, 25};
  const RunResult piped = run_cli(against(sim.url(), {"status"}));
  ASSERT_EQ(piped.status, 0);
  const RunResult piped_qr = run_cli(against(sim.url(), {"status", "--qr"}));
  EXPECT_EQ(piped_qr.status, 0);
  EXPECT_EQ(piped_qr.out, piped.out);
  EXPECT_EQ(piped_qr.err, "");
  const RunResult piped_json = run_cli(against(sim.url(), {"status", "--json"}));
  const RunResult json_qr = run_cli(against(sim.url(), {"status", "--json", "--qr"}));
  EXPECT_EQ(json_qr.out, piped_json.out);
  EXPECT_EQ(json_qr.err, "");

  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string out;
  };
  const Case cases[] = {
      {"status on a terminal", {"status"}, {}, piped.out},
      {"status --json --qr on a terminal", {"status", "--json", "--qr"}, {}, piped_json.out},
      {"status --qr on a terminal that takes no colours",
       {"status", "--qr"},
       {{"TERM", "dumb"}},
       piped.out},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PtySession pty = on_terminal(against(sim.url(), c.args), size, c.env);
    ASSERT_EQ(pty.wait(), 0) << pty.err();
    EXPECT_EQ(pty.screen(), c.out);
    EXPECT_EQ(pty.err(), "");
  }
}

// A code that does not fit is left out with one line on stderr that says how big the terminal
// must be; stdout is what it is without --qr.
TEST(QrElsewhere, ATerminalTooSmallGetsOneWarningInsteadOfAHalfCode) {
  struct Case {
    const char* name;
    std::string hostname;
    Screen size;
    std::string warning;
  };
  const Case cases[] = {
      {"one byte longer than fits 80x25: version 8, 49 modules",
       name_for_url_bytes(155),
       {80, 25},
       "warning: the terminal is too small for the QR code: it needs 51 columns and 27 rows, "
       "this one has 80 and 25\n"},
      {"a narrow terminal: a 58-byte URL is version 4, 33 modules",
       "lab",
       {24, 40},
       "warning: the terminal is too small for the QR code: it needs 35 columns and 19 rows, "
       "this one has 24 and 40\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sim sim;
    sim.set_state(claimable(c.hostname));
    PtySession plain = on_terminal(against(sim.url(), {"status"}), c.size);
    ASSERT_EQ(plain.wait(), 0) << plain.err();
    PtySession pty = on_terminal(against(sim.url(), {"status", "--qr"}), c.size);
    ASSERT_EQ(pty.wait(), 0) << pty.err();
    EXPECT_EQ(pty.screen(), plain.screen());
    EXPECT_EQ(pty.err(), c.warning);
  }
}

}  // namespace
