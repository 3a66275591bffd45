/*
 * Checks how ${NAME} references in setup text are replaced from an environment and how failures
 * are worded. Tables of inputs run through expand_env_in_str and expand_secret, and outcome()
 * folds success and failure into one string to compare. Maps go through expand_env_in_map and
 * expand_secret_map, where the order of keys decides which failure is reported. The last two tests
 * cover the rule that spots a raw secret and the warning line built from a path and a field name.
 */
#include "expand/expand.h"

#include <gtest/gtest.h>

#include <string>

#include "support/text.h"
#include "util/env.h"

namespace zefra {
namespace {

// The display text of the outcome, or the expanded text prefixed with "ok:".
std::string outcome(const Result<std::string>& r) {
  // The prefixes keep the two sides apart: an input that expanded to the wording of an error would
  // still differ from the error itself.
  if (!r) return "err:" + r.error().full_text();
  return "ok:" + *r;
}

TEST(ExpandStr, ReferencesLiteralsAndErrors) {
  // The odd entries back rules in the table: 1X shows that a name may start with a digit, NESTED
  // that an expanded value is not scanned again, EMPTY that a set but empty variable is not a
  // missing one, and BAD_UTF8 that a value which is not valid UTF-8 is reported as not set.
  const MapEnv env({{"HOME", "/root"},
                    {"A", "a"},
                    {"B", "b"},
                    {"X", "x"},
                    {"EMPTY", ""},
                    {"1X", "digit-first"},
                    {"lower_case", "lc"},
                    {"NESTED", "${OTHER}"},
                    {"BAD_UTF8", "\xFF\xFE"}});
  struct Case {
    std::string input;
    std::string expected;
  };
  // Only "${" together opens a reference, so in "$${X}" the first '$' is copied and "${X}" becomes
  // "x". The fragment in a syntax error starts at that "${" and runs to the first '}', or to the
  // end of the input when there is none: "${A${B}}" is reported as "${A${B}", without the last
  // brace, and "pre ${TOKEN" as "${TOKEN".
  const Case cases[] = {
      {"", "ok:"},
      {"plain text", "ok:plain text"},
      {"${HOME}/x", "ok:/root/x"},
      {"${A}${B}", "ok:ab"},
      {"a$b", "ok:a$b"},
      {"trailing$", "ok:trailing$"},
      {"$ {A}", "ok:$ {A}"},
      {"$$", "ok:$$"},
      {"$${X}", "ok:$x"},
      {"{A}$", "ok:{A}$"},
      {"}${A}{", "ok:}a{"},
      {"${1X}", "ok:digit-first"},
      {"${lower_case}", "ok:lc"},
      {"[${EMPTY}]", "ok:[]"},
      {"${NESTED}", "ok:${OTHER}"},
      {"caf\xC3\xA9-${A}-\xE2\x9C\xBB", "ok:caf\xC3\xA9-a-\xE2\x9C\xBB"},
      {"raw \xFF bytes ${A}", "ok:raw \xFF bytes a"},
      {"${}", "err:invalid environment expansion syntax near: ${}"},
      {"x${A-B}y", "err:invalid environment expansion syntax near: ${A-B}"},
      {"pre ${TOKEN", "err:invalid environment expansion syntax near: ${TOKEN"},
      {"${A} then ${B", "err:invalid environment expansion syntax near: ${B"},
      {"${", "err:invalid environment expansion syntax near: ${"},
      {"${CAF\xC3\x89}", "err:invalid environment expansion syntax near: ${CAF\xC3\x89}"},
      {"${A${B}}", "err:invalid environment expansion syntax near: ${A${B}"},
      {"${ A}", "err:invalid environment expansion syntax near: ${ A}"},
      // The fragment is file text: control characters in it are shown escaped.
      {"${A\x1b]0;x\x07}", "err:invalid environment expansion syntax near: ${A\\x1b]0;x\\x07}"},
      {"pre ${A\r\nB", "err:invalid environment expansion syntax near: ${A\\r\\nB"},
      {"${UNSET}", "err:environment variable 'UNSET' is not set (referenced as ${UNSET})"},
      {"${home}", "err:environment variable 'home' is not set (referenced as ${home})"},
      {"${BAD_UTF8}", "err:environment variable 'BAD_UTF8' is not set (referenced as ${BAD_UTF8})"},
      // The first failure wins, left to right.
      {"${UNSET} ${}", "err:environment variable 'UNSET' is not set (referenced as ${UNSET})"},
      {"${} ${UNSET}", "err:invalid environment expansion syntax near: ${}"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome(expand_env_in_str(c.input, env)), c.expected) << c.input;
}

TEST(ExpandStr, ErrorIsTheDisplayTextAlone) {
  const MapEnv env;
  auto missing = expand_env_in_str("${BOT_TOKEN}", env);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(),
            "environment variable 'BOT_TOKEN' is not set (referenced as ${BOT_TOKEN})");
  EXPECT_EQ(missing.error().cause(), nullptr);

  auto syntax = expand_env_in_str("${A-B}", env);
  ASSERT_FALSE(syntax.ok());
  EXPECT_EQ(syntax.error().message(), "invalid environment expansion syntax near: ${A-B}");
  EXPECT_EQ(syntax.error().cause(), nullptr);

  // text() gives back what was passed in, here the bare name, while display() wraps it in the full
  // sentence.
  const ExpandError var = ExpandError::missing_var("X");
  EXPECT_EQ(var.kind(), ExpandError::Kind::MissingVar);
  EXPECT_EQ(var.text(), "X");
  const ExpandError fragment = ExpandError::invalid_syntax("${");
  EXPECT_EQ(fragment.kind(), ExpandError::Kind::InvalidSyntax);
  EXPECT_EQ(fragment.display(), "invalid environment expansion syntax near: ${");
}

TEST(ExpandMap, ExpandsValuesOnlyAndFailsOnSmallestKeyFirst) {
  MapEnv env(StringMap{{"T", "tok"}});
  // KEY is not in the environment, so an attempt to expand the first key would turn this call into
  // an error instead of leaving the key as it stands.
  const StringMap ok_in = {{"${KEY}", "v"}, {"b", "${T}"}, {"c", "lit"}};
  auto ok = expand_env_in_map(ok_in, env);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, (StringMap{{"${KEY}", "v"}, {"b", "tok"}, {"c", "lit"}}));

  // Inserted b first, a second: the error is still the one under a.
  StringMap bad;
  // Both values fail, so the message alone tells which one is reported: key order decides, not
  // insertion order.
  bad.emplace("b", "${UNSET_B}");
  bad.emplace("a", "${UNSET_A}");
  auto err = expand_env_in_map(bad, env);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().message(),
            "environment variable 'UNSET_A' is not set (referenced as ${UNSET_A})");

  auto empty = expand_env_in_map({}, env);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

// A value that may be a secret: each syntax fault is named with where it is, and no part of
// the value reaches the message. Everything else behaves as for any value.
TEST(ExpandSecret, FaultsNameTheFieldNeverTheValue) {
  const MapEnv env(StringMap{{"KEY", "sk-from-env"}});
  struct Case {
    std::string value;
    std::string expected;
  };
  const std::string in = "err:invalid environment reference in llm_provider.secrets.api_key: ";
  // The values with a syntax fault carry the word SECRET, before the reference or inside it, so
  // that the search below can detect a leak of a piece that contains it.
  const Case cases[] = {
      {"${sk-proj-SECRETVALUE123", in + "'${' without a closing '}'"},
      {"SECRET${", in + "'${' without a closing '}'"},
      {"SECRET${}", in + "'${}' without a variable name"},
      {"${SECRET-VALUE}", in + "'${...}' with a character other than A-Z, a-z, 0-9 or '_' in the name"},
      {"${ SECRET}", in + "'${...}' with a character other than A-Z, a-z, 0-9 or '_' in the name"},
      {"${KEY}${SECRET\x1b", in + "'${' without a closing '}'"},
      // Not a syntax fault: the name is what the file gives as a variable's name.
      {"${UNSET}", "err:environment variable 'UNSET' is not set (referenced as ${UNSET})"},
      {"${KEY}", "ok:sk-from-env"},
      {"SECRET-literal", "ok:SECRET-literal"},
  };
  for (const auto& c : cases) {
    const auto r = expand_secret(c.value, "llm_provider.secrets.api_key", env);
    EXPECT_EQ(outcome(r), c.expected) << c.value;
    if (!r) {
      EXPECT_EQ(r.error().full_text().find("SECRET"), std::string::npos) << c.value;
    }
  }
  // A map names each value by its key; the field comes from the file and is shown escaped.
  const auto r = expand_secret_map({{"a", "${A}"}, {"bot\rtoken", "${SECRET"}},
                                   "gateways[tg\x1b].secrets", MapEnv(StringMap{{"A", "x"}}));
  // Entry a expands to x, so the failure is the second entry's. The reported field is the given
  // prefix, a dot and the key, with ESC shown as \x1b and the carriage return as \r.
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().full_text(),
            "invalid environment reference in gateways[tg\\x1b].secrets.bot\\rtoken: '${' "
            "without a closing '}'");
}

TEST(RawSecret, ByteLengthAndReferenceRule) {
  struct Case {
    std::string value;
    bool raw;
  };
  // The length rule counts bytes and starts at 16: 16 letters pass, 15 do not. A "${" rules a
  // value out whatever its length, as with the broken one of 20 + 2 + 18 = 40 bytes.
  const Case cases[] = {
      {std::string(16, 'a'), true},
      {std::string(15, 'a'), false},
      {"ab", false},
      {"", false},
      {std::string(40, 'k'), true},
      // A broken reference.
      {testing::cat({std::string(20, 'k'), "${", std::string(18, 'k')}), false},
      {"${OPENAI_API_KEY}", false},
      {"prefix-${KEY}-suffix-long", false},
      {testing::cat({"$", std::string(20, 'x'), "{"}), true},  // "$" and "{" apart are no reference
      {testing::cat({std::string(15, ' '), " "}), true},       // no trimming
  };
  for (const auto& c : cases) EXPECT_EQ(looks_like_raw_secret(c.value), c.raw) << c.value;

  // Each of these characters takes two bytes in UTF-8, so counting characters and counting bytes
  // disagree for eight of them: 8 is under the limit of 16, 2 * 8 = 16 reaches it.
  std::string eight_two_byte, six_two_byte;
  for (int i = 0; i < 8; ++i) eight_two_byte += "\xC3\xA9";
  for (int i = 0; i < 6; ++i) six_two_byte += "\xC3\xA9";
  EXPECT_TRUE(looks_like_raw_secret(eight_two_byte));  // 8 characters, 16 bytes
  EXPECT_FALSE(looks_like_raw_secret(six_two_byte));   // 12 bytes
}

TEST(WorldReadableWarning, LineText) {
  const WorldReadableSecretWarning w{"/etc/zefra/setup.yaml", "gateways[tg1].secrets.bot_token"};
  EXPECT_EQ(w.line(),
            "warning: config file '/etc/zefra/setup.yaml' may be group/world-readable and field "
            "'gateways[tg1].secrets.bot_token' looks like a raw secret; prefer ${ENV} expansion "
            "and chmod 600");
  // Both the path and the gateway id inside the field name come from outside the program.
  const WorldReadableSecretWarning odd{"/tmp/a\rb.yaml", "gateways[t\x1b[2J].secrets.bot_token"};
  // The carriage return and the ESC must come out as visible \r and \x1b. Written raw, they would
  // let a file name or an id move the cursor or clear the screen of the terminal that shows the
  // warning.
  EXPECT_EQ(odd.line(),
            "warning: config file '/tmp/a\\rb.yaml' may be group/world-readable and field "
            "'gateways[t\\x1b[2J].secrets.bot_token' looks like a raw secret; prefer ${ENV} "
            "expansion and chmod 600");
}

}  // namespace
}  // namespace zefra
