/*
 * Checks that redact_secrets returns a JSON body written out anew with its secret values masked,
 * or nullopt when the body is not one JSON value or nests too deep. One test compares whole
 * results against a table; the other feeds it what encode produces for real request types, so a
 * secret key that the encoders spell differently from the redactor shows up as a leak.
 */
#include "model/secrets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/codec.h"

namespace zefra {
namespace {

struct Case {
  std::string name;
  std::string body;
  // nullopt means no text is returned at all; a body with nothing to hide still comes back as
  // text.
  std::optional<std::string> expected;
};

TEST(RedactSecrets, EverySecretValueAtAnyDepthAndNothingElse) {
  // Results are compared as exact strings, so key order and spacing count. A null accessKey stays
  // null, while an empty string inside secrets is masked like any other value.
  const std::vector<Case> cases = {
      {"cloud settings", R"({"apiBaseUrl":"https://c","accessKey":"k-1"})",
       R"({"apiBaseUrl":"https://c","accessKey":"********"})"},
      {"absent access key stays null", R"({"apiBaseUrl":null,"accessKey":null})",
       R"({"apiBaseUrl":null,"accessKey":null})"},
      {"secrets maps keep their names, in a list too",
       R"({"gateways":[{"id":"tg1","settings":{"chat_id":"1"},"secrets":{"bot_token":"b","x":""}}],)"
       R"("llm_provider":{"kind":"open-ai","secrets":{"api_key":"sk"}}})",
       R"({"gateways":[{"id":"tg1","settings":{"chat_id":"1"},"secrets":{"bot_token":"********",)"
       R"("x":"********"}}],"llm_provider":{"kind":"open-ai","secrets":{"api_key":"********"}}})"},
      {"a secrets value of another shape is hidden whole", R"({"secrets":["a","b"]})",
       R"({"secrets":"********"})"},
      {"names of secrets in a view are not secret", R"({"secret_fields":["api_key"]})",
       R"({"secret_fields":["api_key"]})"},
      {"a top-level array", R"([{"accessKey":"k"}])", R"([{"accessKey":"********"}])"},
      {"not JSON", "ok", std::nullopt},
      {"two values", "{} {}", std::nullopt},
      // The trace shows what the JSON library makes of a body, whatever its spelling.
      {"a key given twice keeps its first place and its last value",
       R"({"accessKey":"k1","id":1,"accessKey":"k2","secrets":null,"secrets":{"a":"s"}})",
       R"({"accessKey":"********","id":1,"secrets":{"a":"********"}})"},
      {"numbers as the library writes them",
       "[1.50,1E2,-0,-5,99999999999999999999,18446744073709551615]",
       "[1.5,100.0,0,-5,1e+20,18446744073709551615]"},
      {"a byte order mark is skipped", "\xEF\xBB\xBF{\"accessKey\":\"k\"}",
       R"({"accessKey":"********"})"},
      {"nested deeper than any record", std::string(600, '[') + std::string(600, ']'),
       std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(redact_secrets(c.body), c.expected) << c.name;
  }
}

// The encoders name the same keys, so what goes on the wire is what the trace hides.
TEST(RedactSecrets, EncodedRequestsKeepNoSecretValue) {
  SetupDraftRequest draft;
  // Every secret value carries the marker SECRET in capitals, which the lower-case key "secrets"
  // does not match in the search below.
  draft.gateways.push_back({"tg1", GatewayKind::telegram, true, {{"chat_id", "1"}},
                            {{"bot_token", "tg-SECRET"}}});
  draft.llm_provider = LlmProviderDraftRequest{LlmProviderKind::open_ai, {{"model", "m"}},
                                               {{"api_key", "sk-SECRET"}}};
  const CloudConfig cloud{"https://c", "ck-SECRET"};
  for (const std::string& body : {encode(draft), encode(cloud)}) {
    const auto redacted = redact_secrets(body);
    // Must stop the test here, since the next checks dereference the result.
    ASSERT_TRUE(redacted.has_value()) << body;
    EXPECT_EQ(redacted->find("SECRET"), std::string::npos) << *redacted;
    // Without this check, a body that had lost its secret fields altogether would also pass the
    // search above.
    EXPECT_NE(redacted->find(kRedacted), std::string::npos) << *redacted;
  }
}

}  // namespace
}  // namespace zefra
