/*
 * Pins the text helpers, mostly through tables of input and expected output, with non-ASCII text
 * spelled as byte escapes so that the exact bytes show. Validity is tested both as a yes-or-no
 * answer and as the offset of the first bad sequence. Cutting and clipping count characters, while
 * LineIndex takes byte offsets. Error chains and environment lookups are covered too, and the
 * tests share no state.
 */
#include "util/text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/text.h"
#include "util/env.h"
#include "util/result.h"

namespace zefra {
namespace {

TEST(Utf8, ValidityRejectsOverlongsSurrogatesAndTruncation) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"caf\xC3\xA9", true},
      {"\xE2\x80\x94", true},      // em dash
      {"\xF0\x9F\x98\x80", true},  // emoji
      {"\xC0\xAF", false},         // overlong '/'
      {"\xED\xA0\x80", false},     // surrogate half
      {"\xE2\x80", false},         // truncated
      {"\xFF", false},
      {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(Utf8, LossyDecodingReplacesOnlyInvalidBytes) {
  EXPECT_EQ(to_lossy_utf8("ok"), "ok");
  // The literal is split because a hex escape takes in every hex digit that follows, and b is one.
  // The bad byte becomes the three bytes of U+FFFD, and its neighbours stay as they are.
  EXPECT_EQ(to_lossy_utf8("a\xFF"
                          "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(to_lossy_utf8("caf\xC3\xA9"), "caf\xC3\xA9");
}

TEST(Utf8, TrimRemovesUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string in, out;
  };
  // The last row shows that input which is not valid UTF-8 is still trimmed: the space goes and
  // the bad byte stays.
  const Case cases[] = {
      {"  x  ", "x"},
      {"\t\r\n x y \n", "x y"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},  // no-break space, ideographic space
      {"\xE2\x80\x83"
       "a"
       "\xE2\x80\xA8",
       "a"},  // em space, line separator
      {"   ", ""},
      {"\xE2\x80\x8B"
       "x",
       "\xE2\x80\x8B"
       "x"},  // zero-width space is not white space
      {"\xFF ", "\xFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode(c.in), c.out) << c.in;
}

TEST(Utf8, FirstCharsCountsCodePointsNotBytes) {
  // Two characters here are three bytes, since the accented letter takes two.
  EXPECT_EQ(first_chars("h\xC3\xA9llo", 2), "h\xC3\xA9");
  EXPECT_EQ(first_chars("abc", 10), "abc");
  EXPECT_EQ(first_chars("abc", 0), "");
}

TEST(Text, AsciiCaseLeavesOtherBytesAlone) {
  // The last two bytes are a capital E with an acute accent, which has a lower case form in
  // Unicode but must come through unchanged.
  EXPECT_EQ(ascii_lower("AzURE_\xC3\x89"), "azure_\xC3\x89");
  EXPECT_EQ(ascii_upper("aZure_9\xC3\xA9"), "AZURE_9\xC3\xA9");
}

// An empty word still gets its separators, so no word moves to another place.
TEST(Text, JoinPutsTheSeparatorBetweenEachTwoWords) {
  const std::vector<std::string> none;
  EXPECT_EQ(join(none, "|"), "");
  EXPECT_EQ(join(std::vector<std::string_view>{"a"}, "|"), "a");
  EXPECT_EQ(join(std::vector<std::string>{"a", "b", "c"}, ", "), "a, b, c");
  EXPECT_EQ(join(std::vector<std::string>{"", "b", ""}, "|"), "|b|");
}

TEST(ErrorChain, FullTextJoinsEveryCause) {
  Error inner("Connection refused");
  // Each error carries its cause, and full_text walks from the outermost message inwards, putting
  // a colon and a space between them.
  Error outer("GET /healthz failed", inner);
  Error top("local-api is not reachable", outer);
  EXPECT_EQ(top.full_text(), "local-api is not reachable: GET /healthz failed: Connection refused");
  EXPECT_EQ(inner.full_text(), "Connection refused");
}

TEST(EnvLookup, NonEmptyUtf8VarRejectsEmptyAndInvalid) {
  MapEnv env({{"EMPTY", ""}, {"BAD", "\xFF"}, {"GOOD", " x "}});
  EXPECT_FALSE(non_empty_utf8_var(env, "EMPTY"));
  EXPECT_FALSE(non_empty_utf8_var(env, "BAD"));
  EXPECT_FALSE(non_empty_utf8_var(env, "UNSET"));
  EXPECT_EQ(non_empty_utf8_var(env, "GOOD"), " x ");  // never trimmed
}

}  // namespace
}  // namespace zefra

namespace zefra {
namespace {

TEST(Utf8, FirstInvalidByte) {
  struct Case {
    std::string bytes;
    std::optional<std::size_t> offset;
  };
  // The offset is where the bad sequence starts, not where it breaks: in the surrogate row the
  // lead byte at 2 is reported, although the byte after it is the one out of range.
  const Case cases[] = {
      {"", std::nullopt},
      {"K\xC3\xBC"
       "che",
       std::nullopt},
      {"K\xFC"
       "che",
       1},
      {"ab\xE2\x9C", 2},      // truncated at the end
      {"\xC0\x80", 0},        // overlong
      {"ok\xED\xA0\x80", 2},  // surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(first_invalid_utf8(c.bytes), c.offset) << c.bytes;
}

TEST(Clip, CutsLongTextsByCharacters) {
  EXPECT_EQ(clip("short"), "short");
  EXPECT_EQ(clip(std::string(40, 'x')), std::string(40, 'x'));
  // The default limit is 40 characters and the ellipsis comes on top, so 41 letters give 41
  // characters again, the last being the ellipsis.
  EXPECT_EQ(clip(std::string(41, 'x')), testing::cat({std::string(40, 'x'), "\xE2\x80\xA6"}));
  // Multi-byte characters are never split.
  std::string umlauts;
  // Five characters in ten bytes: a cut after three bytes would fall inside the second one.
  for (int i = 0; i < 5; ++i) umlauts += "\xC3\xBC";
  EXPECT_EQ(clip(umlauts, 3), "\xC3\xBC\xC3\xBC\xC3\xBC\xE2\x80\xA6");
}

TEST(LineIndex, PlacesByteOffsets) {
  const LineIndex lines("ab\ncd\n\nef");
  struct Case {
    std::size_t offset, line, column;
  };
  const Case cases[] = {
      {0, 1, 1}, {1, 1, 2}, {2, 1, 3},             // the line feed ends its own line
      {3, 2, 1}, {6, 3, 1}, {7, 4, 1}, {9, 4, 3},  // one past the end
  };
  for (const auto& c : cases) {
    const TextPosition p = lines.position(c.offset);
    EXPECT_EQ(p.line, c.line) << c.offset;
    EXPECT_EQ(p.column, c.column) << c.offset;
  }
  EXPECT_EQ(at_position({3, 14}), " at line 3 column 14");
}

}  // namespace
}  // namespace zefra
