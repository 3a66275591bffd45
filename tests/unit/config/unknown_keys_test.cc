// Keys that no record defines are ignored, each with one warning naming its position (in
// JSON that of the closing quote, as for a duplicate field) and,
// when one is close, the key that was probably meant.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/setup_file.h"

namespace zefra {
namespace {

// One input with the full list of warnings it must produce, in order. `json` picks the parser,
// since the two formats give different positions for the same key: YAML names where the key
// starts, JSON the closing quote.
struct Case {
  std::string name;
  bool json;
  std::string text;
  std::vector<std::string> warnings;
};

// Builds the expected warning by hand, so any change to the loader's wording fails these cases.
// Leaving `meant` empty drops the hint as a whole, which is how a row states that no known key was
// close enough.
std::string unknown(const std::string& key, const std::string& where,
                    const std::string& meant = "") {
  return "warning: unknown key `" + key + "` at " + where + " is ignored" +
         (meant.empty() ? "" : "; did you mean `" + meant + "`?");
}

TEST(UnknownKeys, WarnedOncePerKeyWithTheClosestKnownKey) {
  // Columns count from 1. In `- {id: a, kind: email, enable: ...` the key `enable` starts at
  // column 24, while in `{"device_nmae"` the closing quote is character 14. An empty list is a
  // claim too: free-form settings and secrets, a key that is not text, and `_comment` must stay
  // silent.
  const Case cases[] = {
      {"yaml top level",
       false,
       "device_nmae: kitchen\ntimzone: UTC\n",
       {unknown("device_nmae", "line 1 column 1", "device_name"),
        unknown("timzone", "line 2 column 1", "timezone")}},
      {"yaml hyphen for underscore",
       false,
       "device-name: a\nwait-timeout-seconds: 5\n",
       {unknown("device-name", "line 1 column 1", "device_name"),
        unknown("wait-timeout-seconds", "line 2 column 1", "wait_timeout_seconds")}},
      {"yaml nothing close", false, "extra: {deep: [1]}\n", {unknown("extra", "line 1 column 1")}},
      {"yaml known keys of the record at hand only",
       false,
       "gateways:\n- {id: a, kind: email, enable: false, kind_of: x}\n",
       {unknown("enable", "line 2 column 24", "enabled"), unknown("kind_of", "line 2 column 39")}},
      {"yaml camel-case cloud keys",
       false,
       "cloud: {apiBaseUrl: x, access_kye: y}\n",
       {unknown("apiBaseUrl", "line 1 column 9"),
        unknown("access_kye", "line 1 column 24", "access_key")}},
      {"yaml a repeated unknown key warns once",
       false,
       "x: 1\nx: 2\n",
       {unknown("x", "line 1 column 1")}},
      {"yaml settings and secrets are free-form",
       false,
       "llm_provider:\n  kind: ollama\n  settings: {modle: a, kind: b}\n  secrets: {api_kye: c}\n",
       {}},
      {"yaml a key that is no text names nothing", false, "[a]: 1\n", {}},
      {"yaml control characters are escaped",
       false,
       "\"dev\\e[2J\": 1\n",
       {unknown("dev\\x1b[2J", "line 1 column 1")}},
      {"json top level",
       true,
       R"({"device_nmae": "kitchen", "llm_provider": {"kind": "x", "knd": "y"}})",
       {unknown("device_nmae", "line 1 column 14", "device_name"),
        unknown("knd", "line 1 column 62", "kind")}},
      {"json nested records",
       true,
       "{\"llm_provider\": {\"kind\": \"x\", \"setings\": {}},\n"
       " \"gateways\": [{\"id\": \"a\", \"kind\": \"email\", \"secret\": {}}]}",
       {unknown("setings", "line 1 column 40", "settings"),
        unknown("secret", "line 2 column 51", "secrets")}},
      {"json settings and secrets are free-form",
       true,
       R"({"gateways": [{"id": "a", "kind": "email", "settings": {"imap_prot": "1"}}]})",
       {}},
      {"no unknown keys", true, R"({"device_name": "a"})", {}},
      {"notes are no misspelling",
       true,
       R"({"_comment": "Needs: KEY", "gateways": [{"_comment": "x", "id": "a", "kind": "email"}],
           "_comments": "y"})",
       {unknown("_comments", "line 2 column 22")}},
  };
  for (const auto& c : cases) {
    // Unknown keys must not make the parse fail. If one did, the ASSERT below would end the whole
    // test there, because `file->warnings` cannot be read from a failed result.
    auto file = c.json ? parse_setup_json(c.text) : parse_setup_yaml(c.text);
    ASSERT_TRUE(file.ok()) << c.name << ": " << file.error().full_text();
    // Comparing whole vectors catches an extra, a missing or a reordered warning as well as a
    // wrong text.
    EXPECT_EQ(file->warnings, c.warnings) << c.name;
  }
}

// Past 20 unknown keys in the whole file, one line counts the rest; a repeated key counts once.
TEST(UnknownKeys, TwentyAreNamedAndTheRestCounted) {
  struct Capped {
    std::size_t keys;
    std::string more;  // the last line, empty when every key is named
  };
  // 20 is the last count with no summary line and 21 the first with one. The wording stays plural
  // even for one key.
  const Capped cases[] = {
      {20, ""},
      {21, "warning: \xE2\x80\xA6 and 1 more unknown keys are ignored"},
      {25, "warning: \xE2\x80\xA6 and 5 more unknown keys are ignored"},
  };
  for (const auto& c : cases) {
    // Both parsers must apply the same cap, so each count is run through each format.
    for (const bool json : {false, true}) {
      SCOPED_TRACE(std::to_string(c.keys) + (json ? " json" : " yaml"));
      // Half the keys at the top, the rest in a gateway, each written twice in its mapping.
      std::string top, gateway;
      // With 21 keys, 21 / 2 = 10, so extra0 to extra9 go to the top level and extra10 to extra20
      // into the gateway. A cap kept per mapping instead of per file would never reach 20 here and
      // would fail.
      for (std::size_t i = 0; i < c.keys; ++i) {
        const std::string key = "extra" + std::to_string(i);
        std::string& to = i < c.keys / 2 ? top : gateway;
        const std::string indent = &to == &gateway ? "  " : "";
        // Writing each key twice shows that repeats do not use up the cap: 20 keys appear 40 times
        // and still give no summary line.
        for (int twice = 0; twice < 2; ++twice) {
          // The trailing comma in JSON is valid only because a known field follows each run of
          // keys, `gateways` at the top and `id` in the gateway.
          to += json ? "\"" + key + "\": 1, " : indent + key + ": 1\n";
        }
      }
      // In YAML the gateway's extra keys come last, and their two-space indent lines them up with
      // `id` after the dash, so they belong to that list item.
      const std::string text =
          json ? "{" + top + "\"gateways\": [{" + gateway + "\"id\": \"a\", \"kind\": \"email\"}]}"
               : top + "gateways:\n- id: a\n  kind: email\n" + gateway;
      auto file = json ? parse_setup_json(text) : parse_setup_yaml(text);
      ASSERT_TRUE(file.ok()) << file.error().full_text();
      const std::size_t named = std::min<std::size_t>(c.keys, 20);
      // For 25 keys this expects 20 + 1 = 21 lines. It must be an ASSERT, since the loop below
      // indexes `warnings[k]` up to `named`.
      ASSERT_EQ(file->warnings.size(), named + (c.more.empty() ? 0 : 1)) << text;
      for (std::size_t k = 0; k < named; ++k) {
        // `rfind(prefix, 0) == 0` tests for a prefix and leaves the position out, as it differs by
        // format. The closing backtick in the prefix keeps extra1 from matching extra10, and using
        // `k` as the index pins file order.
        EXPECT_EQ(file->warnings[k].rfind("warning: unknown key `extra" + std::to_string(k) + "` at ", 0),
                  0u)
            << file->warnings[k];
      }
      if (!c.more.empty()) {
        EXPECT_EQ(file->warnings.back(), c.more);
      }
    }
  }
}

}  // namespace
}  // namespace zefra
