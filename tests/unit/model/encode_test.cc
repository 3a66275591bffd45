/*
 * Fixes the exact request text that encode produces for setup drafts, cloud settings and install
 * starts. One table compares whole strings, so key order, spacing, escaping and the treatment of
 * absent values are all covered, and a separate test feeds in bytes that are not valid UTF-8.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "model/codec.h"

namespace zefra {
namespace {

// Fills each part of a draft once: a gateway with secrets, one with empty maps, and a provider.
SetupDraftRequest full_draft() {
  SetupDraftRequest d;
  d.device_name = "kitchen-pi";
  d.timezone = "Europe/Z\xC3\xBCrich";
  GatewayDraftRequest tg;
  tg.id = "tg";
  tg.kind = GatewayKind::telegram;
  tg.enabled = true;
  tg.settings.emplace("token_hint", "x");  // inserted first, written second
  tg.settings.emplace("chat_id", "42");
  tg.secrets.emplace("bot_token", "T");
  // Its maps stay empty and must still be written, as {} and not left out.
  GatewayDraftRequest mail;
  mail.id = "mail";
  mail.kind = GatewayKind::email;
  mail.enabled = false;
  d.gateways = {tg, mail};
  LlmProviderDraftRequest llm;
  llm.kind = LlmProviderKind::azure_open_ai;
  // The quote in base_url must be escaped in the output, and default, though listed first, is
  // written after base_url.
  llm.settings = {{"default", "gpt"}, {"base_url", "http://a\"b"}};
  llm.secrets = {{"api_key", "K"}};
  d.llm_provider = llm;
  return d;
}

TEST(Encode, RequestBodiesAreCompactInTableOrder) {
  struct Case {
    const char* what;
    std::function<std::string()> encode;
    std::string expected;
  };
  // Absent values follow two rules: a draft writes null, while cloud settings and start requests
  // leave the key out.
  const Case cases[] = {
      {"empty draft", [] { return encode(SetupDraftRequest{}); },
       R"({"device_name":null,"timezone":null,"gateways":[],"llm_provider":null})"},
      {"full draft", [] { return encode(full_draft()); },
       "{\"device_name\":\"kitchen-pi\",\"timezone\":\"Europe/Z\xC3\xBCrich\",\"gateways\":["
       R"({"id":"tg","kind":"telegram","enabled":true,"settings":{"chat_id":"42","token_hint":"x"},)"
       R"("secrets":{"bot_token":"T"}},)"
       R"({"id":"mail","kind":"email","enabled":false,"settings":{},"secrets":{}}],)"
       R"("llm_provider":{"kind":"azure-open-ai","settings":{"base_url":"http://a\"b",)"
       R"("default":"gpt"},"secrets":{"api_key":"K"}}})"},
      {"cloud config empty", [] { return encode(CloudConfig{}); }, "{}"},
      {"cloud config access key only",
       [] {
         return encode(CloudConfig{std::nullopt, std::string("k")});
       },
       R"({"accessKey":"k"})"},
      {"cloud config both",
       [] {
         return encode(CloudConfig{std::string("https://c/api"), std::string("k")});
       },
       R"({"apiBaseUrl":"https://c/api","accessKey":"k"})"},
      {"start without step", [] { return encode(InstallStartRequest{}); }, "{}"},
      {"start from a step", [] { return encode(InstallStartRequest{std::string("network")}); },
       R"({"retry_from_step":"network"})"},
      {"control characters escaped",
       [] { return encode(InstallStartRequest{std::string("a\nb\x01")}); },
       R"({"retry_from_step":"a\nb\u0001"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.encode(), c.expected) << c.what;
}

TEST(Encode, InvalidUtf8IsReplacedNotThrown) {
  SetupDraftRequest d;
  d.device_name = "bad\xFF";
  std::string body;
  // A strict JSON dump throws on the stray FF byte. It must instead become EF BF BD, the UTF-8
  // form of the replacement character U+FFFD.
  ASSERT_NO_THROW(body = encode(d));
  EXPECT_EQ(body,
            "{\"device_name\":\"bad\xEF\xBF\xBD\",\"timezone\":null,\"gateways\":[],"
            "\"llm_provider\":null}");
}

}  // namespace
}  // namespace zefra
