/*
 * Pins the prompts the wizard is built from: free text, numbered choice, yes or no, and hidden
 * secret entry. Visible answers are read from a string stream, and hidden ones byte by byte from a
 * FakeTerminal that records its attributes at each read. The tests compare the result with the
 * exact screen text, and for hidden entry also check that the terminal is put back and its guards
 * are released. The last tests cover failing output, input that is not UTF-8, and reading from a
 * real descriptor.
 */
#include "wizard/prompts.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include "unit/wizard/fake_terminal.h"
#include "wizard/stdin_reader.h"

namespace zefra {
namespace {

using testing::cooked_attributes;
using testing::FakeTerminal;
using testing::same_attributes;

// With zero times the result is empty, which is what the rows without a second ask need.
std::string repeat(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

TEST(PromptQuestion, AnswersDefaultsAndReAsks) {
  struct Case {
    const char* name;
    std::string default_text;
    std::string input;
    std::string result;
    // The stream echoes nothing, so the line end after the last marker comes from the prompt. A
    // refused answer gets none: the hint follows the marker directly.
    std::string screen;
  };
  // In the row without a default, the empty line and the blank line each bring the hint and the
  // whole question again before x is taken. End of input counts like an empty line as long as
  // there is a default.
  const Case cases[] = {
      {"empty line takes the default", "UTC", "\n", "UTC", "\u273B Zone?\n> [UTC] \n"},
      {"answer is trimmed", "UTC", "  Europe/Berlin \t\n", "Europe/Berlin",
       "\u273B Zone?\n> [UTC] \n"},
      {"unicode white space is trimmed", "UTC",
       "\xC2\xA0"
       "Asia/Tokyo\xE3\x80\x80\n",
       "Asia/Tokyo", "\u273B Zone?\n> [UTC] \n"},
      {"end of input takes the default", "UTC", "", "UTC", "\u273B Zone?\n> [UTC] \n"},
      {"last line without a line end", "", "Pacific/Fiji", "Pacific/Fiji", "\u273B Zone?\n> \n"},
      {"no default insists on an answer", "", "\n   \nx\n", "x",
       "\u273B Zone?\n> "
       "  (required)\n"
       "\u273B Zone?\n> "
       "  (required)\n"
       "\u273B Zone?\n> \n"},
      {"carriage return line end", "", "lab-1\r\n", "lab-1", "\u273B Zone?\n> \n"},
      // A default from the saved draft is shown escaped, and taken as it is.
      {"default with control characters", "lab\x1b]0;t\x07\r", "\n", "lab\x1b]0;t\x07\r",
       "\u273B Zone?\n> [lab\\x1b]0;t\\x07\\r] \n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    std::istringstream in(c.input);
    auto result = prompt_question(out, in, "Zone?", c.default_text);
    ASSERT_TRUE(result.ok()) << c.name;
    EXPECT_EQ(*result, c.result) << c.name;
    EXPECT_EQ(out.str(), c.screen) << c.name;
  }
}

TEST(PromptQuestion, AnswersAreReadOneLineAtATime) {
  std::ostringstream out;
  std::istringstream in("first\nsecond\n");
  EXPECT_EQ(*prompt_question(out, in, "A", ""), "first");
  EXPECT_EQ(*prompt_question(out, in, "B", "dflt"), "second");
  // The stream is used up by now, so the third question takes its default. Had the first one read
  // ahead, the second would have missed its line.
  EXPECT_EQ(*prompt_question(out, in, "C", "dflt"), "dflt");
}

// Asking again would meet the same end of input for ever: the question is abandoned.
TEST(PromptQuestion, EndOfInputWithoutDefaultIsAnInterruption) {
  // The second input has two blank lines. Both are refused with the hint, and the third read then
  // meets the end of input.
  for (const std::string input : {"", "\n  \n"}) {
    std::ostringstream out;
    std::istringstream in(input);
    auto result = prompt_question(out, in, "What should I call this device?", "");
    ASSERT_FALSE(result.ok()) << input;
    // An interruption is an error of its own kind, so a caller can tell giving up from a failed
    // read or write.
    EXPECT_TRUE(result.error().is_interrupted()) << input;
    EXPECT_TRUE(out.str().ends_with("> \n")) << out.str();
  }
}

TEST(ParseUnsignedAnswer, AcceptsPlusAndDigitsWithin64Bits) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> value;
  };
  // The largest 64-bit value passes and the next one is refused; wrapped around, it would become
  // 0. A sign other than one plus, a space or a trailing letter spoils the whole answer, with no
  // partial number taken.
  const Case cases[] = {
      {"2", 2},
      {"+2", 2},
      {"01", 1},
      {"0", 0},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-1", std::nullopt},
      {"++1", std::nullopt},
      {"1 2", std::nullopt},
      {"two", std::nullopt},
      {"2x", std::nullopt},
      {"\xD9\xA2", std::nullopt},  // Arabic-Indic digit two
  };
  for (const auto& c : cases) EXPECT_EQ(parse_unsigned_answer(c.text), c.value) << c.text;
}

TEST(PromptChoice, NumbersDefaultAndReAsksWithTheWholeList) {
  struct Case {
    std::string input;
    // Choices count from 1, so this is the number as shown in the list, not an index.
    std::size_t result;
    int re_asks;
  };
  // The last row is 2 to the power 64 plus 1. Wrapped around it would be 1, a valid choice, so the
  // one expected second ask shows that overflow is refused. The row with 0 and -1 is refused twice
  // and then takes the default.
  const Case cases[] = {
      {"\n", 1, 0},
      {"2\n", 2, 0},
      {"+2\n", 2, 0},
      {"01\n", 1, 0},
      {" 2 \n", 2, 0},
      {"", 1, 0},
      {"3\n2\n", 2, 1},
      {"0\n-1\n\n", 1, 2},
      {"two\n+\n1 2\n2\n", 2, 3},
      {"18446744073709551617\n1\n", 1, 1},
  };
  const std::string block =
      "\u273B What would you like to do?\n   1) Continue\n   2) Start over\n> [1] ";
  const std::string hint = "  Enter a number 1\u20132.\n";
  for (const auto& c : cases) {
    std::ostringstream out;
    std::istringstream in(c.input);
    auto result = prompt_choice(out, in, "What would you like to do?", {"Continue", "Start over"});
    ASSERT_TRUE(result.ok()) << c.input;
    EXPECT_EQ(*result, c.result) << c.input;
    // Every refused answer costs one block and one hint, and the accepted one adds a block and the
    // line end.
    EXPECT_EQ(out.str(), repeat(block + hint, c.re_asks) + block + "\n") << c.input;
  }
}

TEST(PromptChoice, HintNamesTheNumberOfOptions) {
  std::ostringstream out;
  // 4 is one past the last option and is refused, which brings up the hint; 3 is the last valid
  // number.
  std::istringstream in("4\n3\n");
  auto result = prompt_choice(out, in, "Pick", {"a", "b", "c"});
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(*result, 3u);
  EXPECT_NE(out.str().find("  Enter a number 1\u20133.\n"), std::string::npos);
}

TEST(PromptYesNo, SpellingsDefaultsAndReAsks) {
  struct Case {
    bool default_yes;
    std::string input;
    bool result;
    std::string screen;
  };
  const std::string no_block = "\u273B Continue?\n> [y/N] ";
  const std::string yes_block = "\u273B Continue?\n> [Y/n] ";
  // Stops before the marker, because that shows the default as a capital and so differs between
  // rows. After ja and nein the question has been shown three times, and the empty line then takes
  // yes.
  const std::string again = "  Enter y or n.\n\u273B Continue?\n";
  const Case cases[] = {
      {false, "\n", false, no_block + "\n"},
      {false, "", false, no_block + "\n"},
      {false, "YES\n", true, no_block + "\n"},
      {false, "Yes\n", true, no_block + "\n"},
      {false, "y\n", true, no_block + "\n"},
      {false, "  y \n", true, no_block + "\n"},
      {true, "N\n", false, yes_block + "\n"},
      {true, "nO\n", false, yes_block + "\n"},
      {true, "\n", true, yes_block + "\n"},
      {true, "", true, yes_block + "\n"},
      {false, "yep\ny\n", true, no_block + again + "> [y/N] \n"},
      {true, "ja\nnein\n\n", true, yes_block + again + "> [Y/n] " + again + "> [Y/n] \n"},
      // Only ASCII capitals are folded: a fullwidth Y is no answer.
      {false, "\xEF\xBC\xB9\nn\n", false, no_block + again + "> [y/N] \n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    std::istringstream in(c.input);
    auto result = prompt_yes_no(out, in, "Continue?", c.default_yes);
    ASSERT_TRUE(result.ok()) << c.input;
    EXPECT_EQ(*result, c.result) << c.input;
    EXPECT_EQ(out.str(), c.screen) << c.input;
  }
}

TEST(PromptSecret, HiddenEntryKeysAndScreen) {
  struct Case {
    const char* name;
    std::string typed;
    bool required;
    std::string result;
    std::string echoed;  // between "> " and the final line end
  };
  // Each byte kept draws one star, and an erase writes back, space, back. For xy, delete, z that
  // gives two stars, one erase and one star, leaving xz. Bytes are taken as Latin-1, so C3 A9
  // becomes two characters of two bytes each, and one delete removes the second of them whole.
  // Trimming happens after entry: the padded s3cr3t shows ten stars but yields six characters.
  const Case cases[] = {
      {"delete erases one character", "xy\x7fz\r", true, "xz", "**\b \b*"},
      {"backspace erases too", "ab\x08\n", true, "a", "**\b \b"},
      {"delete on empty entry writes nothing; tab ignored", "\x7f\tab\n", true, "ab", "**"},
      {"other control bytes ignored",
       "a\x01\x1b\x1f"
       "b\n",
       true, "ab", "**"},
      {"surrounding spaces are trimmed", "  s3cr3t  \n", true, "s3cr3t", "**********"},
      {"a high byte is its Latin-1 character", "\xE9\n", true, "\xC3\xA9", "*"},
      {"a UTF-8 character counts per byte", "\xC3\xA9\n", true, "\xC3\x83\xC2\xA9", "**"},
      {"erasing removes a whole character", "\xC3\xA9\x7f\n", true, "\xC3\x83", "**\b \b"},
      {"no-break space byte is trimmed", "\xA0k\xA0\n", true, "k", "***"},
      {"end of input ends the entry", "tok", true, "tok", "***"},
      {"empty entry allowed when optional", "\n", false, "", ""},
      {"end of input first, optional", "", false, "", ""},
      // Arrow and function keys are escape sequences; none of their bytes is kept.
      {"arrow key dropped", "abc\x1b[Ddef\n", true, "abcdef", "******"},
      {"function and modified keys dropped",
       "a\x1bOP\x1b[15~\x1b[1;5C"
       "b\n",
       true, "ab", "**"},
      {"pasted text keeps its content", "\x1b[200~pw\x1b[201~\n", true, "pw", "**"},
      {"Esc then a key keeps the key", "\x1bk\n", true, "k", "*"},
      {"Esc Esc then a sequence", "\x1b\x1b[Az\n", true, "z", "*"},
      {"a line end cuts a sequence short", "ab\x1b[1\rzz", true, "ab", "**"},
      {"a high byte cuts a sequence short", "\x1b[\xE9\n", true, "\xC3\xA9", "*"},
      {"Ctrl+U clears the entry and its stars", "abc\x15xy\n", true, "xy", "***\b \b\b \b\b \b**"},
      {"Ctrl+U on an empty entry writes nothing", "\x15k\n", true, "k", "*"},
  };
  for (const auto& c : cases) {
    FakeTerminal terminal;
    terminal.typed = c.typed;
    std::ostringstream out;
    // A decoy: on a terminal the secret must come from the key reads, and the position check below
    // shows that this stream was left alone.
    std::istringstream in("visible answer must not be read\n");
    auto result = prompt_secret(out, in, terminal, "API key", "", c.required);
    ASSERT_TRUE(result.ok()) << c.name;
    EXPECT_EQ(*result, c.result) << c.name;
    EXPECT_EQ(out.str(), "\u273B API key\n> " + c.echoed + "\n") << c.name;
    // The original attributes must be back when the prompt returns; otherwise the user's shell
    // would be left without echo.
    EXPECT_TRUE(same_attributes(terminal.current, cooked_attributes())) << c.name;
    EXPECT_FALSE(terminal.guarded) << c.name;
    EXPECT_EQ(in.tellg(), 0) << c.name;
  }
}

// Hiding may clear ECHO and ICANON and nothing else among the local flags. ISIG staying set is
// what lets Ctrl+C still raise its signal during entry.
TEST(PromptSecret, ReadsInNoEchoNonCanonicalModeWithSignalsOn) {
  FakeTerminal terminal;
  terminal.typed = "ab\n";
  std::ostringstream out;
  std::istringstream in;
  ASSERT_TRUE(prompt_secret(out, in, terminal, "Key", "", true).ok());
  ASSERT_FALSE(terminal.attributes_while_reading.empty());
  const termios original = cooked_attributes();
  for (std::size_t i = 0; i < terminal.attributes_while_reading.size(); ++i) {
    const termios& t = terminal.attributes_while_reading[i];
    EXPECT_EQ(t.c_lflag & ECHO, 0u);
    EXPECT_EQ(t.c_lflag & ICANON, 0u);
    EXPECT_EQ(t.c_lflag, original.c_lflag & ~tcflag_t(ECHO | ICANON));
    // The fake starts with 7 and 3 in these two slots, so a prompt that left them alone would fail
    // here. One byte and no timer make a read return at the first key.
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 0);
    EXPECT_EQ(t.c_iflag, original.c_iflag);
    EXPECT_EQ(t.c_oflag, original.c_oflag);
    EXPECT_EQ(t.c_cc[VINTR], original.c_cc[VINTR]);
    // The fake records true only if both the signal guard and the stop guard were on at the time
    // of the read, so they must be set before the first key.
    EXPECT_TRUE(terminal.guarded_while_reading[i]);
  }
  ASSERT_TRUE(terminal.guarded_with.has_value());
  // The guard has to hold the attributes from before hiding, since those are the ones to put back;
  // the hidden ones would leave echo off.
  EXPECT_TRUE(same_attributes(*terminal.guarded_with, original));
}

// After Ctrl+Z and fg the shell has put echo back and written over the line: the entry hides
// the terminal again before the next key and draws the marker and its stars again.
TEST(PromptSecret, StopAndContinueHidesAgainAndRedrawsTheStars) {
  struct Case {
    const char* name;
    std::string typed;
    // Positions in typed before which the process is resumed. A position listed twice means two
    // resumes with no key between them.
    std::vector<std::size_t> resume_before;
    std::string result;
    std::string echoed;
  };
  // In the first row two stars stand when the first resume comes, so the marker and two stars are
  // drawn again. Delete, c and d then leave three, and the resume before the line end draws three.
  const Case cases[] = {
      {"stars as they stand",
       "ab\x7f"
       "cd\n",
       {2, 5},
       "acd",
       "**\r> **\b \b**\r> ***"},
      {"nothing typed yet", "k\n", {0}, "k", "\r> *"},
      {"twice in a row", "k\n", {1, 1}, "k", "*\r> *\r> *"},
  };
  for (const auto& c : cases) {
    FakeTerminal terminal;
    terminal.typed = c.typed;
    terminal.resume_before = c.resume_before;
    std::ostringstream out;
    std::istringstream in;
    auto result = prompt_secret(out, in, terminal, "Key", "", true);
    ASSERT_TRUE(result.ok()) << c.name;
    EXPECT_EQ(*result, c.result) << c.name;
    EXPECT_EQ(out.str(), "\u273B Key\n> " + c.echoed + "\n") << c.name;
    // On a resume the fake puts the saved attributes with echo back, so a read made without hiding
    // again would be recorded with these flags set.
    for (const termios& t : terminal.attributes_while_reading) {
      EXPECT_EQ(t.c_lflag & (ECHO | ICANON), 0u) << c.name;
    }
    EXPECT_TRUE(same_attributes(terminal.current, cooked_attributes())) << c.name;
    EXPECT_FALSE(terminal.stops_guarded) << c.name;
    // Ends the test if either guard value was not given, since both are dereferenced next.
    ASSERT_TRUE(terminal.stop_saved && terminal.stop_hidden);
    EXPECT_TRUE(same_attributes(*terminal.stop_saved, cooked_attributes()));
    EXPECT_EQ(terminal.stop_hidden->c_lflag,
              cooked_attributes().c_lflag & ~tcflag_t(ECHO | ICANON));
  }
}

TEST(PromptSecret, RequiredEntryLeftEmptyFailsNamingTheQuestion) {
  // Four ways to enter nothing: a bare line end, end of input, white space that trims away, and a
  // character that was erased again.
  for (const std::string typed : {"\n", "", "   \t\n", "a\x7f\n"}) {
    FakeTerminal terminal;
    terminal.typed = typed;
    std::ostringstream out;
    std::istringstream in;
    auto result = prompt_secret(out, in, terminal, "Registration access key", "", true);
    ASSERT_FALSE(result.ok()) << typed;
    EXPECT_EQ(result.error().full_text(), "Registration access key is required");
    EXPECT_TRUE(same_attributes(terminal.current, cooked_attributes()));
  }
}

TEST(PromptSecret, HintIsShownInParentheses) {
  FakeTerminal terminal;
  terminal.typed = "k\n";
  std::ostringstream out;
  std::istringstream in;
  ASSERT_TRUE(prompt_secret(out, in, terminal, "Token", "from the label", true).ok());
  EXPECT_EQ(out.str(), "\u273B Token (from the label)\n> *\n");
}

TEST(PromptSecret, NotATerminalAsksVisiblyWithoutHint) {
  FakeTerminal terminal;
  terminal.tty = false;
  std::ostringstream out;
  // Off a terminal the entry behaves like a question without a default. The empty first line is
  // asked again although required is false, and the second answer comes back trimmed.
  std::istringstream in("\n  tok-1  \n");
  auto result = prompt_secret(out, in, terminal, "Token", "hint", false);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(*result, "tok-1");
  EXPECT_EQ(out.str(),
            "\u273B Token\n> "
            "  (required)\n"
            "\u273B Token\n> \n");
  EXPECT_TRUE(terminal.attributes_while_reading.empty());
}

TEST(PromptSecret, FallsBackToHiddenLineWhenAttributesCannotBeChanged) {
  struct Case {
    bool can_get;
    bool can_set;
    std::optional<std::string> line;
    bool required;
    std::optional<std::string> result;  // nothing: the "is required" error
  };
  // Failing to get the attributes or to set them leads to the same fallback. A failed read counts
  // as an empty entry: an empty result when the entry is optional, the error when it is required.
  const Case cases[] = {
      {false, true, " tok \n", true, "tok"},
      {true, false, "tok", true, "tok"},
      {true, false, std::nullopt, false, ""},
      {false, false, std::nullopt, true, std::nullopt},
      // A line that is not text counts as a failed read: nothing was entered.
      {true, false, "tok\xFF", false, ""},
      {false, true, "\xC3", true, std::nullopt},
  };
  for (const auto& c : cases) {
    FakeTerminal terminal;
    terminal.can_get = c.can_get;
    terminal.can_set = c.can_set;
    terminal.hidden_line = c.line;
    // Another decoy: once the attributes cannot be changed, no key may be read, because it would
    // be echoed.
    terminal.typed = "never read\n";
    std::ostringstream out;
    std::istringstream in;
    auto result = prompt_secret(out, in, terminal, "Key", "", c.required);
    // Exactly one try, so a failed or unreadable line is not asked for again.
    EXPECT_EQ(terminal.fallback_reads, 1);
    EXPECT_TRUE(terminal.attributes_while_reading.empty());
    // A signal guard still on here would later put attributes back for an entry that never hid
    // anything.
    EXPECT_FALSE(terminal.guarded);
    EXPECT_EQ(out.str(), "\u273B Key\n> \n");
    if (c.result) {
      ASSERT_TRUE(result.ok());
      EXPECT_EQ(*result, *c.result);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().message(), "Key is required");
    }
  }
}

TEST(ReadHiddenEntry, CtrlCAndCtrlDRestoreTheTerminalAndStopAtOnce) {
  // The last text puts Ctrl+C inside an unfinished escape sequence, where it must still interrupt
  // and not be swallowed. The first is split to keep the c out of the hex escape.
  for (const std::string typed : {"ab\x03"
                                  "cd\n",
                                  "\x04", "x\x04\n", "a\x1b[\x03"}) {
    FakeTerminal terminal;
    terminal.typed = typed;
    std::ostringstream out;
    auto entry = read_hidden_entry(out, terminal);
    // The low-level entry reports the interruption as a flag in a good result. It is prompt_secret
    // that turns it into an error, as the next test shows.
    ASSERT_TRUE(entry.ok());
    EXPECT_TRUE(entry->interrupted);
    EXPECT_TRUE(same_attributes(terminal.current, cooked_attributes()));
    EXPECT_FALSE(terminal.guarded);
    EXPECT_FALSE(terminal.stops_guarded);
    // Nothing is read past the control byte.
    EXPECT_EQ(terminal.attributes_while_reading.size(), typed.find_first_of("\x03\x04") + 1);
  }
}

TEST(PromptSecret, CtrlCOrCtrlDByteIsAnInterruptionAfterALineEnd) {
  for (const std::string typed : {"\x04", "ab\x03"}) {
    FakeTerminal terminal;
    terminal.typed = typed;
    std::ostringstream out;
    std::istringstream in;
    auto result = prompt_secret(out, in, terminal, "Key", "", true);
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().is_interrupted());
    // Not the "is required" error, and the stars are left as typed before the line end.
    EXPECT_EQ(out.str(), "\u273B Key\n> " + std::string(typed.size() - 1, '*') + "\n");
    EXPECT_TRUE(same_attributes(terminal.current, cooked_attributes()));
  }
}

// A stream whose writes fail the way a full disk does.
class FailingBuf final : public std::streambuf {
 protected:
  // No buffer area is set up, so each character written ends here. The stream itself remembers
  // only that it failed; the cause travels in errno, which is where the expected message comes
  // from.
  int_type overflow(int_type) override {
    errno = ENOSPC;
    return traits_type::eof();
  }
};

TEST(Prompts, OutputFailureIsReturnedAsThePlatformError) {
  FailingBuf buffer;
  std::ostream out(&buffer);
  std::istringstream in("2\n");
  FakeTerminal terminal;
  terminal.typed = "k\n";
  const std::string expected = "No space left on device";
  auto q = prompt_question(out, in, "Q", "d");
  ASSERT_FALSE(q.ok());
  EXPECT_EQ(q.error().message(), expected);
  // The failed write leaves the stream in an error state, in which it no longer calls the buffer.
  // Without clearing it the next prompt would not reach the code that sets errno.
  out.clear();
  auto c = prompt_choice(out, in, "Q", {"a", "b"});
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().message(), expected);
  out.clear();
  auto y = prompt_yes_no(out, in, "Q", true);
  ASSERT_FALSE(y.ok());
  EXPECT_EQ(y.error().message(), expected);
  out.clear();
  auto s = prompt_secret(out, in, terminal, "Q", "", true);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), expected);
}

// An answer that is not text is refused rather than shown raw in the review and stored mangled;
// even a default cannot stand in for it.
TEST(Prompts, AnswerThatIsNotUtf8IsAnInputError) {
  const std::string lines[] = {
      "lab\xFF\n",
      "\xC3\n",          // cut short
      "\xC0\xAF\n",      // overlong
      "\xED\xA0\x80\n",  // surrogate
      "  ok \xE9 \n",    // Latin-1 typed into a UTF-8 terminal
      "\xFE",            // last line, no line end
  };
  for (const auto& line : lines) {
    std::ostringstream out;
    // Every prompt uses up its line, so each gets its own stream over the same bytes.
    std::istringstream q_in(line), c_in(line), y_in(line);
    auto q = prompt_question(out, q_in, "Name", "dflt");
    auto c = prompt_choice(out, c_in, "Pick", {"a", "b"});
    auto y = prompt_yes_no(out, y_in, "Sure?", true);
    ASSERT_FALSE(q.ok()) << line;
    ASSERT_FALSE(c.ok()) << line;
    // The default here is yes, so taking a mangled line for an empty one would silently agree.
    ASSERT_FALSE(y.ok()) << line;
    EXPECT_EQ(q.error().full_text(), "input is not valid UTF-8") << line;
    EXPECT_EQ(c.error().full_text(), "input is not valid UTF-8") << line;
    EXPECT_EQ(y.error().full_text(), "input is not valid UTF-8") << line;
  }
}

// The reader over a real descriptor: line answers leave every later byte in the descriptor,
// where the byte-by-byte hidden entry reads it.
TEST(FdByteBuf, NeverReadsPastTheAnswer) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string data = "first\nsecret\n";
  ASSERT_EQ(write(fds[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
  // With the write end closed, a read that goes too far meets end of input. Left open, it would
  // block and hang the test.
  close(fds[1]);
  FdByteBuf buffer(fds[0]);
  std::istream in(&buffer);
  std::ostringstream out;
  auto answer = prompt_question(out, in, "Name", "");
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(*answer, "first");
  // Zero-filled so that the bytes read are followed by a terminator when the array is turned into
  // a string.
  char rest[32] = {};
  // The 7 bytes are secret and its line end. Had the buffer read ahead for speed, they would sit
  // in the stream, and the hidden entry that reads the descriptor directly would miss them.
  EXPECT_EQ(read(fds[0], rest, sizeof rest), 7);
  EXPECT_EQ(std::string(rest), "secret\n");
  close(fds[0]);
}

TEST(FdByteBuf, ReadFailureIsAnInputError) {
  // A descriptor open for writing only makes each read fail, which gives a genuine read error
  // without any fake.
  const int fd = open("/dev/null", O_WRONLY);
  ASSERT_GE(fd, 0);
  FdByteBuf buffer(fd);
  std::istream in(&buffer);
  std::ostringstream out;
  auto answer = prompt_question(out, in, "Name", "dflt");
  // At end of input the prompt would return dflt. Getting an error instead shows that a failed
  // read is not mistaken for the end of input.
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().message(), "Bad file descriptor");
  close(fd);
}

}  // namespace
}  // namespace zefra
