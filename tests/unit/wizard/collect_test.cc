/*
 * Runs the language model prompt with scripted answers, and renders the review of a new draft and
 * the summary of a saved one. Visible answers come from a string stream and the hidden key from a
 * FakeTerminal, while everything shown is collected in a second stream and compared whole. A
 * change of wording or spacing in these screens therefore needs the same change in the expected
 * texts. The small builder functions make the drafts that the tables then vary.
 */
#include "wizard/collect.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "unit/wizard/fake_terminal.h"
#include "wizard/constants.h"

namespace zefra {
namespace {

using testing::FakeTerminal;

// The list ends before the marker because the suggested number differs from row to row; each row
// adds its own marker after it.
const std::string kChoiceList = "   1) Ollama Cloud\n   2) Local Ollama\n";
// Belongs to the local choice alone. The hosted rows leave it out of their expected screens, so
// printing it there would fail them.
const std::string kLocalHelp =
    std::string("  Local: http://127.0.0.1:11434/v1 \u2014 Cloud: ") + kHostedOllamaEndpoint + "\n";

// secret_fields takes the names of stored secrets, such as api_key, and no secret value is set
// here. The same builder serves the prompt tests as a prefill and the summary tests as a saved
// provider.
LlmProviderDraftView view(StringMap settings, std::vector<std::string> secret_fields = {}) {
  LlmProviderDraftView v;
  v.kind = LlmProviderKind::ollama;
  v.settings = std::move(settings);
  v.secret_fields = std::move(secret_fields);
  return v;
}

// A row is one whole dialogue. The visible lines answer the choice, then the base URL (local
// only), then the model; the key is typed last, at the terminal. An empty visible line takes the
// value in brackets, so the number of lines in a row has to match the number of questions on its
// path.
TEST(PromptLlmPrefilled, ChoicesPrefillsAndResultingProvider) {
  struct Case {
    const char* name;
    std::optional<LlmProviderDraftView> prefill;
    std::string input;  // visible answers
    std::string typed;  // hidden entry
    StringMap settings;
    StringMap secrets;
    // The string stream echoes nothing, so visible answers do not show up here. The stars do,
    // because the prompt writes them itself.
    std::string screen;
  };
  // In the last row 3 and 0 are out of range, and each brings the hint and the marker again
  // without the list. Then 01 counts as 1, and my-model answers the model question. In the row
  // with a saved api_key nothing is typed and the resulting secrets are empty: a stored secret is
  // not carried into the result.
  const Case cases[] = {
      {"no prefill: hosted by default",
       std::nullopt,
       "\n\n",
       "ok-key-1\n",
       {{"base_url", kHostedOllamaEndpoint},
        {"default", "kimi-k2.6"},
        {"provider", "ollama-cloud"}},
       {{"api_key", "ok-key-1"}},
       kChoiceList + "> [1] \n" + "\u273B Default model\n> [kimi-k2.6] \n" +
           "\u273B Ollama cloud API key\n> ********\n"},
      {"local with every default and no key",
       std::nullopt,
       "2\n\n\n",
       "\n",
       {{"base_url", "http://127.0.0.1:11434/v1"}, {"default", "llama3.2"}, {"provider", "ollama"}},
       {},
       kChoiceList + "> [1] \n" + kLocalHelp + "\u273B Base URL\n> [http://127.0.0.1:11434/v1] \n" +
           "  Model name Ollama should run.\n\u273B Default model\n> [llama3.2] \n" +
           "  Optional. Required for hosted Ollama.\n\u273B API key (cloud only)\n> \n"},
      {"local prefill suggests choice 2 and its values; other settings dropped",
       view({{"base_url", "http://gpu:11434/v1"},
             {"default", "mistral"},
             {"provider", "ollama"},
             {"temperature", "0.2"}},
            {"api_key"}),
       "\n\n\n",
       "",
       {{"base_url", "http://gpu:11434/v1"}, {"default", "mistral"}, {"provider", "ollama"}},
       {},
       kChoiceList + "> [2] \n" + kLocalHelp + "\u273B Base URL\n> [http://gpu:11434/v1] \n" +
           "  Model name Ollama should run.\n\u273B Default model\n> [mistral] \n" +
           "  Optional. Required for hosted Ollama.\n\u273B API key (cloud only)\n> \n"},
      {"prefill without a provider setting suggests local",
       view({{"default", "phi3"}}),
       "\n\nqwen2\n",
       "local-key\n",
       {{"base_url", "http://127.0.0.1:11434/v1"}, {"default", "qwen2"}, {"provider", "ollama"}},
       {{"api_key", "local-key"}},
       kChoiceList + "> [2] \n" + kLocalHelp + "\u273B Base URL\n> [http://127.0.0.1:11434/v1] \n" +
           "  Model name Ollama should run.\n\u273B Default model\n> [phi3] \n" +
           "  Optional. Required for hosted Ollama.\n\u273B API key (cloud only)\n> *********\n"},
      {"hosted prefill suggests choice 1 and its model; its base URL is not kept",
       view({{"base_url", "https://elsewhere/v1"},
             {"default", "qwen3"},
             {"provider", "ollama-cloud"}}),
       "\n\n",
       "k\n",
       {{"base_url", kHostedOllamaEndpoint}, {"default", "qwen3"}, {"provider", "ollama-cloud"}},
       {{"api_key", "k"}},
       kChoiceList + "> [1] \n" + "\u273B Default model\n> [qwen3] \n" +
           "\u273B Ollama cloud API key\n> *\n"},
      {"+1 picks hosted against a local suggestion",
       view({{"provider", "ollama"}}),
       "+1\n\n",
       "k\n",
       {{"base_url", kHostedOllamaEndpoint},
        {"default", "kimi-k2.6"},
        {"provider", "ollama-cloud"}},
       {{"api_key", "k"}},
       kChoiceList + "> [2] \n" + "\u273B Default model\n> [kimi-k2.6] \n" +
           "\u273B Ollama cloud API key\n> *\n"},
      {"01 picks hosted; a wrong number repeats only the marker",
       std::nullopt,
       "3\n0\n01\nmy-model\n",
       "k\n",
       {{"base_url", kHostedOllamaEndpoint}, {"default", "my-model"}, {"provider", "ollama-cloud"}},
       {{"api_key", "k"}},
       kChoiceList +
           "> [1]   Enter a number 1\u20132.\n> [1]   Enter a number 1\u20132.\n> [1] \n" +
           "\u273B Default model\n> [kimi-k2.6] \n\u273B Ollama cloud API key\n> *\n"},
  };
  for (const auto& c : cases) {
    // Terminal and streams keep a read position, so every row needs fresh ones; bytes left over
    // from one row would answer the questions of the next.
    FakeTerminal terminal;
    terminal.typed = c.typed;
    std::ostringstream out;
    std::istringstream in(c.input);
    auto provider = prompt_llm_prefilled(out, in, terminal, c.prefill);
    // Has to stop the test on failure, since the lines below reach into the value.
    ASSERT_TRUE(provider.ok()) << c.name << ": " << provider.error().full_text();
    // Hosted and local share this kind. What tells them apart is the provider setting,
    // ollama-cloud or ollama.
    EXPECT_EQ(provider->kind, LlmProviderKind::ollama) << c.name;
    EXPECT_EQ(provider->settings, c.settings) << c.name;
    // A key left empty must leave no api_key entry at all, not an entry with an empty value.
    EXPECT_EQ(provider->secrets, c.secrets) << c.name;
    EXPECT_EQ(out.str(), c.screen) << c.name;
  }
}

TEST(PromptLlmPrefilled, HostedKeyIsRequired) {
  FakeTerminal terminal;
  // Two spaces trim to nothing, which counts as no key. The visible lines have by then picked
  // choice 1 and taken the default model.
  terminal.typed = "  \n";
  std::ostringstream out;
  std::istringstream in("1\n\n");
  auto provider = prompt_llm_prefilled(out, in, terminal, std::nullopt);
  ASSERT_FALSE(provider.ok());
  EXPECT_EQ(provider.error().full_text(), "Ollama cloud API key is required");
}

TEST(PromptLlmPrefilled, EmptyPrefilledModelInsistsOnAnAnswer) {
  FakeTerminal terminal;
  terminal.typed = "k\n";
  std::ostringstream out;
  // 1 picks hosted, the empty line meets a model question whose default is empty and is refused,
  // and m1 answers when it is asked again.
  std::istringstream in("1\n\nm1\n");
  auto provider = prompt_llm_prefilled(out, in, terminal,
                                       view({{"provider", "ollama-cloud"}, {"default", ""}}));
  ASSERT_TRUE(provider.ok());
  EXPECT_EQ(provider->settings.at("default"), "m1");
  // No brackets appear after the marker, because an empty saved model is no default. The hint
  // follows the marker on the same line, which gives the three spaces.
  EXPECT_NE(out.str().find("\u273B Default model\n>   (required)\n"), std::string::npos);
}

// A draft with a name, a zone and a local provider but without secrets or gateways. The layout
// cases copy it and change what they need.
SetupDraftRequest local_draft() {
  SetupDraftRequest draft;
  draft.device_name = "lab-7";
  draft.timezone = "Europe/Berlin";
  LlmProviderDraftRequest llm;
  llm.settings = {
      {"provider", "ollama"}, {"base_url", "http://127.0.0.1:11434/v1"}, {"default", "llama3.2"}};
  draft.llm_provider = llm;
  return draft;
}

GatewayDraftRequest gateway(std::string id, GatewayKind kind, bool enabled) {
  GatewayDraftRequest g;
  g.id = std::move(id);
  g.kind = kind;
  g.enabled = enabled;
  return g;
}

// The local Ollama review a fresh start shows is pinned whole, through the real binary, by the
// wizard's end-to-end test; these are the layouts it does not reach.
TEST(PrintReview, Layouts) {
  struct Case {
    const char* name;
    SetupDraftRequest draft;
    std::optional<CloudConfig> cloud;
    std::string text;
  };
  SetupDraftRequest hosted = local_draft();
  // The settings are given as provider, base_url, default, but the expected text lists them in key
  // order: base_url, default, provider.
  hosted.llm_provider->settings = {
      {"provider", "ollama-cloud"}, {"base_url", "https://h/v1"}, {"default", "kimi-k2.6"}};
  hosted.llm_provider->secrets = {{"api_key", "sk-live-123"}, {"aux", "aux-secret-9"}};
  // With nothing set, the name and the zone show a dash, whereas the AI line is missing
  // altogether.
  SetupDraftRequest bare;
  SetupDraftRequest with_gateways = local_draft();
  with_gateways.llm_provider.reset();
  // The disabled gateway has to appear in the review. The summary of a saved draft, tested below,
  // hides such a gateway.
  with_gateways.gateways = {gateway("tg1", GatewayKind::telegram, true),
                            gateway("hook", GatewayKind::webhook, false)};

  // The cloud line has three forms: the base URL when there is one, a dash for a cloud without
  // one, and skip when there is no cloud at all.
  const Case cases[] = {
      {"hosted with secrets and cloud", hosted,
       CloudConfig{"https://api.example.test", "ak-secret-5"},
       "  Device : lab-7\n"
       "  Zone   : Europe/Berlin\n"
       "  AI     : ollama\n"
       "          base_url: https://h/v1\n"
       "          default: kimi-k2.6\n"
       "          provider: ollama-cloud\n"
       "          api_key: ********\n"
       "          aux: ********\n"
       "  Msgs   : none\n"
       "  Cloud  : https://api.example.test\n"
       "\n"},
      {"absent values and a cloud without base URL", bare, CloudConfig{std::nullopt, "x"},
       "  Device : \u2014\n"
       "  Zone   : \u2014\n"
       "  Msgs   : none\n"
       "  Cloud  : \u2014\n"
       "\n"},
      {"every gateway is listed", with_gateways, std::nullopt,
       "  Device : lab-7\n"
       "  Zone   : Europe/Berlin\n"
       "  Msgs   :\n"
       "          tg1 (telegram)\n"
       "          hook (webhook)\n"
       "  Cloud  : skip\n"
       "\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    ASSERT_TRUE(print_review(out, c.draft, c.cloud).ok()) << c.name;
    EXPECT_EQ(out.str(), c.text) << c.name;
    // The comparison above already implies this. It keeps its worth when the expected text is
    // edited, since a secret pasted into it would still fail here.
    for (const char* secret : {"sk-live-123", "aux-secret-9", "ak-secret-5"}) {
      EXPECT_EQ(out.str().find(secret), std::string::npos) << c.name;
    }
  }
}

// The summary differs from the review in three ways: no empty line at the end, disabled gateways
// left out, and no cloud line unless a base URL is present.
TEST(PrintDraftSummary, Layouts) {
  struct Case {
    const char* name;
    SetupDraftView draft;
    std::optional<CloudConfig> cloud;
    std::string text;
  };
  SetupDraftView saved;
  saved.device_name = "lab-7";
  saved.timezone = "UTC";
  // The secret names are out of alphabetical order on purpose of the check: the output must keep
  // zeta_key before api_key, while the settings above them are sorted by key.
  saved.llm_provider =
      view({{"provider", "ollama-cloud"}, {"default", "kimi-k2.6"}}, {"zeta_key", "api_key"});
  SetupDraftView with_gateways = saved;
  with_gateways.llm_provider.reset();
  GatewayDraftView on;
  on.id = "tg1";
  on.kind = GatewayKind::telegram;
  on.enabled = true;
  GatewayDraftView off;
  off.id = "mail";
  off.kind = GatewayKind::email;
  off.enabled = false;
  // The disabled gateway comes first, so a listing that stopped at it would lose tg1.
  with_gateways.gateways = {off, on};
  SetupDraftView all_disabled = with_gateways;
  // With gateways that are all disabled, the heading stands with nothing under it. The word none
  // is kept for an empty list.
  all_disabled.gateways = {off};
  SetupDraftView empty;
  // Every text of a saved draft comes from the service.
  SetupDraftView hostile;
  hostile.device_name = "lab\x1b]0;owned\x07";
  // Printed raw, the line end would start a second line that looks like a genuine Zone line.
  // Escaped, the whole value stays on one line.
  hostile.timezone = "UTC\r\nZone   : fake";
  // Key, value and secret name each carry a control byte, so all three must be escaped. The value
  // is split to keep the 2 out of the hex escape.
  hostile.llm_provider = view({{"def\x1b[8mault",
                                "m\x9b"
                                "2J"}},
                              {"key\x7f"});
  GatewayDraftView odd = on;
  odd.id = "tg\x1b[2J";
  hostile.gateways = {odd};

  // An empty base URL and an absent one differ: the last row prints the cloud label with nothing
  // after it, while the row with an absent URL prints no cloud line.
  const Case cases[] = {
      {"secret names in their own order, cloud line with base", saved,
       CloudConfig{"https://api.example.test", "ak-1"},
       "  Device : lab-7\n"
       "  Zone   : UTC\n"
       "  AI     : ollama\n"
       "          default: kimi-k2.6\n"
       "          provider: ollama-cloud\n"
       "          zeta_key: ********\n"
       "          api_key: ********\n"
       "  Msgs   : none\n"
       "  Cloud  : https://api.example.test\n"},
      {"no cloud settings: no cloud line", saved, std::nullopt,
       "  Device : lab-7\n"
       "  Zone   : UTC\n"
       "  AI     : ollama\n"
       "          default: kimi-k2.6\n"
       "          provider: ollama-cloud\n"
       "          zeta_key: ********\n"
       "          api_key: ********\n"
       "  Msgs   : none\n"},
      {"disabled gateways are hidden; no base URL, no cloud line", with_gateways,
       CloudConfig{std::nullopt, "ak-1"},
       "  Device : lab-7\n"
       "  Zone   : UTC\n"
       "  Msgs   :\n"
       "          tg1 (telegram)\n"},
      {"only disabled gateways", all_disabled, std::nullopt,
       "  Device : lab-7\n"
       "  Zone   : UTC\n"
       "  Msgs   :\n"},
      {"control characters are shown escaped", hostile,
       CloudConfig{"https://x.test/\x1b[H", std::nullopt},
       "  Device : lab\\x1b]0;owned\\x07\n"
       "  Zone   : UTC\\r\\nZone   : fake\n"
       "  AI     : ollama\n"
       "          def\\x1b[8mault: m\\x9b2J\n"
       "          key\\x7f: ********\n"
       "  Msgs   :\n"
       "          tg\\x1b[2J (telegram)\n"
       "  Cloud  : https://x.test/\\x1b[H\n"},
      {"nothing saved", empty, CloudConfig{"", std::nullopt},
       "  Device : \u2014\n"
       "  Zone   : \u2014\n"
       "  Msgs   : none\n"
       "  Cloud  : \n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    ASSERT_TRUE(print_draft_summary(out, c.draft, c.cloud).ok()) << c.name;
    EXPECT_EQ(out.str(), c.text) << c.name;
    // Two rows carry this access key in their cloud settings, and it must not reach the screen,
    // not even as stars.
    EXPECT_EQ(out.str().find("ak-1"), std::string::npos) << c.name;
  }
}

}  // namespace
}  // namespace zefra
