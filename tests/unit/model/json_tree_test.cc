// The one JSON reader under its two policies: response bodies (the defaults) and setup files
// (shallow nesting, a byte order mark allowed, positions in every message).
#include "model/json_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "support/text.h"

namespace zefra {
namespace {

const JsonReadOptions kBody{};
const JsonReadOptions kFile{.max_depth = 3, .allow_byte_order_mark = true, .positions = true};

std::string outcome(const std::string& text, const JsonReadOptions& options) {
  auto tree = read_json_tree(text, options);
  return tree ? "ok" : tree.error().full_text();
}

TEST(JsonTree, PoliciesAreOptions) {
  struct Case {
    std::string name;
    std::string text;
    std::string body;  // outcome with the body policy
    std::string file;  // outcome with the file policy
  };
  const Case cases[] = {
      {"byte order mark", "\xEF\xBB\xBF{}",
       "parse error at line 1, column 1: byte order mark before the value", "ok"},
      {"nesting", "[[[[]]]]", "ok", "nesting deeper than 3 levels at line 1 column 4"},
      {"NUL byte", std::string("[]\n \0", 5),
       "parse error at line 2, column 2: NUL byte in the body",
       "invalid NUL byte at line 2 column 2"},
      {"syntax error", "{\n \"a\": tru }",
       "parse error at line 2, column 10: syntax error while parsing value - invalid literal",
       "syntax error while parsing value - invalid literal at line 2 column 10"},
      // An empty text is worded as white space alone is, whatever the library's version says.
      {"empty text", "",
       "parse error at line 1, column 1: syntax error while parsing value - unexpected end of "
       "input; expected '[', '{', or a literal",
       "syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
       "literal at line 1 column 1"},
      {"white space only", " \n",
       "parse error at line 2, column 1: syntax error while parsing value - unexpected end of "
       "input; expected '[', '{', or a literal",
       "syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
       "literal at line 2 column 1"},
      {"overflowing number", testing::cat({"[1e", std::string(500, '9'), "]"}),
       testing::cat({"number overflow parsing '1e", std::string(38, '9'), "\xE2\x80\xA6'"}),
       testing::cat({"number overflow parsing '1e", std::string(38, '9'),
                     "\xE2\x80\xA6' at line 1 column 503"})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(c.text, kBody), c.body) << c.name;
    EXPECT_EQ(outcome(c.text, kFile), c.file) << c.name;
  }
}

// Every kind of value, and every key, counts towards the bound; the message names the first
// one past it.
TEST(JsonTree, EveryKeyAndValueCountsTowardsTheBound) {
  const JsonReadOptions few{.max_values = 4, .positions = true};
  const std::pair<std::string, std::string> cases[] = {
      {"[1, 2, 3, 4]", "more than 4 values at line 1 column 11"},
      {"[-1, -2, -3, -4]", "more than 4 values at line 1 column 15"},
      {"[1.5, 2.5, 3.5, 4.5]", "more than 4 values at line 1 column 19"},
      {"[\"a\", \"b\", \"c\", \"d\"]", "more than 4 values at line 1 column 19"},
      {"[true, true, true, true]", "more than 4 values at line 1 column 23"},
      {"[null, null, null, null]", "more than 4 values at line 1 column 23"},
      {"[[], [], [], []]", "more than 4 values at line 1 column 14"},
      {"[{}, {}, {}, {}]", "more than 4 values at line 1 column 14"},
      {"{\"a\": 1, \"b\": 2}", "more than 4 values at line 1 column 15"},
      {"{\"a\": 1, \"b\": {}}", "more than 4 values at line 1 column 15"},
      {"{\"a\": [1], \"b\": 2}", "more than 4 values at line 1 column 14"},
  };
  for (const auto& [text, file] : cases) {
    EXPECT_EQ(outcome(text, kBody), "ok") << text;
    EXPECT_EQ(outcome(text, few), file) << text;
  }
  EXPECT_EQ(outcome("[1, 2, 3]", few), "ok");
  const JsonReadOptions body_bound{.max_values = 2};
  EXPECT_EQ(outcome("[1, 2]", body_bound), "JSON holds more than 2 values");
}

TEST(JsonTree, KeepsDuplicatesNumberSpellingsAndPositions) {
  auto tree =
      read_json_tree("{\"a\": 1,\n \"a\": -2, \"b\": 1.50, \"c\": 18446744073709551616}", kFile);
  ASSERT_TRUE(tree.ok()) << tree.error().full_text();
  ASSERT_EQ(tree->keys, (std::vector<std::string>{"a", "a", "b", "c"}));
  ASSERT_EQ(tree->items.size(), 4u);
  EXPECT_EQ(tree->items[0].kind, JsonNode::Kind::unsigned_int);
  EXPECT_EQ(tree->items[1].kind, JsonNode::Kind::negative);
  EXPECT_EQ(tree->items[1].negative, -2);
  EXPECT_EQ(tree->items[2].kind, JsonNode::Kind::floating);
  EXPECT_EQ(tree->items[2].text, "1.50");
  EXPECT_EQ(tree->items[3].kind, JsonNode::Kind::floating);
  EXPECT_EQ(tree->items[3].text, "18446744073709551616");
  // Offsets of the last byte of each value and key: the 1 and the second key's closing quote.
  EXPECT_EQ(tree->items[0].offset, 6u);
  EXPECT_EQ(tree->key_offsets[1], 12u);
}

}  // namespace
}  // namespace zefra
