/*
 * Checks how a wanted setup is turned into a plan: the differences from what the device holds, and
 * the writes that would be sent. Two builders give a stored setup and a wanted one that differ in
 * chosen ways, and setup_changes compares them. One test reads the changes as finished lines,
 * another looks at the raw fields to prove that no secret value is carried along. The last one
 * fixes the order of the writes for each action.
 */
#include "install/plan.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zefra::install {
namespace {

// Keeps the order of the changes, so the tables check their sequence as well as their wording.
std::vector<std::string> lines_of(const std::vector<Change>& changes) {
  std::vector<std::string> lines;
  for (const auto& change : changes) lines.push_back(change_line(change));
  return lines;
}

// The view names a stored secret, bot_token, but holds no value for it. That is why a secret given
// again can only be reported as set, never as unchanged.
SetupDraftView stored_kitchen() {
  SetupDraftView v;
  v.version = 3;
  v.device_name = "kitchen";
  v.timezone = "Europe/Berlin";
  v.llm_provider =
      LlmProviderDraftView{LlmProviderKind::ollama,
                           {{"base_url", "http://127.0.0.1:11434"}, {"default", "llama3.2"}},
                           {}};
  v.gateways = {
      GatewayDraftView{"tg1", GatewayKind::telegram, true, {{"chat_id", "-1"}}, {"bot_token"}},
      GatewayDraftView{"hook", GatewayKind::webhook, true, {{"url", "https://h"}}, {}}};
  return v;
}

// Built to differ from stored_kitchen() in each way at once: tg1 is changed, dc1 is new, hook is
// gone and the provider is another kind. The time zone is equal on purpose and must give no line.
SetupDraftRequest wanted_lab() {
  SetupDraftRequest d;
  d.device_name = "lab-pi";
  d.timezone = "Europe/Berlin";
  d.llm_provider = LlmProviderDraftRequest{LlmProviderKind::open_ai,
                                           {{"default", "gpt-4o-mini"}},
                                           {{"api_key", "sk-VALUE-never-shown"}}};
  d.gateways = {GatewayDraftRequest{"tg1", GatewayKind::telegram, false, {{"chat_id", "-2"}}, {}},
                GatewayDraftRequest{"dc1", GatewayKind::discord, true, {}, {{"bot_token", "x"}}}};
  return d;
}

// An absent value prints as (none), and an equal one prints nothing. A secret shows only set or
// removed.
TEST(SetupChanges, EveryKindOfDifferenceAsOneLine) {
  struct Case {
    const char* name;
    SetupDraftRequest draft;
    std::optional<CloudConfig> cloud;
    std::optional<SetupDraftView> stored;
    std::optional<CloudConfig> stored_cloud;
    std::vector<std::string> lines;
  };
  // Matches stored_kitchen() in each plain value, yet it does carry a bot_token. The one expected
  // line comes from that token.
  SetupDraftRequest same_no_secrets;
  same_no_secrets.device_name = "kitchen";
  same_no_secrets.timezone = "Europe/Berlin";
  same_no_secrets.llm_provider =
      LlmProviderDraftRequest{LlmProviderKind::ollama,
                              {{"base_url", "http://127.0.0.1:11434"}, {"default", "llama3.2"}},
                              {}};
  same_no_secrets.gateways = {
      GatewayDraftRequest{
          "tg1", GatewayKind::telegram, true, {{"chat_id", "-1"}}, {{"bot_token", "t"}}},
      GatewayDraftRequest{"hook", GatewayKind::webhook, true, {{"url", "https://h"}}, {}}};
  // Names only a provider kind, so the rows that use it leave nothing but cloud lines to report.
  SetupDraftRequest minimal;
  minimal.llm_provider = LlmProviderDraftRequest{LlmProviderKind::ollama, {}, {}};

  // A gateway that is added or dropped takes one line in total: dc1 brings a bot_token, but only
  // "gateways: + dc1 (discord)" is expected. Dropped gateways follow the changed and added ones,
  // and cloud lines come last. An absent cloud section means no cloud change, whereas a given one
  // without an access key removes the stored key.
  const Case cases[] = {
      {"against a stored draft: values, kinds, settings, secrets, gateways",
       wanted_lab(),
       std::nullopt,
       stored_kitchen(),
       std::nullopt,
       {"device_name: kitchen \u2192 lab-pi", "llm_provider.kind: ollama \u2192 open-ai",
        "llm_provider.settings.base_url: http://127.0.0.1:11434 \u2192 (none)",
        "llm_provider.settings.default: llama3.2 \u2192 gpt-4o-mini",
        "llm_provider.secrets.api_key: set", "gateways.tg1.enabled: true \u2192 false",
        "gateways.tg1.settings.chat_id: -1 \u2192 -2", "gateways.tg1.secrets.bot_token: removed",
        "gateways: + dc1 (discord)", "gateways: - hook (webhook)"}},
      {"the same setup: only its secrets, which cannot be compared",
       same_no_secrets,
       std::nullopt,
       stored_kitchen(),
       std::nullopt,
       {"gateways.tg1.secrets.bot_token: set"}},
      {"nothing stored: everything from (none), cloud too",
       wanted_lab(),
       CloudConfig{"https://cloud.example/api", "ak-VALUE"},
       std::nullopt,
       CloudConfig{},
       {"device_name: (none) \u2192 lab-pi", "timezone: (none) \u2192 Europe/Berlin",
        "llm_provider.kind: (none) \u2192 open-ai",
        "llm_provider.settings.default: (none) \u2192 gpt-4o-mini",
        "llm_provider.secrets.api_key: set", "gateways: + tg1 (telegram)",
        "gateways: + dc1 (discord)", "cloud.api_base_url: (none) \u2192 https://cloud.example/api",
        "cloud.access_key: set"}},
      {"cloud settings replace the stored ones: a dropped access key is removed",
       minimal,
       CloudConfig{"https://cloud.example/api", std::nullopt},
       SetupDraftView{1, 1, std::nullopt, std::nullopt, {}, LlmProviderDraftView{}},
       CloudConfig{"https://old.example", "ak-OLD"},
       {"cloud.api_base_url: https://old.example \u2192 https://cloud.example/api",
        "cloud.access_key: removed"}},
      {"no cloud section: the stored cloud settings are left alone",
       minimal,
       std::nullopt,
       SetupDraftView{1, 1, std::nullopt, std::nullopt, {}, LlmProviderDraftView{}},
       CloudConfig{"https://old.example", "ak-OLD"},
       {}},
      {"texts from the setup and the service cannot drive the terminal",
       [] {
         // Only the name is filled in on both sides, so the single expected line shows the
         // escaping of the old and the new text.
         SetupDraftRequest d;
         d.device_name = "new\x1b[2J";
         return d;
       }(),
       std::nullopt,
       [] {
         SetupDraftView v;
         v.device_name = "old\r";
         return v;
       }(),
       std::nullopt,
       {"device_name: old\\r \u2192 new\\x1b[2J"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lines_of(setup_changes(c.draft, c.cloud, c.stored, c.stored_cloud)), c.lines);
  }
}

// The rendered lines could hide a leak, so this test reads the changes themselves. The values
// searched for appear in both the wanted and the stored settings.
TEST(SetupChanges, SecretsCarryWordsNeverValues) {
  const auto changes = setup_changes(wanted_lab(), CloudConfig{std::nullopt, "ak-VALUE"},
                                     stored_kitchen(), CloudConfig{std::nullopt, "ak-OLD"});
  std::vector<std::string> secrets;
  for (const auto& change : changes) {
    // Both ends are optional, and an absent one is unequal to any text, so no check for a value is
    // needed before comparing.
    for (const auto& value : {change.from, change.to}) {
      EXPECT_NE(value, "sk-VALUE-never-shown");
      EXPECT_NE(value, "ak-VALUE");
      EXPECT_NE(value, "ak-OLD");
    }
    if (change.form == Change::Form::secret) {
      // Reads `to` without a check: a change of the secret form must say what will be left, while
      // `from` may be absent and is then written as null.
      secrets.push_back(change.path + " " + change.from.value_or("null") + " " + *change.to);
    }
  }
  // `from` says whether the device held the secret; `to` what the apply leaves.
  EXPECT_EQ(secrets, (std::vector<std::string>{"llm_provider.secrets.api_key null set",
                                               "gateways.tg1.secrets.bot_token set removed",
                                               "cloud.access_key set set"}));
}

// The flag tells whether cloud settings are to be sent; without it only the first write drops out.
// The actions none and follow write nothing, even when the flag is true.
TEST(PlannedWrites, InTheOrderTheInstallSequenceSendsThem) {
  EXPECT_EQ(planned_writes(Action::apply, true),
            (std::vector<std::string_view>{"PUT /api/v1/cloud/config", "PUT /api/v1/setup/draft",
                                           "POST /api/v1/install/start"}));
  EXPECT_EQ(
      planned_writes(Action::resume, false),
      (std::vector<std::string_view>{"PUT /api/v1/setup/draft", "POST /api/v1/install/start"}));
  EXPECT_TRUE(planned_writes(Action::none, true).empty());
  EXPECT_TRUE(planned_writes(Action::follow, true).empty());
}

}  // namespace
}  // namespace zefra::install
