/*
 * Feeds YAML text to the setup-file reader and compares one rendered line with the result, so a
 * file that loads and a file that is refused are tested in the same way. Most tests pass a table
 * of cases to run(), which calls parse_setup_yaml and then outcome; ReadsAllOfYaml12 has its own
 * loop because it compares warnings too. Error texts are compared whole, with line and column, so
 * a change in wording or in the reported position breaks cases here. The last test calls
 * yaml_nesting_bound on its own and compares byte offsets instead of text.
 */
#include <gtest/gtest.h>

#include <string>

#include "config/yaml_nesting_bound.h"

#include "config/setup_file.h"
#include "render.h"

namespace zefra {
namespace {

using testing::outcome;

// One reader case. The expected text starts with "ok:" for a file that loads and with "error:" for
// one that is refused, so a case needs no separate flag for which of the two it wants.
struct Case {
  std::string name;
  // A std::string and not a char pointer, so that a case can hold a NUL byte. Such a case has to
  // give the length itself.
  std::string yaml;
  // A dash marks an absent field and quotes mark a present one, so retry='' and retry=- are
  // different results. A gateway reads id/kind/on or off, then its settings and its secrets in
  // braces, with a semicolon between gateways: mail/email/off{}{} is a disabled gateway with
  // neither.
  std::string expected;
};

// EXPECT_EQ does not end the function on a mismatch, so the cases after a failing one still run.
void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    // All cases share this source line, so the name and the YAML are printed to tell which one
    // failed.
    EXPECT_EQ(outcome(parse_setup_yaml(c.yaml)), c.expected) << c.name << "\n" << c.yaml;
  }
}

// The result of a file that loads and sets nothing. It is expected for null fields and also where
// the content sits under unknown keys, where it shows both that the file was accepted and that
// nothing reached a known field.
constexpr const char* kEmpty = "ok: name=- tz=- llm=- gw=[] cloud=- retry=- wait=-";

// Values that load, and the text they come out as. Where a string is expected, a plain scalar is
// kept as written: 1.50 keeps its zero and yes does not turn into a boolean. Settings are rendered
// in key order and not in file order, so n stands before tls in the second case although the file
// has it last.
TEST(YamlReader, ReadsEveryField) {
  // Some literals are split in two because a C++ \x escape takes in all the hex digits that
  // follow: in \xBC directly followed by "che", the c would become part of the escape. A required
  // id with no value is read as empty text, while an optional field with no value is absent.
  run({
      {"full file",
       "device_name: kitchen-pi\n"
       "timezone: Europe/Berlin\n"
       "llm_provider:\n"
       "  kind: OpenAI\n"
       "  settings: {model: gpt-4o}\n"
       "  secrets:\n"
       "    api_key: ${OPENAI_API_KEY}\n"
       "gateways:\n"
       "  - id: tg1\n"
       "    kind: telegram\n"
       "    settings: {chat_id: -100123}\n"
       "    secrets: {bot_token: \"${BOT}\"}\n"
       "  - id: mail\n"
       "    kind: email\n"
       "    enabled: false\n"
       "cloud:\n"
       "  api_base_url: https://cloud.example\n"
       "  access_key: ${KEY}\n"
       "retry_from_step: llm\n"
       "wait_timeout_seconds: 600\n",
       "ok: name='kitchen-pi' tz='Europe/Berlin' "
       "llm='OpenAI'{model=gpt-4o}{api_key=${OPENAI_API_KEY}} "
       "gw=[tg1/telegram/on{chat_id=-100123}{bot_token=${BOT}};mail/email/off{}{}] "
       "cloud='https://cloud.example','${KEY}' retry='llm' wait=600"},
      {"every scalar is its text where a string is expected",
       "device_name: 993\ntimezone: true\nretry_from_step: -5\n"
       "gateways:\n- id: 7\n  kind: email\n  settings: {imap_port: 993, tls: yes, x: 1.50, n: ~}\n",
       "ok: name='993' tz='true' llm=- gw=[7/email/on{imap_port=993,n=~,tls=yes,x=1.50}{}] cloud=- "
       "retry='-5' wait=-"},
      {"a key with no value is the empty text",
       "gateways:\n- id:\n  kind: email\n  secrets:\n    smtp_password:\n",
       "ok: name=- tz=- llm=- gw=[/email/on{}{smtp_password=}] cloud=- retry=- wait=-"},
      {"quoted scalars keep their exact text",
       "device_name: 'it''s'\ntimezone: \"tab\\there\"\nretry_from_step: \"null\"\n",
       "ok: name='it's' tz='tab\there' llm=- gw=[] cloud=- retry='null' wait=-"},
      {"block scalars", "device_name: |\n  two\n  lines\n",
       "ok: name='two\nlines\n' tz=- llm=- gw=[] cloud=- retry=- wait=-"},
      {"non-ASCII text",
       "device_name: K\xC3\xBC"
       "che \xE2\x9C\xBB\n",
       "ok: name='K\xC3\xBC"
       "che \xE2\x9C\xBB' tz=- llm=- gw=[] cloud=- retry=- wait=-"},
      {"later duplicate wins inside settings and secrets",
       "llm_provider:\n  kind: ollama\n  settings: {model: a, model: b}\n  secrets:\n    k: 1\n    "
       "k: 2\n",
       "ok: name=- tz=- llm='ollama'{model=b}{k=2} gw=[] cloud=- retry=- wait=-"},
      {"byte order mark",
       "\xEF\xBB\xBF"
       "device_name: a\n",
       "ok: name='a' tz=- llm=- gw=[] cloud=- retry=- wait=-"},
      {"JSON text is read as YAML", "{\"device_name\": \"x\", \"wait_timeout_seconds\": 5}",
       "ok: name='x' tz=- llm=- gw=[] cloud=- retry=- wait=5"},
  });
}

// Separates a key with no value, a plain null and a text that only looks like null. For an
// optional field the first two mean absent, and only ~, null, Null and NULL are tried as null:
// nULL and a quoted "~" stay texts.
TEST(YamlReader, OptionalKeysNullAndNoValue) {
  // Lists and mappings are stricter than optional strings. An empty gateways, settings or secrets
  // key gives an empty container, but a written null there is a type error. A cloud mapping whose
  // two keys are null is still present and renders as cloud=-,- where a missing cloud renders as
  // cloud=- alone.
  run({
      {"no value",
       "device_name:\ntimezone:\nllm_provider:\ncloud:\nretry_from_step:\n"
       "wait_timeout_seconds:\n",
       kEmpty},
      {"null spellings",
       "device_name: null\ntimezone: Null\nllm_provider: NULL\ncloud: ~\n"
       "retry_from_step: ~\nwait_timeout_seconds: null\n",
       kEmpty},
      {"cloud keys", "cloud:\n  api_base_url: ~\n  access_key:\n",
       "ok: name=- tz=- llm=- gw=[] cloud=-,- retry=- wait=-"},
      {"other spellings are texts", "device_name: nULL\ntimezone: \"~\"\nretry_from_step: ''\n",
       "ok: name='nULL' tz='~' llm=- gw=[] cloud=- retry='' wait=-"},
      {"empty containers without a value",
       "gateways:\nllm_provider:\n  kind: ollama\n  settings:\n  secrets:\n",
       "ok: name=- tz=- llm='ollama'{}{} gw=[] cloud=- retry=- wait=-"},
      {"explicit empty containers",
       "gateways: []\nllm_provider: {kind: x, settings: {}, secrets: {}}\n",
       "ok: name=- tz=- llm='x'{}{} gw=[] cloud=- retry=- wait=-"},
      {"null gateways", "gateways: null\n",
       "error: invalid type for `gateways`: expected a list, found `null` at line 1 column 11"},
      {"tilde settings", "llm_provider:\n  kind: ollama\n  settings: ~\n",
       "error: invalid type for `settings`: expected a mapping of strings, found `~` at line 3 "
       "column 13"},
      {"null secrets", "gateways:\n- id: a\n  kind: webhook\n  secrets: NULL\n",
       "error: invalid type for `secrets`: expected a mapping of strings, found `NULL` at line 4 "
       "column 12"},
  });
}

// The two fields that are not strings. Both look at how the scalar is written as well as at its
// text, so a quoted "true" or '30' is refused although the characters would be fine without the
// quotes.
TEST(YamlReader, EnabledAndWaitTimeout) {
  // Filled in steps and run once at the end, because the accepted words and the refused numbers
  // come from loops while the other cases are written out.
  std::vector<Case> cases;
  for (const char* word : {"true", "True", "TRUE", "false", "False", "FALSE"}) {
    // The first letter is enough to tell the six words apart: True gives 'T' and so on, FALSE
    // gives 'F' and so off. A new word in the list has to keep to this.
    const bool on = word[0] == 't' || word[0] == 'T';
    // The leading std::string makes the + signs join text; a literal and the char pointer in word
    // cannot be added to each other.
    cases.push_back({word,
                     std::string("gateways:\n- {id: a, kind: webhook, enabled: ") + word + "}\n",
                     std::string("ok: name=- tz=- llm=- gw=[a/webhook/") + (on ? "on" : "off") +
                         "{}{}] cloud=- retry=- wait=-"});
  }
  // The start shared by the refusals of enabled. What follows depends on the scalar: a plain one
  // is echoed in backquotes, a quoted or block one is only called a quoted string, and a missing
  // one is called no value.
  const std::string bad_enabled =
      "error: invalid type for `enabled`: expected true or false, found ";
  // The columns pin down which character an error points at. With no value it is the place right
  // after the colon: "  enabled:" fills columns 1 to 10, so the error is at 11. A block scalar is
  // placed at its | sign and not at its text, and an anchored value at the & of the anchor.
  cases.insert(cases.end(),
               {
                   {"yes", "gateways:\n- {id: a, kind: webhook, enabled: yes}\n",
                    bad_enabled + "`yes` at line 2 column 35"},
                   {"quoted", "gateways:\n- {id: a, kind: webhook, enabled: \"true\"}\n",
                    bad_enabled + "a quoted string at line 2 column 35"},
                   {"no value", "gateways:\n- id: a\n  kind: webhook\n  enabled:\n",
                    bad_enabled + "no value at line 4 column 11"},
                   {"block scalar, placed at its indicator",
                    "gateways:\n- id: a\n  kind: webhook\n  enabled:  |-\n    true\n",
                    bad_enabled + "a quoted string at line 4 column 13"},
                   {"anchored, placed at the anchor",
                    "gateways:\n- id: a\n  kind: webhook\n  enabled: &e 'true'\n",
                    bad_enabled + "a quoted string at line 4 column 12"},
                   {"zero", "wait_timeout_seconds: 0\n",
                    "ok: name=- tz=- llm=- gw=[] cloud=- retry=- wait=0"},
                   {"u64 max", "wait_timeout_seconds: 18446744073709551615\n",
                    "ok: name=- tz=- llm=- gw=[] cloud=- retry=- wait=18446744073709551615"},
               });
  // The start shared by the refusals of wait_timeout_seconds. The key has 20 characters, and the
  // colon and a space follow, so a value on the same line starts at column 23.
  const std::string bad_wait =
      "error: invalid type for `wait_timeout_seconds`: expected a "
      "non-negative integer that fits 64 bits, found ";
  // Spellings that are close to a valid number. The first is one more than the largest 64-bit
  // value accepted above, so a parser that wraps around would read it as 0. The others rule out
  // signs, fractions, exponents and hex, forms that a general number parser may take.
  for (const char* value : {"18446744073709551616", "-1", "1.5", "1e3", "+5", "0x10", "ten"}) {
    cases.push_back({value, std::string("wait_timeout_seconds: ") + value + "\n",
                     bad_wait + "`" + value + "` at line 1 column 23"});
  }
  // Kept out of the loop because its message differs: the quoted value is described and not
  // echoed.
  cases.push_back({"quoted number", "wait_timeout_seconds: '30'\n",
                   bad_wait + "a quoted string at line 1 column 23"});
  // The loops above only collect cases, so nothing has been parsed before this call.
  run(cases);
}

// The rules of the setup file itself, on YAML that is well formed: which keys are known, which are
// required, which may repeat, and what type each holds. Unknown keys are passed over with whatever
// they hold, so accessKey under cloud does not set access_key.
TEST(YamlReader, FieldRules) {
  // A repeated known field is refused at its second key, even if the first held null, while
  // repeated unknown keys are accepted. A missing field is reported at the first key of its
  // mapping, as there is no place of its own to point at. The last case has two errors, and the
  // one earlier in the file must win, so checking device_name before gateways would fail it. A
  // gateway kind must match a fixed list, letter case included; an llm_provider kind such as x is
  // taken as it is.
  run({
      {"unknown keys at every level, whatever their value",
       "extra: {deep: [1, {x: y}]}\n"
       "llm_provider: {kind: ollama, other: [a]}\n"
       "gateways:\n- {id: a, kind: webhook, mystery: {k: v}}\n"
       "cloud: {apiBaseUrl: https://x, accessKey: k}\n",
       "ok: name=- tz=- llm='ollama'{}{} gw=[a/webhook/on{}{}] cloud=-,- retry=- wait=-"},
      {"a mapping where a string is expected", "device_name: {a: b}\n",
       "error: invalid type for `device_name`: expected a string, found a mapping at line 1 "
       "column 14"},
      {"a list as a settings value", "llm_provider:\n  kind: ollama\n  settings:\n    model: [a]\n",
       "error: invalid type for `model`: expected a string, found a list at line 4 column 12"},
      {"a list as a settings key", "llm_provider:\n  kind: ollama\n  settings: {[a]: b}\n",
       "error: invalid key in `settings`: expected a string, found a list at line 3 column 14"},
      {"gateways as a mapping", "gateways: {id: a}\n",
       "error: invalid type for `gateways`: expected a list, found a mapping at line 1 column 11"},
      {"a gateway that is a text", "gateways:\n- tg1\n",
       "error: invalid type for `gateways`: expected a mapping for each entry, found an unquoted "
       "string at "
       "line 2 column 3"},
      {"a secret written where a mapping belongs is not echoed",
       "llm_provider:\n  kind: openai\n  secrets: sk-live-0123456789abcdef\n",
       "error: invalid type for `secrets`: expected a mapping of strings, found an unquoted "
       "string at line 3 column 12"},
      {"llm_provider as a text", "llm_provider: ollama\n",
       "error: invalid type for `llm_provider`: expected a mapping, found an unquoted string at "
       "line 1 "
       "column 15"},
      {"duplicate top-level field", "device_name: a\ntimezone: UTC\ndevice_name: b\n",
       "error: duplicate field `device_name` at line 3 column 1"},
      {"duplicate gateway field", "gateways:\n- id: a\n  kind: email\n  id: b\n",
       "error: duplicate field `id` at line 4 column 3"},
      {"duplicate cloud field even when null", "cloud:\n  access_key: ~\n  access_key: ~\n",
       "error: duplicate field `access_key` at line 3 column 3"},
      {"duplicate unknown keys are fine", "x: 1\nx: 2\n", kEmpty},
      {"missing gateway kind", "gateways:\n- id: a\n  enabled: true\n",
       "error: missing field `kind` at line 2 column 3"},
      {"missing gateway id", "gateways:\n- kind: email\n",
       "error: missing field `id` at line 2 column 3"},
      {"missing llm kind", "llm_provider:\n  settings: {}\n",
       "error: missing field `kind` at line 2 column 3"},
      {"gateway kind with a capital", "gateways:\n- {id: a, kind: Telegram}\n",
       "error: unknown gateway kind `Telegram`, expected one of telegram, discord, email, webhook "
       "at line 2 column 17"},
      {"first error in file order", "gateways:\n- {id: a, kind: Email}\ndevice_name: [x]\n",
       "error: unknown gateway kind `Email`, expected one of telegram, discord, email, webhook at "
       "line 2 column 17"},
  });
}

// How many documents the file holds and what its root may be. Exactly one document is required,
// and its root has to be a mapping or nothing at all.
TEST(YamlReader, Documents) {
  // A lone --- opens a document with no content, which loads with every field absent, while a file
  // of blanks and comments has no document and is refused. A written ~ at the top is refused too,
  // so an empty root and an explicit null are not the same. With two documents the position given
  // is the second --- marker.
  run({
      {"empty file", "", "error: the file holds no YAML document"},
      {"blank lines and comments", "\n# only a comment\n   \n",
       "error: the file holds no YAML document"},
      {"lone document start", "---\n", kEmpty},
      {"start and end markers", "---\n...\n", kEmpty},
      {"explicit document", "---\ndevice_name: a\n...\n",
       "ok: name='a' tz=- llm=- gw=[] cloud=- retry=- wait=-"},
      {"second document", "device_name: a\n---\ndevice_name: b\n",
       "error: the file holds more than one YAML document; the second starts at line 2 column 1"},
      {"two empty documents", "---\n---\n",
       "error: the file holds more than one YAML document; the second starts at line 2 column 1"},
      {"a list at the top", "- a\n",
       "error: invalid type: expected a mapping at the top level, found a list at line 1 column 1"},
      {"a text at the top", "just words\n",
       "error: invalid type: expected a mapping at the top level, found an unquoted string at line "
       "1 "
       "column 1"},
      {"a null at the top", "~\n",
       "error: invalid type: expected a mapping at the top level, found `~` at line 1 column 1"},
  });
}

// YAML 1.2 that an older reader refused: each loads, or fails only by a setup-file rule.
TEST(YamlReader, ReadsAllOfYaml12) {
  // Like Case, with the warnings added. The text from outcome does not show them, so they need a
  // comparison of their own.
  struct Conforming {
    std::string name;
    std::string yaml;
    std::string expected;
    // The default lets entries that expect no warning leave the field out. It does not switch the
    // check off: a file that loads with an unexpected warning still fails.
    std::vector<std::string> warnings = {};
  };
  // Several entries differ only in how the same setup is spelled, so they share this expected text
  // and the one below.
  const std::string kitchen = "ok: name='kitchen' tz=- llm=- gw=[] cloud=- retry=- wait=-";
  const std::string email_gw = "ok: name=- tz=- llm=- gw=[a/email/on{}{}] cloud=- retry=- wait=-";
  // Refusals here come from rules of the setup file and not from the YAML syntax. An alias named
  // *box:1 has to be recognised whole, colon included, and is then refused as an alias. With the
  // explicit key "? extra" the warning points at column 3, where the key text starts, and an empty
  // key is reported as an unknown key with an empty name.
  const Conforming cases[] = {
      {"flow mapping, colon on the next line after a quoted key",
       "llm_provider: {kind: ollama, settings: {\"model\"\n  : llama3}}\n",
       "ok: name=- tz=- llm='ollama'{model=llama3}{} gw=[] cloud=- retry=- wait=-"},
      {"flow mapping, colon on the next line after a plain key",
       "llm_provider: {kind\n  : ollama}\n",
       "ok: name=- tz=- llm='ollama'{}{} gw=[] cloud=- retry=- wait=-"},
      {"flow mapping, colon and value on the next line after a comment",
       "llm_provider: {\"kind\" # the provider\n  :ollama}\n",
       "ok: name=- tz=- llm='ollama'{}{} gw=[] cloud=- retry=- wait=-"},
      {"flow mapping, key over two lines",
       "gateways:\n- {id: a, kind: email, settings: {smtp\n    host: mx}}\n",
       "ok: name=- tz=- llm=- gw=[a/email/on{smtp host=mx}{}] cloud=- retry=- wait=-"},
      {"anchor with a colon in its name", "device_name: &box:1 kitchen\n", kitchen},
      {"alias with a colon in its name is refused as an alias",
       "device_name: &box:1 kitchen\ntimezone: *box:1\n",
       "error: YAML aliases are not supported (found *box:1) at line 2 column 11"},
      {"anchor with a non-ASCII letter", "device_name: &k\xC3\xBC"
                                         "che kitchen\n",
       kitchen},
      {"alias with a non-ASCII letter is refused as an alias",
       "device_name: &k\xC3\xBC"
       "che kitchen\ntimezone: *k\xC3\xBC"
       "che\n",
       "error: YAML aliases are not supported (found *k\xC3\xBC"
       "che) at line 2 column 11"},
      {"tab after a sequence indicator", "gateways:\n-\t{id: a, kind: email}\n", email_gw},
      {"tab after a value indicator before a sequence", "? extra\n: -\tb\ndevice_name: kitchen\n",
       kitchen, {"warning: unknown key `extra` at line 1 column 3 is ignored"}},
      {"tab before a top-level flow mapping", "\t{device_name: kitchen}\n", kitchen},
      {"empty key in a flow mapping under an unknown key", "extra: {: x}\ndevice_name: kitchen\n",
       kitchen, {"warning: unknown key `extra` at line 1 column 1 is ignored"}},
      {"empty key in a block mapping", "device_name: kitchen\n: orphan\n", kitchen,
       {"warning: unknown key `` at line 2 column 1 is ignored"}},
      {"zero-indented block scalar as the document",
       "--- |\nkitchen\n",
       "error: invalid type: expected a mapping at the top level, found a quoted string at line 1 "
       "column 5"},
      {"bare document after a document-end marker", "device_name: a\n...\ntimezone: UTC\n",
       "error: the file holds more than one YAML document; the second starts at line 3 column 1"},
      {"%YAML 1.2 directive", "%YAML 1.2\n---\ndevice_name: kitchen\n", kitchen},
      {"reserved directive", "%FOO bar baz\n---\ndevice_name: kitchen\n", kitchen},
  };
  for (const auto& c : cases) {
    // The result is kept, as both the rendered text and the warnings are read from it.
    const auto file = parse_setup_yaml(c.yaml);
    EXPECT_EQ(outcome(file), c.expected) << c.name << "\n" << c.yaml;
    // Warnings belong to a file that loaded; a refused one has none to read. A warning listed for
    // an entry that is refused would therefore go unchecked.
    if (file) {
      EXPECT_EQ(file->warnings, c.warnings) << c.name;
    }
  }
}

// Invalid YAML that an older reader let through: each is a syntax error with a position.
// The parser's own diagnostics are collected into the message, never printed.
TEST(YamlReader, RefusesInvalidYaml) {
  ::testing::internal::CaptureStderr();
  // Has to run between the start of the stderr capture and the line that ends it. The column is
  // that of the offending character for a misplaced comment: in the first case the quoted text
  // covers columns 14 to 22 and the # is at 23. For a quoted scalar with a badly indented second
  // line it is where the scalar starts, on the line before.
  run({
      {"comment right after a quoted scalar", "device_name: \"kitchen\"# note\n",
       "error: invalid comment without whitespace after double-quoted scalar at line 1 column 23"},
      {"comment right after a flow sequence", "gateways: [{id: a, kind: email}]#note\n",
       "error: invalid comment after end of flow sequence at line 1 column 33"},
      {"comment right after a comma", "gateways: [{id: a, kind: email},#next\n  ]\n",
       "error: invalid comment after comma at line 1 column 33"},
      {"comment right after a block scalar indicator", "device_name: >#note\n  kitchen\n",
       "error: invalid comment without whitespace after block scalar indicator at line 1 column "
       "15"},
      {"quoted scalar continued at the parent's indentation", "device_name: \"kitchen\npi\"\n",
       "error: wrongly indented double-quoted scalar at line 1 column 14"},
      {"flow sequence continued at the parent's indentation",
       "gateways: [{id: a, kind: email},\n{id: b, kind: email}]\n",
       "error: wrongly indented mapping start in flow mode at line 2 column 1"},
      {"plain scalar that is a lone dash in a flow sequence", "extra: [-, -]\n",
       "error: plain scalar cannot start with '-' followed by ,[]{} (in flow context) at line 1 "
       "column 9"},
      {"directive after a document without an end marker",
       "device_name: kitchen\n%YAML 1.2\n---\n",
       "error: missing explicit document end marker before directive(s) at line 2 column 7"},
      // A warning of the parser's own is no error, and is not printed either.
      {"reserved directive", "%FOO bar\n---\ndevice_name: a\n",
       "ok: name='a' tz=- llm=- gw=[] cloud=- retry=- wait=-"},
  });
  // Ends the capture and returns what was written since it began. GoogleTest reports failed
  // expectations on stdout, so a mismatch in the table does not show up here as well.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// Input that is costly, cyclic in style or full of bytes that could disturb a terminal. Each case
// must end in a normal result or a positioned error.
TEST(YamlReader, HostileInput) {
  // Never closed, so it also shows that the depth is reported before the missing brackets are. The
  // top mapping is level 1, which makes the 64th bracket level 65, the first one too deep. Seven
  // characters come before the brackets, so that bracket is at column 7 + 64 = 71.
  std::string deep = "extra: ";
  for (int i = 0; i < 100000; ++i) deep += "[";
  // Sixty lists inside the top mapping make 61 levels, within the limit of 64.
  std::string ok_depth = "extra: ";
  for (int i = 0; i < 60; ++i) ok_depth += "[";
  for (int i = 0; i < 60; ++i) ok_depth += "]";
  // Nine values, which the lines added below would multiply by three at each step if aliases were
  // expanded.
  std::string laughs = "a: &a [x, x, x, x, x, x, x, x, x]\n";
  // Ten lines, b to k, each naming the one before it three times. Expanded, b would hold 27 values
  // and k would hold 9 times 3 to the 10th, which is 531441. The file must load because the
  // aliases sit under unknown keys and are not followed.
  for (char c = 'b'; c <= 'k'; ++c) {
    // std::string(1, c) starts a string, since a char plus a literal would move a pointer instead.
    // The casts are needed because c - 1 is an int, which cannot be appended to a string.
    laughs += std::string(1, c) + ": &" + c + " [*" + static_cast<char>(c - 1) + ", *" +
              static_cast<char>(c - 1) + ", *" + static_cast<char>(c - 1) + "]\n";
  }
  // A megabyte in a single scalar: one value at one level, so neither the depth limit nor the
  // limit on values applies.
  const std::string huge(1 << 20, 'x');
  // A raw control byte is refused before the fields are read, but YAML can also spell one, as \e
  // in a quoted text or %1B in a tag. Those get as far as an error message, which must then show
  // them escaped. The NUL case gives its length, 17, because a string built from the pointer alone
  // would end at the NUL. A merge key is treated as an unknown key, so the second gateway does not
  // take over kind and is refused for lacking it.
  run({
      {"deep nesting", deep, "error: nesting deeper than 64 levels at line 1 column 71"},
      {"nesting within the bound", ok_depth, kEmpty},
      {"alias", "base: &b {kind: ollama}\nllm_provider: *b\n",
       "error: YAML aliases are not supported (found *b) at line 2 column 15"},
      {"alias as a settings value", "llm_provider:\n  kind: &k ollama\n  settings: {model: *k}\n",
       "error: YAML aliases are not supported (found *k) at line 3 column 21"},
      // Unknown keys are ignored whatever their value: an alias there is skipped unexpanded.
      {"alias under an unknown key", "x: &v 1\ny: *v\n", kEmpty},
      {"alias as an unknown key", "*v : 1\ndevice_name: &v a\n",
       "ok: name='a' tz=- llm=- gw=[] cloud=- retry=- wait=-"},
      {"merge key is an unknown key", "gateways:\n- &g {id: a, kind: email}\n- <<: *g\n  id: b\n",
       "error: missing field `kind` at line 3 column 3"},
      {"billion laughs under unknown keys", laughs, kEmpty},
      {"anchors alone are harmless", "device_name: &n box\n",
       "ok: name='box' tz=- llm=- gw=[] cloud=- retry=- wait=-"},
      {"tag on a value", "device_name: !!str 993\n",
       "error: YAML tags are not supported (found tag:yaml.org,2002:str) at line 1 column 14"},
      {"tag on the top mapping", "--- !setup\ndevice_name: a\n",
       "error: YAML tags are not supported (found !setup) at line 1 column 5"},
      // A tag may spell any byte as %XX; the message shows control characters escaped.
      {"tag holding ESC and CR", "device_name: !x%1B%07%0D a\n",
       "error: YAML tags are not supported (found !x\\x1b\\x07\\r) at line 1 column 14"},
      {"gateway kind holding ESC", "gateways:\n- {id: a, kind: \"tele\\e[2Jgram\"}\n",
       "error: unknown gateway kind `tele\\x1b[2Jgram`, expected one of telegram, discord, "
       "email, webhook at line 2 column 17"},
      {"settings key holding CR", "llm_provider:\n  kind: ollama\n  settings: {\"a\\rb\": [1]}\n",
       "error: invalid type for `a\\rb`: expected a string, found a list at line 3 column 22"},
      {"huge scalar", "device_name: " + huge + "\n",
       "ok: name='" + huge + "' tz=- llm=- gw=[] cloud=- retry=- wait=-"},
      {"NUL byte", std::string("device_name: a\0b\n", 17),
       "error: control characters are not allowed at line 1 column 15"},
      {"ESC in a plain scalar", "device_name: a\x1b[2Jb\n",
       "error: control characters are not allowed at line 1 column 15"},
      {"SOH in a quoted scalar", "timezone: UTC\ndevice_name: \"a\x01\"\n",
       "error: control characters are not allowed at line 2 column 16"},
      {"DEL", "device_name: a\x7f\n",
       "error: control characters are not allowed at line 1 column 15"},
      {"C1 control", "device_name: a\xC2\x9B" "2J\n",
       "error: control characters are not allowed at line 1 column 15"},
      {"noncharacter U+FFFE", "device_name: a\xEF\xBF\xBE\n",
       "error: control characters are not allowed at line 1 column 15"},
      {"NEL and tabs are text", "device_name: \"a\xC2\x85\tb\"\n",
       "ok: name='a\xC2\x85\tb' tz=- llm=- gw=[] cloud=- retry=- wait=-"},
      {"invalid UTF-8", "device_name: a\xC3(\n",
       "error: stream did not contain valid UTF-8 at line 1 column 15"},
      {"unclosed flow mapping", "device_name: {a: b\ntimezone: UTC\n",
       "error: missing comma in flow mapping at line 2 column 9"},
      {"bad indentation", "gateways:\n  - id: a\n kind: x\n",
       "error: invalid indentation in mapping at line 3 column 2"},
  });
}

// Setup files of every shape, far larger than any real one: each is refused at the nesting
// or value bound, or read, and the library is never given more than the nesting bound needs
// (a megabyte of `[` used to cost it seconds and hundreds of megabytes before the first
// event).
TEST(YamlReader, EveryShapeIsBoundedOrRead) {
  // Repeats a piece of YAML n times. The size is known beforehand, so the memory is reserved once
  // and the string does not have to grow as it is filled.
  const auto times = [](std::string_view unit, std::size_t n) {
    std::string s;
    s.reserve(unit.size() * n);
    for (std::size_t i = 0; i < n; ++i) s += unit;
    return s;
  };
  // 262144 repeats, far past both limits, so a case ends well only if reading stops early. With
  // the four-character units below this gives a text of one megabyte.
  const std::size_t n = 1 << 18;
  // Shared by brackets and braces: both are one character wide and open one level each, so they
  // fail at the same column.
  const std::string deep = "error: nesting deeper than 64 levels at line 1 column 71";
  // Depth cases follow from the width of the unit. With "[a, " the 64th bracket is at 7 + 63 * 4 +
  // 1 = 260; the anchored one also says 260 because the position is that of the anchor. For
  // values, the mapping, the key and the list count as well: 3 + 24997 items make exactly 25000
  // and load, and one item more is refused. An alias counts as one value, even under an unknown
  // key.
  run({
      {"open brackets", "extra: " + times("[", n), deep},
      {"open braces", "extra: " + times("{", n), deep},
      {"items inside items", "extra: " + times("[a, ", n),
       "error: nesting deeper than 64 levels at line 1 column 260"},
      {"anchored brackets", "extra: " + times("&a [", n),
       "error: nesting deeper than 64 levels at line 1 column 260"},
      {"brackets on their own lines", "extra:\n" + times(" [\n", n),
       "error: nesting deeper than 64 levels at line 65 column 2"},
      {"block sequences on one line", "extra:\n" + times("- ", n),
       "error: nesting deeper than 64 levels at line 2 column 127"},
      {"explicit keys", times("? ", n), "error: nesting deeper than 64 levels at line 1 column 129"},
      {"long flow sequence", "extra: [" + times("a, ", n) + "a]\n", "error: more than 25000 values at line 1 column 75000"},
      {"long key", times("k", n) + ": v\n", kEmpty},
      {"aliases under an unknown key", "a: &a b\nextra: [" + times("*a, ", n) + "*a]\n", "error: more than 25000 values at line 2 column 99989"},
      {"flow sequence within the bound", "extra: [" + times("a, ", 24996) + "a]\n", kEmpty},
  });
}

// Brackets that are text: the bound counts only what opens a flow collection, so a valid file
// full of them is read whole, whatever its nesting looks like as characters.
TEST(YamlReader, BracketsInScalarsAndCommentsAreText) {
  // Well above the limit of 64, so a scan that took even one of these runs for real brackets would
  // refuse the file.
  const std::string many(200, '[');
  // Each case puts the run in a different kind of text, and several go on after it, so the scan
  // also has to find where that text ends. An escaped quote, written \" or '' according to the
  // style, does not end a quoted scalar. A literal block ends at the less indented timezone line,
  // which must still be read as a key.
  run({
      {"double-quoted", "device_name: \"" + many + "\\\"\"\n",
       "ok: name='" + many + "\"' tz=- llm=- gw=[] cloud=- retry=- wait=-"},
      {"single-quoted over lines", "device_name: '" + many + "''\n  x'\n",
       "ok: name='" + many + "' x' tz=- llm=- gw=[] cloud=- retry=- wait=-"},
      {"plain", "device_name: a" + many + "\n",
       "ok: name='a" + many + "' tz=- llm=- gw=[] cloud=- retry=- wait=-"},
      {"plain continued on a line starting with brackets", "device_name: a\n  " + many + "\n",
       "ok: name='a " + many + "' tz=- llm=- gw=[] cloud=- retry=- wait=-"},
      {"comment", "# " + many + "\ndevice_name: a # " + many + "\n",
       "ok: name='a' tz=- llm=- gw=[] cloud=- retry=- wait=-"},
      {"literal block scalar", "device_name: |\n  " + many + "\n\n  {" + many + "\ntimezone: UTC\n",
       "ok: name='" + many + "\n\n{" + many + "\n' tz='UTC' llm=- gw=[] cloud=- retry=- wait=-"},
      // Indented by the header's digit from the mapping inside the list item, not the item.
      {"block scalar with an indentation digit in a list item's mapping",
       "gateways:\n- id: |2\n    " + many + "\n  kind: email\n",
       "ok: name=- tz=- llm=- gw=[" + many + "\n/email/on{}{}] cloud=- retry=- wait=-"},
      {"quoted keys and values in flow",
       "llm_provider: {kind: ollama, settings: {? '" + many + "' : \"" + many + "\", \"k\":'" + many +
           "'}}\n",
       "ok: name=- tz=- llm='ollama'{" + many + "=" + many + ",k=" + many +
           "}{} gw=[] cloud=- retry=- wait=-"},
  });
}

// The bound itself: where it cuts, and that it leaves a file alone when no nesting passes it.
TEST(YamlNestingBound, CutsJustAfterTheFirstOpenerPastTheBound) {
  // Hides the outer Case inside this test, because the expected value here is an offset and run()
  // is not used.
  struct Case {
    std::string name;
    std::string yaml;
    // The number of bytes to keep, counted from the start and including the opener that goes too
    // deep. When nothing goes too deep it is the size of the whole text.
    std::size_t cut;
  };
  // Offsets are for a limit of 3. In "- - - - x" the fourth dash is byte 6, so the cut is 7; for
  // nested keys it falls after the colon of d, at 23. Brackets are not added to the keys around
  // them: "a: [[[]]]" is left whole although it has a mapping and three lists. So this scan may
  // let through slightly more than the reader's own depth check accepts. In the case with closed
  // brackets, only the outer one is still open when the last three arrive.
  const std::vector<Case> cases = {
      {"no brackets", "a: b\n", 5},
      {"within the bound", "a: [[[]]]\n", 10},
      {"past it", "a: [[[[", 7},
      {"closed ones do not count", "a: [[], [[]], [[[", 17},
      {"a line less indented than the first ends a block scalar", "a: |\n    x\n  [[[[\n", 17},
      {"a document marker ends a block scalar", "--- |\n  x\n--- [[[[\n", 18},
      // A quote inside a plain scalar is text: taken for the start of a quoted scalar, it would
      // hide the brackets after it.
      {"plain in flow with a quote inside", "a: [x 'y, [[[", 13},
      {"block sequences on one line", "- - - - x\n", 7},
      {"explicit keys on one line", "? ? ? ? x\n", 7},
      {"keys by indentation", "a:\n  b:\n    c:\n      d: x\n", 23},
      {"keys by indentation within the bound", "a:\n  b:\n    c: x\nd: [[[]]]\n", 27},
      {"a line no deeper than the key does not go on with its plain value",
       "a:\n  b: x\n  [[[[", 16},
  };
  for (const auto& c : cases) {
    // The limit is an argument, so a small one keeps the texts short enough to count the offsets
    // by hand.
    EXPECT_EQ(yaml_nesting_bound(c.yaml, 3), c.cut) << c.name << "\n" << c.yaml;
  }
}

}  // namespace
}  // namespace zefra
