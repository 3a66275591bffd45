/*
 * Pins down which JSON bodies the decoders accept, the wording of their refusals, and how decoded
 * records are written out again. Refusals run from one table: decoders with different result types
 * are wrapped into a common callable that keeps just the error message, and each row pairs a
 * wrapper with a body and the message due. Bodies that must decode go to the decoders directly,
 * because those tests read the fields. The last test chains decoding with to_json to fix key order
 * and nulls. Results are checked with ok() before their values are read.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "model/codec.h"

namespace zefra {
namespace {

// Runs one decoder and reports only whether it failed and with what message.
using Decoder = std::function<std::optional<std::string>(std::string_view)>;

// T is deduced from the function passed in, so decoders returning different records all end up as
// the same Decoder type and can share one table.
template <class T>
Decoder decoder(Result<T> (*decode)(std::string_view)) {
  // The lambda copies the function pointer, so the wrapper stays valid after this call returns.
  return [decode](std::string_view body) -> std::optional<std::string> {
    auto r = decode(body);
    // The decoded value is dropped here. An empty optional means the body was accepted, which is a
    // failure for the table that uses these wrappers.
    if (r.ok()) return std::nullopt;
    return r.error().message();
  };
}

// The table stores the addresses of these wrappers. They have static storage duration, so the
// pointers stay valid for as long as the parameterized tests run.
const Decoder kProgress = decoder(&decode_install_progress);
const Decoder kDraft = decoder(&decode_setup_draft_view);
const Decoder kOptionalDraft = decoder(&decode_optional_setup_draft_view);
const Decoder kCloud = decoder(&decode_cloud_config);
const Decoder kStart = decoder(&decode_install_start_response);
const Decoder kStatus = decoder(&decode_device_status_response);
const Decoder kCheckpoints = decoder(&decode_checkpoints);
const Decoder kRecovery = decoder(&decode_recovery_action_response);
const Decoder kError = decoder(&decode_error_response);
const Decoder kDiagnostics = decoder(&decode_diagnostics);

// A complete, valid progress body. Rows append bytes to it, so whatever follows the closing brace
// is the only reason left for a refusal.
const std::string kRunning = R"({"state":"running","step":"s","detail":"d","updated_at_unix":1})";

// The argument is spliced in as raw JSON text rather than formatted from a number. That keeps
// spellings such as -0, 1.0 and 1e3 intact, and lets a quoted "5" stand in for a string.
std::string progress_with_timestamp(const std::string& number) {
  return R"({"state":"running","step":"s","detail":"d","updated_at_unix":)" + number + "}";
}

// Writes all the openings first and then all the closings, so "[", "]" and 2 give [[]]. The depth
// counts only these brackets; a caller that puts the result inside an object adds one more level.
std::string nested(const std::string& open, const std::string& close, int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += open;
  for (int i = 0; i < depth; ++i) s += close;
  return s;
}

// One refused body. The text in what serves both as the failure label and, after character
// replacement, as part of the test's name.
struct RejectCase {
  const char* what;
  const Decoder* decode;
  std::string body;
  std::string message;  // exact, or a prefix when `prefix_only`
  // Set for syntax errors, where the rows fix just the start of the message, usually the position,
  // and leave the rest of the parser's wording open. Refusals by the decoding rules are compared
  // in full.
  bool prefix_only = false;
};

class DecodeRejects : public testing::TestWithParam<RejectCase> {};

// Runs once per table row, so each refused body passes or fails as a test of its own.
TEST_P(DecodeRejects, WithAHelpfulMessage) {
  const RejectCase& c = GetParam();
  const auto message = (*c.decode)(c.body);
  // This has to stop the test, because the comparisons below dereference the message. An accepted
  // body has none.
  ASSERT_TRUE(message.has_value()) << c.what << " decoded: " << c.body;
  if (c.prefix_only) {
    // The call to substr stops at the end of a message shorter than the prefix, so a short message
    // gives a plain mismatch instead of an exception.
    EXPECT_EQ(message->substr(0, c.message.size()), c.message) << *message;
  } else {
    EXPECT_EQ(*message, c.message);
  }
}

// Shared by the rows with a bad state. The order is part of the message, so reordering the choices
// in the decoder's text breaks those rows.
const char* const kStateChoices = "`idle`, `queued`, `running`, `blocked`, `completed`, `failed`";

// Bodies with a NUL byte are built with an explicit length, since a plain C string would end at
// the NUL and the row would test a valid body. In "[] \0x" the NUL is the fourth byte, hence
// column 4. The paths in the messages use key names and zero-based indexes, as in
// gateways[0].settings.port, while missing and duplicate fields are named without a path, even
// inside nested records. The width rows sit just outside the range: 65536 for u16 and
// 18446744073709551616 for u64.
INSTANTIATE_TEST_SUITE_P(
    ReadingRules, DecodeRejects,
    testing::Values(
        // One JSON value and nothing else.
        RejectCase{"trailing garbage", &kProgress, kRunning + " x", "parse error at line 1, column",
                   true},
        RejectCase{"two values", &kProgress, kRunning + kRunning, "parse error at line 1", true},
        RejectCase{"empty body", &kProgress, "", "parse error at line 1, column 1", true},
        RejectCase{"blank body", &kCheckpoints, " \n", "parse error at line 2", true},
        // The library would read a NUL byte as the end of the input and skip a byte order
        // mark; neither is white space around the value.
        RejectCase{"NUL byte after the value", &kCheckpoints, std::string("[] \0x", 5),
                   "parse error at line 1, column 4", true},
        RejectCase{"NUL byte on a later line", &kProgress, kRunning + std::string("\n\0", 2),
                   "parse error at line 2, column 1", true},
        RejectCase{"byte order mark before the value", &kCheckpoints, "\xEF\xBB\xBF[]",
                   "parse error at line 1, column 1", true},
        RejectCase{"invalid UTF-8 in a string", &kError, "{\"error\":\"a\xFF\"}", "parse error",
                   true},
        RejectCase{"not an object", &kProgress, "[]", "invalid type: an array, expected an object"},
        RejectCase{"null for a record", &kDraft, "null", "invalid type: null, expected an object"},
        // Required, duplicate, optional, defaulted.
        RejectCase{"missing required", &kProgress,
                   R"({"state":"running","detail":"d","updated_at_unix":1})",
                   "missing field `step`"},
        RejectCase{"required null", &kProgress,
                   R"({"state":"running","step":null,"detail":"d","updated_at_unix":1})",
                   "invalid type: null, expected a string at `step`"},
        RejectCase{"duplicate defined key", &kError, R"({"error":"a","error":"b"})",
                   "duplicate field `error`"},
        RejectCase{"duplicate found before the bad value", &kError, R"({"error":"a","error":5})",
                   "duplicate field `error`"},
        RejectCase{"duplicate optional null", &kCloud, R"({"accessKey":null,"accessKey":null})",
                   "duplicate field `accessKey`"},
        RejectCase{"duplicate inside a nested record", &kStatus,
                   R"({"staged_draft_present":true,"setup_token_required":false,)"
                   R"("install_progress":{"state":"idle","state":"idle","step":"","detail":"",)"
                   R"("updated_at_unix":0}})",
                   "duplicate field `state`"},
        RejectCase{"missing inside a nested record", &kStart,
                   R"({"accepted":true,"message":"m","progress":{"step":"","detail":"",)"
                   R"("updated_at_unix":0}})",
                   "missing field `state`"},
        RejectCase{"gateways missing", &kDraft, R"({"version":1,"updated_at_unix":2})",
                   "missing field `gateways`"},
        RejectCase{"defaulted map null", &kDraft,
                   R"({"version":1,"updated_at_unix":2,"gateways":[{"id":"g","kind":"email",)"
                   R"("enabled":true,"settings":null}]})",
                   "invalid type: null, expected a map of strings at `gateways[0].settings`"},
        RejectCase{"defaulted list null", &kDraft,
                   R"({"version":1,"updated_at_unix":2,"gateways":[],)"
                   R"("llm_provider":{"kind":"google","secret_fields":null}})",
                   "invalid type: null, expected an array at `llm_provider.secret_fields`"},
        RejectCase{"map value not a string", &kDraft,
                   R"({"version":1,"updated_at_unix":2,"gateways":[{"id":"g","kind":"email",)"
                   R"("enabled":true,"settings":{"port":25}}]})",
                   "invalid type: integer `25`, expected a string at `gateways[0].settings.port`"},
        RejectCase{"defaulted boolean null", &kDiagnostics,
                   R"({"cloud_bridge":{"already_registered":null}})",
                   "invalid type: null, expected a boolean at `cloud_bridge.already_registered`"},
        RejectCase{"diagnostics without bridge", &kDiagnostics, "{}",
                   "missing field `cloud_bridge`"},
        RejectCase{"optional of the wrong type", &kCloud, R"({"apiBaseUrl":7})",
                   "invalid type: integer `7`, expected a string at `apiBaseUrl`"},
        // Strings that would be secrets are never quoted back.
        RejectCase{"string where a boolean belongs", &kRecovery,
                   R"({"accepted":"s3cr3t","message":"m"})",
                   "invalid type: a string, expected a boolean at `accepted`"},
        // Enumerations: exact spellings only.
        RejectCase{"state in capitals", &kProgress,
                   R"({"state":"RUNNING","step":"s","detail":"d","updated_at_unix":1})",
                   std::string("unknown variant \"RUNNING\", expected one of ") + kStateChoices +
                       " at `state`"},
        RejectCase{"state outside the list", &kProgress,
                   R"({"state":"paused","step":"s","detail":"d","updated_at_unix":1})",
                   std::string("unknown variant \"paused\", expected one of ") + kStateChoices +
                       " at `state`"},
        RejectCase{"state not a string", &kProgress,
                   R"({"state":3,"step":"s","detail":"d","updated_at_unix":1})",
                   std::string("invalid type: integer `3`, expected one of ") + kStateChoices +
                       " at `state`"},
        RejectCase{"gateway kind in capitals", &kDraft,
                   R"({"version":1,"updated_at_unix":2,"gateways":[{"id":"g","kind":"Email",)"
                   R"("enabled":true}]})",
                   "unknown variant \"Email\", expected one of `telegram`, `discord`, `email`, "
                   "`webhook` at `gateways[0].kind`"},
        RejectCase{"llm alias is not a wire spelling", &kDraft,
                   R"({"version":1,"updated_at_unix":2,"gateways":[],)"
                   R"("llm_provider":{"kind":"openai"}})",
                   "unknown variant \"openai\", expected one of `ollama`, `open-ai`, "
                   "`azure-open-ai`, `google`, `open-ai-compatible` at `llm_provider.kind`"},
        // Unsigned widths.
        RejectCase{"negative", &kProgress, progress_with_timestamp("-1"),
                   "invalid value: integer `-1`, expected u64 at `updated_at_unix`"},
        RejectCase{"negative zero", &kProgress, progress_with_timestamp("-0"),
                   "invalid value: integer `-0`, expected u64 at `updated_at_unix`"},
        RejectCase{"fraction", &kProgress, progress_with_timestamp("1.0"),
                   "invalid type: floating point `1.0`, expected u64 at `updated_at_unix`"},
        RejectCase{"exponent", &kProgress, progress_with_timestamp("1e3"),
                   "invalid type: floating point `1e3`, expected u64 at `updated_at_unix`"},
        RejectCase{"beyond 64 bits", &kProgress, progress_with_timestamp("18446744073709551616"),
                   "invalid value: integer `18446744073709551616` out of range, expected u64 at "
                   "`updated_at_unix`"},
        RejectCase{"number as a string", &kProgress, progress_with_timestamp("\"5\""),
                   "invalid type: a string, expected u64 at `updated_at_unix`"},
        RejectCase{"version beyond 16 bits", &kDraft,
                   R"({"version":70000,"updated_at_unix":2,"gateways":[]})",
                   "invalid value: integer `70000`, expected u16 at `version`"},
        RejectCase{"version 65536", &kDraft,
                   R"({"version":65536,"updated_at_unix":2,"gateways":[]})",
                   "invalid value: integer `65536`, expected u16 at `version`"},
        RejectCase{"checkpoint timestamp negative", &kCheckpoints,
                   R"([{"name":"a","label":"A","completed":true,"completed_at_unix":-5}])",
                   "invalid value: integer `-5`, expected u64 at `[0].completed_at_unix`"},
        // Lists.
        RejectCase{"checkpoints not a list", &kCheckpoints, "{}",
                   "invalid type: an object, expected an array"},
        RejectCase{"second checkpoint incomplete", &kCheckpoints,
                   R"([{"name":"a","label":"A","completed":true},{"name":"b","completed":false}])",
                   "missing field `label`"},
        RejectCase{"no draft spelled wrong", &kOptionalDraft, "nul", "parse error", true},
        RejectCase{"optional draft still strict", &kOptionalDraft, "{}", "missing field `version`"},
        // Hostile nesting is refused, not recursed into.
        RejectCase{"deep nesting under an unknown key", &kRecovery,
                   R"({"accepted":true,"message":"m","x":)" + nested("[", "]", 600) + "}",
                   "JSON nested deeper than 512 levels"}),
    [](const testing::TestParamInfo<RejectCase>& info) {
      // GoogleTest wants parameterized test names made of letters, digits and underscores, and no
      // two alike within an instantiation.
      std::string name;
      // "invalid UTF-8 in a string" becomes invalid_UTF_8_in_a_string. Two descriptions that
      // differ only in punctuation or spacing would collide, so new rows need distinct words.
      for (const char* p = info.param.what; *p; ++p) name += std::isalnum(*p) ? *p : '_';
      return name;
    });

// Kept out of the table because a row can only compare the message or its start, while this test
// must prove that some text is absent.
TEST(DecodeRejects, ParseErrorsDoNotQuoteBodyText) {
  // A raw control character makes the string invalid JSON; its text must not be echoed.
  auto r = decode_cloud_config("{\"accessKey\":\"s3cr3t\x01\"}");
  // Without a failure there is no error to read, so the test stops here if the body decodes.
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message().find("s3cr3t"), std::string::npos) << r.error().message();
  // The prefix is 14 characters long. It shows that the refusal came from the parser and not from
  // a later check on the field.
  EXPECT_EQ(r.error().message().substr(0, 14), "parse error at");
}

// Unknown keys may hold values of any shape and may even repeat, as extra does here; the duplicate
// rule covers only keys that the record defines.
TEST(DecodeAccepts, UnknownKeysAreSkippedWhateverTheyHold) {
  // The 500 nested arrays sit inside the outer object, making 501 levels, which is under the limit
  // of 512. The matching refusal uses 600. White space before and after the value is allowed, and
  // the timestamp is the largest that fits in 64 bits.
  const std::string body =
      " \n{\"extra\":{\"deep\":[1,-2,3.5,null]},\"extra\":\"again\",\"state\":\"blocked\","
      "\"step\":\"network\",\"detail\":\"no link\",\"updated_at_unix\":18446744073709551615,"
      "\"more\":" +
      nested("[", "]", 500) + "}\t\n";
  auto p = decode_install_progress(body);
  ASSERT_TRUE(p.ok()) << p.error().message();
  EXPECT_EQ(p->state, InstallState::blocked);
  EXPECT_EQ(p->step, "network");
  EXPECT_EQ(p->detail, "no link");
  // 18446744073709551615 must arrive exactly. A detour through a double would round it, because a
  // double holds 53 significant bits.
  EXPECT_EQ(p->updated_at_unix, UINT64_MAX);
}

// Covers the difference between keys that are left out and keys that are null. A missing settings
// or secret_fields gives an empty container, whereas the table above shows null being refused for
// them; device_name takes null as absent.
TEST(DecodeAccepts, DraftViewDefaultsAndOptionals) {
  // The gateways list their keys in different orders and version comes after them, so fields have
  // to be matched by name and not by position.
  auto d = decode_setup_draft_view(
      R"({"gateways":[{"enabled":false,"kind":"webhook","id":"hook"},)"
      R"({"id":"tg","kind":"telegram","enabled":true,"settings":{"z":"1","a":"2"},)"
      R"("secret_fields":["token"]}],"version":65535,"updated_at_unix":0,)"
      R"("device_name":null,"timezone":"Europe/Z\u00fcrich","llm_provider":{"kind":"open-ai"}})");
  ASSERT_TRUE(d.ok()) << d.error().message();
  // 65535 is the largest u16 value; the table refuses 65536.
  EXPECT_EQ(d->version, 65535);
  EXPECT_EQ(d->updated_at_unix, 0u);
  EXPECT_EQ(d->device_name, std::nullopt);
  EXPECT_EQ(d->timezone, "Europe/Z\xC3\xBCrich");
  // Stops the test on a wrong size, because the lines below index both elements.
  ASSERT_EQ(d->gateways.size(), 2u);
  EXPECT_EQ(d->gateways[0].id, "hook");
  EXPECT_EQ(d->gateways[0].kind, GatewayKind::webhook);
  EXPECT_FALSE(d->gateways[0].enabled);
  EXPECT_TRUE(d->gateways[0].settings.empty());
  EXPECT_TRUE(d->gateways[0].secret_fields.empty());
  // The body gives z before a, so the order of keys in the input must not affect the comparison.
  EXPECT_EQ(d->gateways[1].settings, (StringMap{{"a", "2"}, {"z", "1"}}));
  EXPECT_EQ(d->gateways[1].secret_fields, std::vector<std::string>{"token"});
  ASSERT_TRUE(d->llm_provider.has_value());
  EXPECT_EQ(d->llm_provider->kind, LlmProviderKind::open_ai);
  EXPECT_TRUE(d->llm_provider->settings.empty());
}

// Two layers are checked: the Result says whether the body was readable, and the optional inside
// it says whether there is a draft. A bare null is a success with an empty optional, not an error.
TEST(DecodeAccepts, NullMeansNoDraftStaged) {
  for (const char* body : {"null", " null\n"}) {
    auto d = decode_optional_setup_draft_view(body);
    ASSERT_TRUE(d.ok()) << d.error().message();
    EXPECT_FALSE(d->has_value());
  }
  // A body other than null goes through the ordinary draft rules, so it needs all three of these
  // keys.
  auto d = decode_optional_setup_draft_view(R"({"version":3,"updated_at_unix":4,"gateways":[]})");
  ASSERT_TRUE(d.ok()) << d.error().message();
  ASSERT_TRUE(d->has_value());
  // The first dereference yields the optional and the arrow then reaches the draft, which is why
  // has_value is asserted beforehand.
  EXPECT_EQ((*d)->version, 3);
}

// The cloud_bridge key itself is required, but nothing inside it is. The flag falls back to false
// and the texts to an absent value.
TEST(DecodeAccepts, BridgeAndCloudConfigMayBeEmpty) {
  auto diag = decode_diagnostics(R"({"cloud_bridge":{}})");
  ASSERT_TRUE(diag.ok()) << diag.error().message();
  EXPECT_FALSE(diag->cloud_bridge.already_registered);
  EXPECT_EQ(diag->cloud_bridge.claim_code, std::nullopt);

  // Here last_error is null, which must give the same absent value as leaving the key out.
  diag = decode_diagnostics(
      R"({"cloud_bridge":{"claim_code":" AB-12 ","claim_state":"pending","already_registered":true,)"
      R"("last_error":null,"device_id":"d1","device_name":"n"}})");
  ASSERT_TRUE(diag.ok()) << diag.error().message();
  EXPECT_EQ(diag->cloud_bridge.claim_code, " AB-12 ");  // trimming is the claim's business
  EXPECT_EQ(diag->cloud_bridge.claim_state, "pending");
  EXPECT_TRUE(diag->cloud_bridge.already_registered);
  EXPECT_EQ(diag->cloud_bridge.last_error, std::nullopt);
  EXPECT_EQ(diag->cloud_bridge.device_id, "d1");

  // One key is null and the other is missing, and both must come out as absent.
  auto cloud = decode_cloud_config(R"({"apiBaseUrl":null})");
  ASSERT_TRUE(cloud.ok()) << cloud.error().message();
  EXPECT_EQ(cloud->api_base_url, std::nullopt);
  EXPECT_EQ(cloud->access_key, std::nullopt);
  // The keys arrive in the opposite order to the first-named field, so a mix-up of the two strings
  // would show.
  cloud = decode_cloud_config(R"({"accessKey":"k","apiBaseUrl":"https://c"})");
  ASSERT_TRUE(cloud.ok()) << cloud.error().message();
  EXPECT_EQ(cloud->api_base_url, "https://c");
  EXPECT_EQ(cloud->access_key, "k");

  // The extra code key is unknown to the record and must not make an error body unreadable.
  auto err = decode_error_response(R"({"error":"draft invalid","code":1})");
  ASSERT_TRUE(err.ok()) << err.error().message();
  EXPECT_EQ(err->error, "draft invalid");
}

// Echoed records keep their own key order, write every key, and absent values as null,
// whatever order the service used.
TEST(EchoedRecords, KeepRecordKeyOrderWithNullsForAbsentValues) {
  using Echo = std::function<Result<std::string>(std::string_view)>;
  // Each decoder returns another record type, so the parameter is generic and the result is erased
  // to Echo, which lets all rows share one array.
  auto echo = [](auto decode) -> Echo {
    // The return type is spelled out because the two paths return different types, an error and a
    // string, and both must convert to Result.
    return [decode](std::string_view body) -> Result<std::string> {
      auto r = decode(body);
      if (!r.ok()) return r.error();
      // Calling dump without an indent writes no white space, as the expected texts require. Those
      // texts put state before detail, so the tree must keep insertion order; an object with
      // sorted keys would write detail first.
      return to_json(*r).dump();
    };
  };
  struct Case {
    const char* what;
    Echo run;
    std::string body;
    std::string expected;
  };
  // In the checkpoints row, b has a null completion time and c has none at all, yet both are
  // written as null. An input of {"message":...,"accepted":...} likewise comes out with accepted
  // first.
  const Case cases[] = {
      {"progress", echo(&decode_install_progress),
       R"({"updated_at_unix":9,"detail":"d","step":"s","state":"queued"})",
       R"({"state":"queued","step":"s","detail":"d","updated_at_unix":9})"},
      {"status without hostname", echo(&decode_device_status_response),
       R"({"setup_token_required":true,"install_progress":{"state":"idle","step":"","detail":"",)"
       R"("updated_at_unix":0},"staged_draft_present":false})",
       R"({"staged_draft_present":false,"install_progress":{"state":"idle","step":"",)"
       R"("detail":"","updated_at_unix":0},"setup_token_required":true,"local_hostname":null})"},
      {"status with hostname", echo(&decode_device_status_response),
       R"({"local_hostname":"box","setup_token_required":false,"staged_draft_present":true,)"
       R"("install_progress":{"state":"failed","step":"x","detail":"y","updated_at_unix":1}})",
       R"({"staged_draft_present":true,"install_progress":{"state":"failed","step":"x",)"
       R"("detail":"y","updated_at_unix":1},"setup_token_required":false,"local_hostname":"box"})"},
      {"checkpoints", echo(&decode_checkpoints),
       R"([{"completed":true,"label":"A","name":"a","completed_at_unix":5},)"
       R"({"name":"b","label":"B","completed":false,"completed_at_unix":null},)"
       R"({"name":"c","label":"C","completed":false}])",
       R"([{"name":"a","label":"A","completed":true,"completed_at_unix":5},)"
       R"({"name":"b","label":"B","completed":false,"completed_at_unix":null},)"
       R"({"name":"c","label":"C","completed":false,"completed_at_unix":null}])"},
      {"no checkpoints", echo(&decode_checkpoints), "[]", "[]"},
      {"start", echo(&decode_install_start_response),
       R"({"message":"started","progress":{"state":"running","step":"s","detail":"d",)"
       R"("updated_at_unix":3},"accepted":true})",
       R"({"accepted":true,"progress":{"state":"running","step":"s","detail":"d",)"
       R"("updated_at_unix":3},"message":"started"})"},
      {"recovery", echo(&decode_recovery_action_response), R"({"message":"ok","accepted":false})",
       R"({"accepted":false,"message":"ok"})"},
  };
  for (const auto& c : cases) {
    auto out = c.run(c.body);
    // A row that fails to decode ends the whole test, since there is no output to compare; a mere
    // mismatch below lets the remaining rows run.
    ASSERT_TRUE(out.ok()) << c.what << ": " << out.error().message();
    EXPECT_EQ(*out, c.expected) << c.what;
  }
}

}  // namespace
}  // namespace zefra
