/*
 * Passes text through the escaping meant for terminals and compares the result with the expected
 * visible form. The first table covers valid text, where control characters are spelled out and
 * other characters stay; the second covers bytes that are not UTF-8, each of which becomes its own
 * escape.
 */
#include "util/terminal_text.h"

#include <gtest/gtest.h>

#include <string>

#include "util/text.h"

namespace zefra {
namespace {

TEST(EscapeForTerminal, ControlCharactersBecomeVisibleEscapes) {
  struct Case {
    const char* name;
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"plain text untouched", "install_runtime done", "install_runtime done"},
      {"empty", "", ""},
      {"UTF-8 kept", "Z\xC3\xBCrich \xE2\x80\x94 \xE2\x9C\xBB \xF0\x9F\x98\x80",
       "Z\xC3\xBCrich \xE2\x80\x94 \xE2\x9C\xBB \xF0\x9F\x98\x80"},
      {"line ends and tab", "a\r\nb\tc\n", "a\\r\\nb\\tc\\n"},
      {"an HTML error page is one line",
       "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n</html>\r\n",
       "<html>\\r\\n<head><title>502 Bad Gateway</title></head>\\r\\n</html>\\r\\n"},
      {"ESC sequences cannot drive the terminal", "\x1b]0;owned\x07\x1b[2J\x1b[8mhidden",
       "\\x1b]0;owned\\x07\\x1b[2J\\x1b[8mhidden"},
      {"other C0 and DEL", std::string("\x00\x01\x08\x0b\x0c\x1f\x7f", 7),
       "\\x00\\x01\\x08\\x0b\\x0c\\x1f\\x7f"},
      {"C1 as code points",
       "a\xC2\x80\xC2\x9B"
       "31m\xC2\x9F"
       "b",
       "a\\u0080\\u009b31m\\u009fb"},
      {"first and past C1 kept", "\xC2\x7F\xC2\xA0\xC2\xA9", "\\xc2\\x7f\xC2\xA0\xC2\xA9"},
      {"backslash kept", "C:\\dir\\n", "C:\\dir\\n"},
      {"space and tilde kept", " ~", " ~"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_for_terminal(c.text), c.shown) << c.name;
  }
}

TEST(EscapeForTerminal, BytesThatAreNotUtf8AreEscapedOneByOne) {
  struct Case {
    const char* name;
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"stray continuation", "a\x80z", "a\\x80z"},
      {"Latin-1 byte", "caf\xE9!", "caf\\xe9!"},
      {"cut short at the end", "ok\xE2\x80", "ok\\xe2\\x80"},
      {"cut short by ASCII", "\xE2\x80x", "\\xe2\\x80x"},
      {"overlong slash", "\xC0\xAF", "\\xc0\\xaf"},
      {"surrogate", "\xED\xA0\x80", "\\xed\\xa0\\x80"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"never valid bytes", "\xFE\xFF", "\\xfe\\xff"},
      {"overlong C1 is still no control", "\xE0\x82\x9B", "\\xe0\\x82\\x9b"},
      {"valid after invalid", "\xFF\xC3\xA9", "\\xff\xC3\xA9"},
  };
  for (const auto& c : cases) {
    const std::string shown = escape_for_terminal(c.text);
    EXPECT_EQ(shown, c.shown) << c.name;
    // Whatever the input, the result has to be valid UTF-8.
    EXPECT_TRUE(is_valid_utf8(shown)) << c.name;
  }
}

}  // namespace
}  // namespace zefra
