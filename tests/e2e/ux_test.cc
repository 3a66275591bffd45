// The terminal experience: live progress on a terminal and every line elsewhere, typo
// suggestions, the step to resume from and the time-out line, through the real binary.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/pty.h"

namespace {

using e2e::progress;
using nlohmann::json;

// Answers the simulated service gives to successive progress polls. A running state keeps a follow
// polling; the completed one ends it with status 0.
const json kPulling = progress("running", "install_runtime", "Pulling image");
const json kPreparing = progress("running", "prepare_llm", "Preparing");
const json kDone = progress("completed", "done", "Setup complete");

// The plain form of one poll, newline included. For kPulling the line begins "[running]
// install_runtime" and ends "Pulling image".
std::string line_of(const json& p) {
  return "[" + p["state"].get<std::string>() + "] " + p["step"].get<std::string>() + " \u2014 " +
         p["detail"].get<std::string>() + "\n";
}

// What a terminal shows after the bytes of `screen`: carriage return, line feed and "clear to
// the end of the line" are obeyed, everything else overwrites in place.
std::string render(const std::string& screen) {
  // Starts with one empty line, so there is a current line to write to before the first line feed.
  std::vector<std::string> lines(1);
  std::size_t column = 0;
  for (std::size_t i = 0; i < screen.size(); ++i) {
    const char c = screen[i];
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      lines.emplace_back();
      column = 0;
    } else if (screen.compare(i, 3, "\x1b[K") == 0) {
      // Cuts everything from the cursor on. The column never exceeds the line's length, so this
      // only ever shortens the line.
      lines.back().resize(column);
      // The sequence is three bytes long; the loop's own increment skips the third.
      i += 2;
    } else {
      // Overwriting leaves the old tail in place: "abc", a carriage return and "X" show "Xbc", and
      // only a clear after the X leaves "X". Columns count bytes, so a dash of three bytes takes
      // three of them.
      std::string& line = lines.back();
      if (column < line.size()) {
        line[column] = c;
      } else {
        line.push_back(c);
      }
      ++column;
    }
  }
  std::string shown;
  // Newlines go between lines, so text that ended in a line feed gets it back through the empty
  // last line. That lets the result be compared directly with joined line_of strings.
  for (std::size_t i = 0; i < lines.size(); ++i) shown += (i ? "\n" : "") + lines[i];
  return shown;
}

// Progress lines go to stderr, so a test of the live line needs stderr on the terminal too.
e2e::PtyOptions err_on_terminal() {
  e2e::PtyOptions options;
  options.err_on_terminal = true;
  return options;
}

// Where the progress lines go, and what the program may know about it.
enum class Stream { live_terminal, dumb_terminal, pipe };

// For a terminal run out and err stay empty, because both streams arrive there as one; such tests
// must check raw.
struct Shown {
  int status;
  std::string raw;  // the terminal's bytes, or stdout + stderr of a pipe
  std::string out;  // a pipe's stdout
  std::string err;  // a pipe's stderr
};

// Runs the program once, on a pseudo-terminal or through pipes, and returns both in the same shape
// so that a test can loop over the streams.
Shown run_on(Stream stream, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env = {}) {
  if (stream == Stream::pipe) {
    auto all_env = env;
    // The pipe gets a capable TERM on purpose: plain output there must follow from stderr not
    // being a terminal, not from the terminal's type. It is set after the copy, so it replaces a
    // TERM given by the caller.
    all_env["TERM"] = "xterm";
    const e2e::RunResult r = e2e::run_cli(args, all_env, nullptr, 30);
    return {r.status, r.out + r.err, r.out, r.err};
  }
  auto all_env = env;
  all_env["TERM"] = stream == Stream::live_terminal ? "xterm" : "dumb";
  e2e::PtySession pty(args, all_env, err_on_terminal());
  const int status = pty.wait(30000);
  return {status, pty.screen(), "", ""};
}

TEST(LiveProgress, OneLineRedrawnOnATerminalEveryPollsLineElsewhere) {
  e2e::Sim sim;
  // The repeated first entry is what tells the modes apart: four polls make four plain lines, but
  // only three distinct lines on a live terminal.
  const std::vector<json> script = {kPulling, kPulling, kPreparing, kDone};
  const std::string every_poll =
      line_of(kPulling) + line_of(kPulling) + line_of(kPreparing) + line_of(kDone);
  for (const Stream stream : {Stream::live_terminal, Stream::dumb_terminal, Stream::pipe}) {
    SCOPED_TRACE(static_cast<int>(stream));
    // Set again for each stream, so that every run starts from the first entry although they share
    // one service.
    sim.set_state({{"progress_script", script}});
    const Shown shown = run_on(stream, e2e::against(sim.url(), {"progress", "--follow"}));
    EXPECT_EQ(shown.status, 0) << shown.raw;
    if (stream == Stream::live_terminal) {
      // Redrawn in place, and each state once on screen; the last one stays.
      EXPECT_NE(shown.raw.find("\r0:0"), std::string::npos) << shown.raw;
      // Rendering drops whatever was overwritten, so leftovers of the live text or a doubled
      // "Pulling image" line would show up as a difference.
      EXPECT_EQ(render(shown.raw), line_of(kPulling) + line_of(kPreparing) + line_of(kDone));
    } else {
      // Byte for byte as every poll prints it.
      EXPECT_EQ(shown.raw, every_poll);
    }
  }
}

TEST(LiveProgress, ApplyKeepsTheStartLineAndEndsTheLiveLineBeforeItsReport) {
  struct Case {
    const char* name;
    std::vector<std::string> sim_args;
    int status;
    std::string shown;  // what the terminal shows from the start message on
  };
  // Expected twice in the blocked case, once as the detail of the progress line and once in the
  // report after it.
  const std::string blocked =
      "Installing the runtime is blocked: simulated block; resume when ready";
  // With steps of zero seconds the states in between are not expected: the queued line is followed
  // directly by the final one. A completed install exits with 0, a blocked one with 2.
  const std::vector<Case> cases = {
      {"completed",
       {"--step-seconds", "0"},
       0,
       "Installation started.\n"
       "[queued] check_device \u2014 Installation queued\n"
       "[completed] done \u2014 Setup complete\n"
       "\nSetup completed.\n"},
      {"blocked: the step to resume from is named",
       {"--step-seconds", "0", "--block-at", "install_runtime"},
       2,
       "Installation started.\n"
       "[queued] check_device \u2014 Installation queued\n"
       "[blocked] install_runtime \u2014 " +
           blocked + "\nInstall blocked: step=install_runtime detail=" + blocked +
           "\n"
           "Checkpoints:\n"
           "  [x] check_device Checking the device\n"
           "  [x] write_config Writing the configuration\n"
           "  [ ] install_runtime Installing the runtime\n"
           "  [ ] prepare_llm Preparing the AI provider\n"
           "  [ ] start_agent Starting the agent\n"
           "Resume with: zefra-setup resume --from install_runtime --wait\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::Sim sim(c.sim_args);
    const Shown shown = run_on(Stream::live_terminal,
                               e2e::against(sim.url(), {"apply", "--llm", "ollama", "--wait"}));
    EXPECT_EQ(shown.status, c.status) << shown.raw;
    const std::string screen = render(shown.raw);
    // Whatever the program prints before the start message is left out of the comparison.
    const std::size_t from = screen.find("Installation started.");
    ASSERT_NE(from, std::string::npos) << screen;
    // Compares only as many characters as the expected text has, so further output after it would
    // not fail the test.
    EXPECT_EQ(screen.substr(from, c.shown.size()), c.shown) << screen;
  }
}

TEST(LiveProgress, TimeoutAndErrorLinesStartOnALineOfTheirOwn) {
  e2e::Sim sim;
  const std::string timed_out =
      "Timed out after 1s waiting for install (last: [running] install_runtime \u2014 Pulling "
      "image)\n";
  // The only entry is a running state, so the follow cannot finish by itself and must be ended by
  // its one-second limit.
  sim.set_state({{"progress_script", {kPulling}}});
  const Shown waited =
      run_on(Stream::live_terminal,
             e2e::against(sim.url(), {"progress", "--follow", "--wait-timeout-seconds", "1"}));
  EXPECT_EQ(waited.status, 3);
  // If the live line were not ended first, the message would be drawn over it or behind it and the
  // rendered text would differ.
  EXPECT_EQ(render(waited.raw), line_of(kPulling) + timed_out);

  // The first poll passes untouched, the second is refused.
  sim.fault({{"path", "/api/v1/install/progress"}, {"delay_ms", 0}});
  // The order of the two faults matters: the harmless one is used up by the first poll, so this
  // one meets the second. In the other order no progress line would precede the error.
  sim.fault({{"path", "/api/v1/install/progress"}, {"status", 400}, {"body", "{}"}});
  const Shown failed =
      run_on(Stream::live_terminal, e2e::against(sim.url(), {"progress", "--follow"}));
  EXPECT_EQ(failed.status, 1);
  const std::string screen = render(failed.raw);
  // Only the start of the screen is fixed; the wording after "error: " is left open.
  EXPECT_EQ(screen.rfind(line_of(kPulling) + "error: ", 0), 0u) << screen;
}

TEST(ProgressFollow, TimeoutIsReportedWithTheLineApplyUses) {
  e2e::Sim sim({"--step-seconds", "60"});
  sim.set_state({{"progress_script", {kPulling}}});
  // A limit of zero still allows one poll, whose line is expected before the time-out message.
  const std::vector<std::string> follow = {"progress", "--follow", "--wait-timeout-seconds", "0"};
  const Shown text = run_on(Stream::pipe, e2e::against(sim.url(), follow));
  EXPECT_EQ(text.status, 3);
  EXPECT_EQ(text.out, "");
  EXPECT_EQ(text.err, line_of(kPulling) +
                          "Timed out after 0s waiting for install (last: [running] "
                          "install_runtime \u2014 Pulling image)\n");
  // The document tells the outcome by the exit status; stderr keeps the poll lines only.
  auto with_json = follow;
  with_json.push_back("--json");
  const Shown doc = run_on(Stream::pipe, e2e::against(sim.url(), with_json));
  EXPECT_EQ(doc.status, 3);
  EXPECT_EQ(doc.err, line_of(kPulling));
  // Standard output holds the last polled progress as a document. Parsing it first makes the
  // comparison independent of spacing and key order.
  EXPECT_EQ(json::parse(doc.out), kPulling);
}

TEST(ProgressLines, ServiceTextIsShownEscapedOtherLinesUnchanged) {
  e2e::Sim sim;
  // Holds sequences a terminal would obey: one that sets the window title, a line break and one
  // that clears the screen. Printed raw, they could change the screen or fake a line.
  const json hostile = progress("failed", "step\x1b]0;owned\x07", "line\r\nbreak \x1b[2J");
  // The doubled backslashes stand for visible text, so the escape byte must come out as the four
  // characters \x1b. The dash is the program's own separator and is not escaped.
  const std::string escaped = "[failed] step\\x1b]0;owned\\x07 \u2014 line\\r\\nbreak \\x1b[2J\n";
  sim.set_state({{"progress_script", {kPulling, hostile}}});
  const Shown followed = run_on(Stream::pipe, e2e::against(sim.url(), {"progress", "--follow"}));
  // Following reports the failed install through its exit status, while the single query below
  // exits with 0 because the query itself worked.
  EXPECT_EQ(followed.status, 2);
  EXPECT_EQ(followed.err, line_of(kPulling) + escaped);
  // The script has run to its end by now, and its last entry is what this query is given.
  const Shown once = run_on(Stream::pipe, e2e::against(sim.url(), {"progress"}));
  EXPECT_EQ(once.status, 0);
  EXPECT_EQ(once.out, escaped);
}

TEST(Suggestions, MisspeltSubcommandOrOptionNamesTheCloseOne) {
  const std::string hint = "Run with --help for more information.\n";
  // The last case has no close match, so its message must come without a suggestion. No service
  // address is passed, since the arguments are refused before one is needed.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"staus"}, "The following argument was not expected: staus\nDid you mean `status`?\n"},
      {{"apply", "--wiat"},
       "The following argument was not expected: --wiat\nDid you mean `--wait`?\n"},
      {{"frobnicate"}, "The following argument was not expected: frobnicate\n"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(args.front());
    const Shown shown = run_on(Stream::live_terminal, args);
    EXPECT_EQ(shown.status, 2);
    // An exact match on the terminal's bytes, so colour or cursor sequences in the message would
    // fail it.
    EXPECT_EQ(shown.raw, message + hint);
  }
}

TEST(Suggestions, ResumeFromAStepTheServiceDoesNotListFailsBeforeStarting) {
  const json listed = {
      {{"name", "check_device"}, {"label", "Checking the device"}, {"completed", true}},
      {{"name", "install_runtime"}, {"label", "Installing the runtime"}, {"completed", false}},
      {{"name", "prepare_llm"}, {"label", "Preparing the AI provider"}, {"completed", false}}};
  struct Case {
    const char* name;
    std::string step;
    json checkpoints;
    bool checkpoints_fail;
    int status;
    std::string err;  // empty: the start was sent
  };
  const std::string known = "Known steps: check_device, install_runtime, prepare_llm\n";
  // The first and last cases share the misspelt step and the list and differ only in whether the
  // list can be read. Only a readable list that is not empty may refuse a step; otherwise the
  // start is sent.
  const std::vector<Case> cases = {
      {"close name", "instal_runtime", listed, false, 1,
       "error: unknown step 'instal_runtime'; did you mean install_runtime? " + known},
      {"nothing close", "zzz", listed, false, 1, "error: unknown step 'zzz'. " + known},
      {"listed", "install_runtime", listed, false, 0, ""},
      {"empty list: the service decides", "instal_runtime", json::array(), false, 0, ""},
      {"unreadable list: the service decides", "instal_runtime", listed, true, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::Sim sim;
    sim.set_state({{"checkpoints", c.checkpoints}});
    if (c.checkpoints_fail) {
      sim.fault({{"path", "/api/v1/install/checkpoints"}, {"status", 500}, {"body", "x"}});
    }
    const Shown shown = run_on(Stream::pipe, e2e::against(sim.url(), {"resume", "--from", c.step}));
    EXPECT_EQ(shown.status, c.status) << shown.err;
    // The log must match exactly: the list is fetched before any start, and a refused step leaves
    // no start request behind. Without --wait no progress polls follow.
    std::vector<std::string> requests = {e2e::kHealth, e2e::kCheckpoints};
    if (c.err.empty()) {
      requests.push_back(e2e::kStart);
    } else {
      EXPECT_EQ(shown.err, c.err);
      EXPECT_EQ(shown.out, "");
    }
    EXPECT_EQ(sim.request_lines(), requests);
  }
}

TEST(Help, WrappedToTheTerminalWithoutCuttingWords) {
  e2e::PtyOptions options;
  options.columns = 50;
  e2e::PtySession pty({"apply", "--help"}, {}, options);
  ASSERT_EQ(pty.wait(), 0);
  const std::string& screen = pty.screen();
  std::size_t begin = 0;
  while (begin < screen.size()) {
    // Text after the last newline gets the screen's end as its limit, and the next begin then lies
    // past the end and stops the loop.
    const std::size_t end = std::min(screen.find('\n', begin), screen.size());
    const std::string line = screen.substr(begin, end - begin);
    // A word too long for the width stays whole, so a line holding just one may exceed it. An
    // empty line counts as one word as well, since both searches find nothing.
    const bool one_word = line.find(' ', line.find_first_not_of(' ')) == std::string::npos;
    // An option's name line with no description beside it, recognised by the lack of a run of
    // three spaces, may also be longer.
    const bool name_line = line.rfind("  -", 0) == 0 && line.find("   ") == std::string::npos;
    if (!one_word && !name_line) {
      EXPECT_LT(line.size(), 50u) << line;
    }
    begin = end + 1;
  }
  // The list of kinds is one word of 51 characters, 57 with its indent, so at 50 columns it shows
  // that a long word gets its own line and is not cut.
  EXPECT_NE(
      screen.find("      LLM kind:\n      ollama|openai|azure-openai|google|openai-compatible"),
      std::string::npos)
      << screen;
}

}  // namespace

namespace {

// -v on a terminal: each trace line lands above the live progress line, whole, and the
// progress lines are what they are without the trace.
TEST(LiveProgress, TraceLinesLandAboveTheLiveLineWithoutBreakingIt) {
  e2e::Sim sim;
  sim.set_state({{"progress_script", {kPulling, kPulling, kPreparing, kDone}}});
  const Shown shown =
      run_on(Stream::live_terminal, e2e::against(sim.url(), {"-v", "progress", "--follow"}));
  EXPECT_EQ(shown.status, 0) << shown.raw;
  EXPECT_NE(shown.raw.find("\r0:0"), std::string::npos) << "drawn live: " << shown.raw;
  const std::string screen = render(shown.raw);
  std::string progress_lines;
  int requests = 0, answers = 0;
  // The bound includes the screen's size, so the empty piece after a final newline is visited
  // once; it adds nothing to the collected text.
  for (std::size_t at = 0; at <= screen.size();) {
    const std::size_t end = std::min(screen.find('\n', at), screen.size());
    const std::string line = screen.substr(at, end - at);
    if (line.rfind("> GET /", 0) == 0) {
      ++requests;
    } else if (line.rfind("< 200 OK in ", 0) == 0) {
      ++answers;
    } else {
      // Everything that does not begin like a trace line is kept, so a piece of a broken trace
      // line would end up here and spoil the comparison below.
      progress_lines += line + (end < screen.size() ? "\n" : "");
    }
    at = end + 1;
  }
  EXPECT_EQ(progress_lines, line_of(kPulling) + line_of(kPreparing) + line_of(kDone)) << screen;
  // The script has four entries, so at least four polls are needed to reach the completed one;
  // other requests may add to the count.
  EXPECT_GE(requests, 4) << screen;  // every poll is traced
  EXPECT_EQ(requests, answers) << screen;
}

}  // namespace
