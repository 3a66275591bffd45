/*
 * Tests reading a file of NAME=VALUE lines and laying its values over the process environment. The
 * parser is tested on text alone, once for what it accepts and once for its errors, which must
 * give file and line but no part of a value. Reading from disk is tested apart, with real files in
 * a temporary directory, since the warnings depend on the permission bits. The last test covers
 * the lookup order between file and process.
 */
#include "expand/env_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>

#include "support/temp_dir.h"
#include "util/env.h"

namespace zefra {
namespace {

using Values = std::map<std::string, std::string>;
using zefra::testing::ScopedTempDir;

// Every secret-looking value in the cases contains this, so no error may show it.
constexpr const char* kMark = "s3cret";

TEST(ParseEnvFile, LinesAsDockerAndSystemdWriteThem) {
  struct Case {
    const char* name;
    std::string text;
    Values expected;
  };
  // A value loses at most one outer pair of matching quotes: ""x"" becomes "x". The word export is
  // a prefix only when a name follows the blank, so export =2 sets a variable called export, and
  // as the later line it wins over export=1. The byte order mark stands in a literal of its own
  // because its last hex escape would otherwise take in the A after it.
  const Case cases[] = {
      {"empty file", "", {}},
      {"blank and comment lines", "\n   \n\t\n# A=s3cret\n  # B=s3cret\n", {}},
      {"plain pair", "A=s3cret-1", {{"A", "s3cret-1"}}},
      {"line ends", "A=1\nB=2\n", {{"A", "1"}, {"B", "2"}}},
      {"CRLF", "A=s3cret-1\r\nB=2\r\n", {{"A", "s3cret-1"}, {"B", "2"}}},
      {"only one CR dropped", "A=x\r\r\n", {{"A", "x\r"}}},
      {"byte order mark at the start",
       "\xEF\xBB\xBF"
       "A=1\n",
       {{"A", "1"}}},
      {"byte order mark elsewhere is text", "A=\xEF\xBB\xBF\n", {{"A", "\xEF\xBB\xBF"}}},
      {"export prefix", "export A=1\nexport\t\tB=2", {{"A", "1"}, {"B", "2"}}},
      {"a variable named export", "export=1\nexport =2", {{"export", "2"}}},
      {"blanks around the name", "  A  =1", {{"A", "1"}}},
      {"value kept as written", "A= x y ", {{"A", " x y "}}},
      {"empty value", "A=", {{"A", ""}}},
      {"only the first = splits", "A=b=c", {{"A", "b=c"}}},
      {"double quotes removed", "A=\"x y\"", {{"A", "x y"}}},
      {"single quotes removed", "A='x y'", {{"A", "x y"}}},
      {"one pair only", "A=\"\"x\"\"", {{"A", "\"x\""}}},
      {"quotes that do not match stay",
       "A=\"x'\nB=\"x\nC=x\"",
       {{"A", "\"x'"}, {"B", "\"x"}, {"C", "x\""}}},
      {"a lone quote stays", "A=\"", {{"A", "\""}}},
      {"empty quotes", "A=''", {{"A", ""}}},
      {"nothing expanded",
       "A=$HOME ${PATH} $(id) `id` \\n ~",
       {{"A", "$HOME ${PATH} $(id) `id` \\n ~"}}},
      {"a # inside a value is text", "A=x # not a comment", {{"A", "x # not a comment"}}},
      {"names of every kind",
       "_=1\nlower=2\nPATH=3\nLD_PRELOAD=4\nline=5",
       {{"_", "1"}, {"lower", "2"}, {"PATH", "3"}, {"LD_PRELOAD", "4"}, {"line", "5"}}},
      {"the last of a name wins", "A=1\nA=2", {{"A", "2"}}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_env_file(c.text, "f.env");
    ASSERT_TRUE(parsed.ok()) << c.name << ": " << parsed.error().full_text();
    EXPECT_EQ(*parsed, c.expected) << c.name;
  }
}

TEST(ParseEnvFile, BadLinesNameTheFileAndLineButNeverTheValue) {
  const std::string not_usable =
      "the name is not usable (letters, digits and _, not starting with a digit)";
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"TOKEN s3cret", "/x/setup.env line 1: not a NAME=VALUE line"},
      {"# ok\n\nexport TOKEN", "/x/setup.env line 3: not a NAME=VALUE line"},
      {"A=1\n1TOKEN=s3cret", "/x/setup.env line 2: " + not_usable},
      {"=s3cret", "/x/setup.env line 1: " + not_usable},
      {"A B=s3cret", "/x/setup.env line 1: " + not_usable},
      {"A-B=s3cret", "/x/setup.env line 1: " + not_usable},
      {"A.B=s3cret", "/x/setup.env line 1: " + not_usable},
      {"\xEF\xBB\xBF"
       "A=1\r\nB=s3cret\xFF\r\n",
       "/x/setup.env line 2: not valid UTF-8 text"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_env_file(c.text, "/x/setup.env");
    ASSERT_FALSE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed.error().full_text(), c.expected) << c.text;
    // Catches a leak even if the expected text were changed to contain the value.
    EXPECT_EQ(parsed.error().full_text().find(kMark), std::string::npos);
  }
}

TEST(ReadEnvFile, NeedsARegularFileAndWarnsWhenOthersMayReadIt) {
  ScopedTempDir dir;
  const auto path = dir.write("setup.env", "A=s3cret\n");
  ::chmod(path.c_str(), 0600);
  auto quiet = read_env_file(path);
  ASSERT_TRUE(quiet.ok()) << quiet.error().full_text();
  EXPECT_EQ(quiet->values, (Values{{"A", "s3cret"}}));
  EXPECT_TRUE(quiet->warnings.empty());

  // Group alone, others alone, and both: each mode gives one warning, so 0644 does not warn twice.
  for (const mode_t mode : {0640, 0604, 0644}) {
    ::chmod(path.c_str(), mode);
    auto warned = read_env_file(path);
    ASSERT_TRUE(warned.ok());
    ASSERT_EQ(warned->warnings.size(), 1u) << mode;
    EXPECT_EQ(warned->warnings[0], "warning: env file '" + path.string() +
                                       "' is readable by group or others; chmod 600 it");
  }

  // A path that exists but is a directory gets its own message; a missing one carries the reason
  // from the system.
  auto directory = read_env_file(dir.path());
  ASSERT_FALSE(directory.ok());
  EXPECT_EQ(directory.error().full_text(),
            "env file " + dir.path().string() + " is not a regular file");
  auto absent = read_env_file(dir.path() / "absent.env");
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.error().full_text(), "failed to read env file " +
                                            (dir.path() / "absent.env").string() +
                                            ": No such file or directory (os error 2)");
}

TEST(OverlayEnv, FileValuesWinAndOtherNamesFallThrough) {
  const MapEnv process({{"A", "process"}, {"B", "process"}});
  const OverlayEnv env({{"A", "file"}, {"C", ""}}, process);
  EXPECT_EQ(env.get("A"), "file");
  EXPECT_EQ(env.get("B"), "process");
  // An empty value in the file counts as set and is returned as it is; a name in neither place,
  // such as D, gives no value.
  EXPECT_EQ(env.get("C"), "");
  EXPECT_EQ(env.get("D"), std::nullopt);
}

}  // namespace
}  // namespace zefra
