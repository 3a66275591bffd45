/*
 * Pins the exact bytes of the output helpers by printing into string streams. JSON goes out
 * indented by two spaces with one closing newline, or not at all when it can't be encoded. Key
 * sorting returns a value that is dumped compactly here, and warnings have to survive a stream
 * that throws.
 */
#include "output/output.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

namespace zefra {
namespace {

using nlohmann::ordered_json;

TEST(PrintJson, PrettyTwoSpaceDocumentsEndWithOneNewline) {
  struct Case {
    const char* what;
    ordered_json value;
    std::string expected;
  };
  const Case cases[] = {
      {"empty list", ordered_json::array(), "[]\n"},
      {"empty object", ordered_json::object(), "{}\n"},
      {"record order kept",
       ordered_json{{"zeta", 1}, {"alpha", nullptr}, {"mid", {1, "two", false}}},
       "{\n  \"zeta\": 1,\n  \"alpha\": null,\n  \"mid\": [\n    1,\n    \"two\",\n    false\n"
       "  ]\n}\n"},
      {"nested empties",
       ordered_json{{"a", ordered_json::object()},
                    {"b", ordered_json::array()},
                    {"c", {{"d", {{"e", "f"}}}}}},
       "{\n  \"a\": {},\n  \"b\": [],\n  \"c\": {\n    \"d\": {\n      \"e\": \"f\"\n    }\n  "
       "}\n}\n"},
      {"UTF-8 written as is, controls escaped",
       ordered_json{{"t", "Z\xC3\xBCrich \xE2\x80\x94 \xE2\x9C\xBB\n\"q\"\t\x01"}},
       "{\n  \"t\": \"Z\xC3\xBCrich \xE2\x80\x94 \xE2\x9C\xBB\\n\\\"q\\\"\\t\\u0001\"\n}\n"},
      {"big unsigned", ordered_json{{"n", UINT64_MAX}}, "{\n  \"n\": 18446744073709551615\n}\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    auto r = print_json(out, c.value);
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.error().message();
    EXPECT_EQ(out.str(), c.expected) << c.what;
  }
}

TEST(PrintJson, InvalidUtf8FailsAndWritesNothing) {
  std::ostringstream out;
  // The byte 0xFF can't occur in UTF-8. It sits in the second member, after text that encodes
  // well, so the empty stream at the end shows that no valid beginning is written before the error
  // is found.
  ordered_json doc{{"ok", "fine"}, {"list", {"x", "bad\xFF"}}};
  auto r = print_json(out, doc);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "failed to encode JSON output");
  ASSERT_NE(r.error().cause(), nullptr);
  // Just a fragment is compared, as the JSON library adds details of the offending byte to its
  // text.
  EXPECT_NE(r.error().cause()->message().find("invalid UTF-8"), std::string::npos)
      << r.error().cause()->message();
  EXPECT_EQ(out.str(), "");
}

TEST(SortedKeys, SortsEveryObjectAtEveryDepthByBytes) {
  const ordered_json doc = {
      {"b", {{"z", 1}, {"a", 2}}},
      {"a", ordered_json::array({ordered_json{{"y", 1}, {"x", 2}}, 3})},
      {"\xC3\xA9", 0},  // bytes from 0x80 sort after ASCII
      {"B", 0},         // capitals before lower case
      {"_", 0},
  };
  // Array elements keep their places while objects inside them are sorted: 3 still follows the
  // object whose keys become x, y.
  EXPECT_EQ(sorted_keys(doc).dump(),
            "{\"B\":0,\"_\":0,\"a\":[{\"x\":2,\"y\":1},3],\"b\":{\"a\":2,\"z\":1},\"\xC3\xA9\":0}");
  EXPECT_EQ(sorted_keys(ordered_json("text")).dump(), "\"text\"");
  EXPECT_EQ(sorted_keys(ordered_json::array()).dump(), "[]");
}

TEST(WarnStderr, WritesTheMessageAndANewlineOnly) {
  std::ostringstream err;
  warn_stderr(err, "warning: setup.yaml is world-readable");
  warn_stderr(err, "");
  EXPECT_EQ(err.str(), "warning: setup.yaml is world-readable\n\n");
}

// A sink whose every write fails, like a closed stderr.
struct FailingBuf : std::streambuf {
  int_type overflow(int_type) override { return traits_type::eof(); }
};

TEST(WarnStderr, IgnoresAFailingStreamEvenWhenItThrows) {
  FailingBuf buf;
  std::ostream err(&buf);
  // With no put area, each character goes to overflow(), whose eof makes the stream set badbit.
  // This mask turns that into an exception, which warn_stderr must not let out.
  err.exceptions(std::ios::badbit | std::ios::failbit);
  EXPECT_NO_THROW(warn_stderr(err, "lost"));
}

}  // namespace
}  // namespace zefra
