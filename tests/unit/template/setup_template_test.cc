/*
 * Builds starting setup files for chosen providers, gateways and cloud registration and compares
 * them with what a user should get. The YAML test pins the complete text of one large combination;
 * the JSON test takes the smallest one and checks the note, the provider and which keys are left
 * out. In both, a secret would appear only as a reference to an environment variable, and the note
 * at the top lists the variables to export.
 */
#include "template/setup_template.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace zefra {
namespace {

// The whole YAML text for one full combination, as a user sees it.
TEST(SetupTemplate, YamlHasTheModelineACommentOnEveryKeyAndReferencesForSecrets) {
  // Telegram is asked for twice to show the numbering, which counts per kind: the gateways become
  // tg1, mail1 and tg2, and the second bot token gets the suffix _2, so the two bots do not share
  // a variable. The list after Needs follows the order of the file: provider, gateways, cloud. The
  // chat id and the ports are quoted because YAML would otherwise read them as numbers, while
  // settings are text. The comparison is exact, so a reworded key comment has to be changed here
  // too.
  EXPECT_EQ(setup_template_yaml(LlmProviderKind::open_ai,
                                {GatewayKind::telegram, GatewayKind::email, GatewayKind::telegram},
                                true),
            R"(# yaml-language-server: $schema=/usr/share/zefra-setup/setup-file.schema.json
# A starting setup file: LLM provider open-ai, gateway telegram, gateway email, gateway telegram, registration with zefra Cloud.
# Change the example values, export the variables it needs, then:
#   zefra-setup validate --file setup.yaml
#   zefra-setup apply --file setup.yaml --wait
# Needs: OPENAI_API_KEY, TELEGRAM_BOT_TOKEN, SMTP_PASSWORD, TELEGRAM_BOT_TOKEN_2, ZEFRA_CLOUD_ACCESS_KEY
device_name: my-zefra  # The device's name, shown in zefra Cloud and in the claim
timezone: UTC  # Time-zone name such as Europe/Berlin
llm_provider:  # The LLM the agent uses
  kind: open-ai  # OpenAI's hosted models
  settings:  # Settings, all text
    model: gpt-4o-mini  # Model to use
  secrets:  # Secrets, as ${NAME} references to the environment
    api_key: ${OPENAI_API_KEY}  # Secret: export OPENAI_API_KEY
gateways:  # Messaging gateways, in order
  - id: tg1  # Any name, unique among the gateways
    kind: telegram  # A Telegram bot
    settings:  # Settings, all text
      chat_id: "-100123456"  # Chat the bot talks in (its numeric id)
    secrets:  # Secrets, as ${NAME} references to the environment
      bot_token: ${TELEGRAM_BOT_TOKEN}  # Secret: export TELEGRAM_BOT_TOKEN
  - id: mail1  # Any name, unique among the gateways
    kind: email  # A mailbox read over IMAP and answered over SMTP
    settings:  # Settings, all text
      imap_host: imap.example.com  # IMAP server the agent reads mail from
      imap_port: "993"  # IMAP port
      smtp_host: smtp.example.com  # SMTP server the agent sends mail through
      smtp_port: "587"  # SMTP port
      sender_email: agent@example.com  # Address the agent sends from
    secrets:  # Secrets, as ${NAME} references to the environment
      smtp_password: ${SMTP_PASSWORD}  # Secret: export SMTP_PASSWORD
  - id: tg2  # Any name, unique among the gateways
    kind: telegram  # A Telegram bot
    settings:  # Settings, all text
      chat_id: "-100123456"  # Chat the bot talks in (its numeric id)
    secrets:  # Secrets, as ${NAME} references to the environment
      bot_token: ${TELEGRAM_BOT_TOKEN_2}  # Secret: export TELEGRAM_BOT_TOKEN_2
cloud:  # Registration with zefra Cloud
  api_base_url: https://api.zefra.cloud  # zefra Cloud API to register with
  access_key: ${ZEFRA_CLOUD_ACCESS_KEY}  # Secret: export ZEFRA_CLOUD_ACCESS_KEY
)");
}

TEST(SetupTemplate, JsonCarriesTheNoteFirstAndTheSameKeys) {
  const auto doc = setup_template_json(LlmProviderKind::ollama, {}, false);
  ASSERT_TRUE(doc.is_object());
  // JSON has no comments, so the note travels as a key of its own and has to come before the
  // settings.
  EXPECT_EQ(doc.begin().key(), "_comment");
  EXPECT_EQ(doc["_comment"],
            "A starting setup file: LLM provider ollama. Change the example values and export the "
            "variables it needs. Needs: no environment variables. Schema: "
            "/usr/share/zefra-setup/setup-file.schema.json");
  // This provider needs no secret, so there is no secrets key at all, which agrees with the note's
  // "no environment variables".
  EXPECT_EQ(doc["llm_provider"].dump(),
            R"({"kind":"ollama","settings":{"base_url":"http://127.0.0.1:11434","default":"llama3.2"}})");
  // An empty gateway list and a declined registration leave their keys out, instead of writing an
  // empty list or object.
  EXPECT_FALSE(doc.contains("gateways"));
  EXPECT_FALSE(doc.contains("cloud"));
}

}  // namespace
}  // namespace zefra
