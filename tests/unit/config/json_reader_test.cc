/*
 * Feeds JSON texts to parse_setup_json and compares the result, rendered by outcome as one line,
 * with an expected line that starts with "ok:" or "error:". The tests are tables handed to run, so
 * a new case needs just a name, an input and the exact text. Because messages are compared whole,
 * they also pin the line and column of each error. Nothing here reads a file or expands an
 * environment reference.
 */
#include <gtest/gtest.h>

#include <string>

#include "config/setup_file.h"
#include "render.h"
#include "support/text.h"

namespace zefra {
namespace {

using testing::outcome;

struct Case {
  std::string name;
  std::string json;
  std::string expected;
};

// Uses EXPECT, so one failing case does not hide the ones after it; the name and the input are
// printed with the mismatch.
void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(parse_setup_json(c.json)), c.expected) << c.name << "\n" << c.json;
  }
}

// The rendering of a setup with nothing set. A dash stands for an absent value, while the gateway
// list is empty rather than absent.
constexpr const char* kEmpty = "ok: name=- tz=- llm=- gw=[] cloud=- retry=- wait=-";

// Values come through as written: the spaces and capitals in the provider kind stay, and ${...}
// references are not replaced at this stage. A gateway without "enabled" is rendered as on. Inside
// settings and secrets a repeated key is allowed and the later value wins, unlike the named fields
// covered in FieldRulesAndSyntax.
TEST(JsonReader, ReadsEveryField) {
  // In the unknown keys case the camel-case cloud keys are ignored like other unknown names. The
  // cloud object itself is present, so it renders as "-,-" instead of the single dash of an absent
  // one. The largest accepted wait is 18446744073709551615, which is 2^64 - 1.
  run({
      {"full file",
       R"({"device_name": "kitchen-pi", "timezone": "Europe/Berlin",
           "llm_provider": {"kind": " OpenAI ", "settings": {"model": "gpt-4o"},
                            "secrets": {"api_key": "${OPENAI_API_KEY}"}},
           "gateways": [
             {"id": "tg1", "kind": "telegram", "settings": {"chat_id": "-100123"},
              "secrets": {"bot_token": "${BOT}"}},
             {"id": "mail", "kind": "email", "enabled": false}],
           "cloud": {"api_base_url": "https://cloud.example", "access_key": "${KEY}"},
           "retry_from_step": "llm", "wait_timeout_seconds": 600})",
       "ok: name='kitchen-pi' tz='Europe/Berlin' llm=' OpenAI "
       "'{model=gpt-4o}{api_key=${OPENAI_API_KEY}} "
       "gw=[tg1/telegram/on{chat_id=-100123}{bot_token=${BOT}};mail/email/off{}{}] "
       "cloud='https://cloud.example','${KEY}' retry='llm' wait=600"},
      {"empty object", "{}", kEmpty},
      {"byte order mark", "\xEF\xBB\xBF{}", kEmpty},
      {"surrounding white space", " \n\t{}\r\n ", kEmpty},
      {"escapes and non-ASCII", R"({"device_name": "K\u00fcche \"1\"\n", "timezone": "✻"})",
       "ok: name='Küche \"1\"\n' tz='✻' llm=- gw=[] cloud=- retry=- wait=-"},
      {"later duplicate wins inside settings",
       R"({"llm_provider": {"kind": "x", "settings": {"m": "a", "m": "b"}, "secrets": {"k": "1", "k": "2"}}})",
       "ok: name=- tz=- llm='x'{m=b}{k=2} gw=[] cloud=- retry=- wait=-"},
      {"unknown keys with any value at every level",
       R"({"extra": [1, {"a": null}], "llm_provider": {"kind": "ollama", "x": 1.5},
           "gateways": [{"id": "a", "kind": "webhook", "y": [true]}],
           "cloud": {"apiBaseUrl": "https://x", "accessKey": "k"}})",
       "ok: name=- tz=- llm='ollama'{}{} gw=[a/webhook/on{}{}] cloud=-,- retry=- wait=-"},
      {"u64 max", R"({"wait_timeout_seconds": 18446744073709551615})",
       "ok: name=- tz=- llm=- gw=[] cloud=- retry=- wait=18446744073709551615"},
  });
}

// For an optional key null means the same as leaving the key out. Lists, flags, maps, required
// texts and the values inside settings do not accept it, even where the key itself may be omitted,
// as with "enabled" or "settings".
TEST(JsonReader, NullOnlyForOptionalKeys) {
  // Columns count from 1, and for a scalar they name its last character. In the gateways case the
  // opening brace is column 1, the key fills 2 to 11, and null fills 14 to 17, hence column 17.
  run({
      {"optional keys", R"({"device_name": null, "timezone": null, "llm_provider": null,
          "cloud": null, "retry_from_step": null, "wait_timeout_seconds": null})",
       kEmpty},
      {"cloud keys", R"({"cloud": {"api_base_url": null, "access_key": null}})",
       "ok: name=- tz=- llm=- gw=[] cloud=-,- retry=- wait=-"},
      {"gateways", R"({"gateways": null})",
       "error: invalid type for `gateways`: expected an array, found null at line 1 column 17"},
      {"enabled", R"({"gateways": [{"id": "a", "kind": "email", "enabled": null}]})",
       "error: invalid type for `enabled`: expected true or false, found null at line 1 column 58"},
      {"settings", R"({"llm_provider": {"kind": "x", "settings": null}})",
       "error: invalid type for `settings`: expected an object of strings, found null at line 1 "
       "column 47"},
      {"secrets", R"({"gateways": [{"id": "a", "kind": "email", "secrets": null}]})",
       "error: invalid type for `secrets`: expected an object of strings, found null at line 1 "
       "column 58"},
      {"id", R"({"gateways": [{"id": null, "kind": "email"}]})",
       "error: invalid type for `id`: expected a string, found null at line 1 column 25"},
      {"kind", R"({"llm_provider": {"kind": null}})",
       "error: invalid type for `kind`: expected a string, found null at line 1 column 30"},
      {"a settings value", R"({"llm_provider": {"kind": "x", "settings": {"model": null}}})",
       "error: invalid type for `model`: expected a string, found null at line 1 column 57"},
  });
}

// No value is converted to the expected type: a port or chat id must be quoted, and "false" in
// quotes is not a boolean. For an object or array of the wrong type the column is that of its
// opening bracket, since the error is raised before the content is read; for a string it is the
// closing quote.
TEST(JsonReader, StrictTypes) {
  const std::string bad_wait =
      "error: invalid type for `wait_timeout_seconds`: expected a "
      "non-negative integer that fits 64 bits, found ";
  // The wait must be written as a plain integer, so 1.0 and 1e3 fail although their values are
  // whole. 18446744073709551616 is one more than the largest 64-bit value and is refused instead
  // of wrapping to 0.
  run({
      {"a port as a number",
       R"({"gateways": [{"id": "m", "kind": "email", "settings": {"imap_port": 993}}]})",
       "error: invalid type for `imap_port`: expected a string, found a number at line 1 column "
       "72"},
      {"a chat id as a negative number",
       R"({"gateways": [{"id": "t", "kind": "telegram", "settings": {"chat_id": -100}}]})",
       "error: invalid type for `chat_id`: expected a string, found a number at line 1 column 74"},
      {"device name as a boolean", R"({"device_name": true})",
       "error: invalid type for `device_name`: expected a string, found a boolean at line 1 column "
       "20"},
      {"enabled as a string", R"({"gateways": [{"id": "a", "kind": "email", "enabled": "false"}]})",
       "error: invalid type for `enabled`: expected true or false, found a string at line 1 column "
       "61"},
      {"wait as a string", R"({"wait_timeout_seconds": "30"})",
       bad_wait + "a string at line 1 column 29"},
      {"wait negative", R"({"wait_timeout_seconds": -1})",
       bad_wait + "a number at line 1 column 27"},
      {"wait with a fraction", R"({"wait_timeout_seconds": 1.0})",
       bad_wait + "a number at line 1 column 28"},
      {"wait with an exponent", R"({"wait_timeout_seconds": 1e3})",
       bad_wait + "a number at line 1 column 28"},
      {"wait beyond 64 bits", R"({"wait_timeout_seconds": 18446744073709551616})",
       bad_wait + "a number at line 1 column 45"},
      {"gateways as an object", R"({"gateways": {}})",
       "error: invalid type for `gateways`: expected an array, found an object at line 1 column "
       "14"},
      {"a gateway as a string", R"({"gateways": ["tg1"]})",
       "error: invalid type for `gateways`: expected an object for each entry, found a string at "
       "line 1 column 19"},
      {"cloud as an array", R"({"cloud": []})",
       "error: invalid type for `cloud`: expected an object, found an array at line 1 column 11"},
      {"top-level array", "[]",
       "error: invalid type: expected an object at the top level, found an array at line 1 column "
       "1"},
      {"top-level null", "null",
       "error: invalid type: expected an object at the top level, found null at line 1 column 4"},
  });
}

// A duplicate is reported at the closing quote of the second key, and a missing field at the
// opening brace of the object that lacks it. Repeating a known key is an error even when both
// values are equal or both are null, so what counts is that the key was seen, not what it held.
TEST(JsonReader, FieldRulesAndSyntax) {
  run({
      {"duplicate top-level field", "{\"device_name\": \"a\",\n \"device_name\": \"b\"}",
       "error: duplicate field `device_name` at line 2 column 14"},
      {"duplicate gateway field",
       R"({"gateways": [{"id": "a", "kind": "email", "kind": "email"}]})",
       "error: duplicate field `kind` at line 1 column 49"},
      {"duplicate cloud field", R"({"cloud": {"access_key": null, "access_key": null}})",
       "error: duplicate field `access_key` at line 1 column 43"},
      {"duplicate unknown keys are fine", R"({"x": 1, "x": 2})", kEmpty},
      {"missing gateway kind", "{\"gateways\": [\n  {\"id\": \"a\"}]}",
       "error: missing field `kind` at line 2 column 3"},
      {"missing gateway id", R"({"gateways": [{"kind": "email"}]})",
       "error: missing field `id` at line 1 column 15"},
      {"missing llm kind", R"({"llm_provider": {}})",
       "error: missing field `kind` at line 1 column 18"},
      {"gateway kind with a capital", R"({"gateways": [{"id": "a", "kind": "Telegram"}]})",
       "error: unknown gateway kind `Telegram`, expected one of telegram, discord, email, "
       "webhook at line 1 column 44"},
      // Texts from the file reach the message with their control characters made visible.
      {"gateway kind with ESC and CR",
       R"({"gateways": [{"id": "a", "kind": "tele\u001b]0;x\u0007gram\r"}]})",
       "error: unknown gateway kind `tele\\x1b]0;x\\x07gram\\r`, expected one of telegram, "
       "discord, email, webhook at line 1 column 62"},
      {"settings key with ESC",
       R"({"llm_provider": {"kind": "ollama", "settings": {"a\u001b[2Jb": 1}}})",
       "error: invalid type for `a\\x1b[2Jb`: expected a string, found a number at line 1 "
       "column 65"},
      // Syntax errors say where they are the way every other reader message does.
      {"empty text", "",
       "error: syntax error while parsing value - unexpected end of input; expected '[', '{', or "
       "a literal at line 1 column 1"},
      {"white space only", "  \n",
       "error: syntax error while parsing value - unexpected end of input; expected '[', '{', or "
       "a literal at line 2 column 1"},
      {"a second value", "{} {}",
       "error: syntax error while parsing value - unexpected '{'; expected end of input at line 1 "
       "column 4"},
      {"trailing garbage", "{}x",
       "error: syntax error while parsing value - invalid literal; expected end of input at line "
       "1 column 3"},
      {"trailing comma", R"({"device_name": "a",})",
       "error: syntax error while parsing object key - unexpected '}'; expected string literal "
       "at line 1 column 21"},
      {"comments are not JSON", "// hi\n{}",
       "error: syntax error while parsing value - invalid literal at line 1 column 1"},
      {"error on a later line", "{\n  \"device_name\": tru\n}",
       "error: syntax error while parsing value - invalid literal at line 2 column 21"},
      // A number too large even for floating point is named, not quoted in full.
      {"overflowing number", testing::cat({"{\"x\": 1", std::string(400, '0'), "}"}),
       testing::cat({"error: number overflow parsing '1", std::string(39, '0'),
                     "\xE2\x80\xA6' at line 1 column 407"})},
  });
}

TEST(JsonReader, HostileInput) {
  // The brackets are never closed, yet the error is about depth, so the reader stops on the way
  // down. The first bracket is at column 11 and the 64th at 74; with the outer object that one is
  // level 65, the first beyond the limit.
  const std::string deep = "{\"extra\": " + std::string(100000, '[');
  // 60 arrays plus the outer object make 61 levels, within the limit of 64.
  const std::string within = "{\"extra\": " + std::string(60, '[') + std::string(60, ']') + "}";
  const std::string huge(1 << 20, 'x');
  std::string many_ones;
  // 262144 repeats go far past the limit on values. The ones stand at columns 12, 15, 18 and so
  // on, so column 75003 is the 24998th. The limit is thus hit before 25000 elements, because what
  // encloses them counts as well.
  for (int i = 0; i < 1 << 18; ++i) many_ones += "1, ";
  // The value limit applies under an ignored key too. The string of 1 MiB is accepted here, since
  // the size limit belongs to load_setup_file. Texts with a NUL are built with an explicit length,
  // 21 and 5, because the constructor without one would stop at the NUL.
  run({
      {"deep nesting", deep, "error: nesting deeper than 64 levels at line 1 column 74"},
      {"nesting within the bound", within, kEmpty},
      {"long array under an unknown key", "{\"extra\": [" + many_ones + "1]}", "error: more than 25000 values at line 1 column 75003"},
      {"huge string", "{\"device_name\": \"" + huge + "\"}",
       "ok: name='" + huge + "' tz=- llm=- gw=[] cloud=- retry=- wait=-"},
      {"NUL byte in a string", std::string("{\"device_name\": \"a\0\"}", 21),
       "error: invalid NUL byte at line 1 column 19"},
      {"NUL byte after the value", std::string("{}\0{}", 5),
       "error: invalid NUL byte at line 1 column 3"},
  });
  // A syntax error inside a secret must not echo the bytes read so far.
  auto r = parse_setup_json(
      "{\"llm_provider\": {\"kind\": \"x\", \"secrets\": {\"api_key\": \"sk-live-123\x01\"}}}");
  // The raw 0x01 byte is not allowed inside a JSON string, so parsing fails in the middle of the
  // secret.
  ASSERT_FALSE(r.ok());
  // Searching for the start of the secret also catches a message that quotes just part of it.
  EXPECT_EQ(r.error().message().find("sk-live"), std::string::npos) << r.error().message();
}

}  // namespace
}  // namespace zefra
