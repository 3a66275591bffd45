/*
 * Checks that validate_client_side finds the required settings and secrets that a loaded setup
 * lacks, and that it reports just the first. Each row builds a LoadedSetup in memory, with no file
 * parsed, and compares the text from outcome() with the exact message. The rows also pin the order
 * of checks: the provider before the gateways, settings before secrets, and gateways in list
 * order. Gateway rows start from a provider that passes, because a provider error would hide
 * theirs.
 */
#include "config/validate.h"

#include <gtest/gtest.h>

#include <string>

namespace zefra {
namespace {

// Leaves everything but the provider at its default, so the result has no gateways. Omitting
// `secrets` gives an empty map, which is how the rows express a missing key.
LoadedSetup with_llm(LlmProviderKind kind, StringMap settings, StringMap secrets = {}) {
  LoadedSetup s;
  s.draft.llm_provider = LlmProviderDraftRequest{kind, std::move(settings), std::move(secrets)};
  return s;
}

// The smallest provider that passes: two settings and no secrets. The required name here is
// `default`; a row below shows that `model` does not stand in for it.
LoadedSetup ollama_ok() {
  return with_llm(LlmProviderKind::ollama, {{"base_url", "http://l"}, {"default", "m"}});
}

// Starts from ollama_ok() so that validation gets past the provider and reaches the gateways.
LoadedSetup with_gateways(std::vector<GatewayDraftRequest> gateways) {
  LoadedSetup s = ollama_ok();
  s.draft.gateways = std::move(gateways);
  return s;
}

// Folds success and failure into one string, so a single comparison covers both whether validation
// passed and what it said.
std::string outcome(const Result<void>& r) { return r ? "ok" : r.error().full_text(); }

TEST(ValidateClientSide, LlmProviderRequirements) {
  using K = LlmProviderKind;
  struct Case {
    std::string name;
    LoadedSetup setup;
    std::string expected;
  };
  // Several rows lack more than one value, to show which is named first: google with a blank model
  // and no key reports the model. Azure goes through endpoint, deployment, api_version, then the
  // key. A value made up of white space counts as missing, including U+00A0 and U+3000, yet ` g `
  // passes because only a wholly blank value is refused.
  const Case cases[] = {
      {"no provider", LoadedSetup{}, "llm_provider is required"},
      {"ollama complete", ollama_ok(), "ok"},
      {"ollama without anything", with_llm(K::ollama, {}),
       "llm_provider.settings.base_url is required for ollama"},
      {"ollama with model but no default",
       with_llm(K::ollama, {{"base_url", "http://l"}, {"model", "m"}}),
       "llm_provider.settings.default is required for ollama"},
      {"open-ai complete", with_llm(K::open_ai, {{"model", "m"}}, {{"api_key", "k"}}), "ok"},
      {"open-ai key missing", with_llm(K::open_ai, {{"model", "m"}}),
       "llm_provider.secrets.api_key is required for open-ai"},
      {"open-ai key empty", with_llm(K::open_ai, {{"model", "m"}}, {{"api_key", ""}}),
       "llm_provider.secrets.api_key is required for open-ai"},
      {"open-ai key in settings does not count",
       with_llm(K::open_ai, {{"model", "m"}, {"api_key", "k"}}),
       "llm_provider.secrets.api_key is required for open-ai"},
      {"google model blank, settings before secrets", with_llm(K::google, {{"model", "   "}}),
       "llm_provider.settings.model is required for google"},
      {"google model in Unicode white space",
       with_llm(K::google, {{"model", "\xC2\xA0\xE3\x80\x80\t"}}, {{"api_key", "k"}}),
       "llm_provider.settings.model is required for google"},
      {"google complete with padding", with_llm(K::google, {{"model", " g "}}, {{"api_key", " k"}}),
       "ok"},
      {"keys compared exactly", with_llm(K::google, {{"Model", "g"}}, {{"api_key", "k"}}),
       "llm_provider.settings.model is required for google"},
      {"azure in table order",
       with_llm(K::azure_open_ai, {{"api_version", "v"}, {"deployment", "d"}}),
       "llm_provider.settings.endpoint is required for azure-open-ai"},
      {"azure deployment", with_llm(K::azure_open_ai, {{"endpoint", "e"}, {"api_version", "v"}}),
       "llm_provider.settings.deployment is required for azure-open-ai"},
      {"azure api version", with_llm(K::azure_open_ai, {{"endpoint", "e"}, {"deployment", "d"}}),
       "llm_provider.settings.api_version is required for azure-open-ai"},
      {"azure key",
       with_llm(K::azure_open_ai, {{"endpoint", "e"}, {"deployment", "d"}, {"api_version", "v"}}),
       "llm_provider.secrets.api_key is required for azure-open-ai"},
      {"compatible without secrets",
       with_llm(K::open_ai_compatible, {{"base_url", "http://x"}, {"model", "m"}}), "ok"},
      {"compatible model", with_llm(K::open_ai_compatible, {{"base_url", "http://x"}}),
       "llm_provider.settings.model is required for open-ai-compatible"},
  };
  // EXPECT lets the remaining rows run after a failure, and the row name tells which one failed.
  for (const auto& c : cases)
    EXPECT_EQ(outcome(validate_client_side(c.setup)), c.expected) << c.name;
}

TEST(ValidateClientSide, GatewayRequirements) {
  using G = GatewayKind;
  // Complete gateways that must pass as they are. They also serve as parts of failing rows, so
  // taking a value out of one changes what those rows report.
  const GatewayDraftRequest tg_ok{
      "tg1", G::telegram, true, {{"chat_id", "-100"}}, {{"bot_token", "t"}}};
  // Five settings and one secret, all present. The row with an empty password reuses its id and
  // settings, so that the secret is the sole thing wrong there.
  const GatewayDraftRequest email_ok{"mail",
                                     G::email,
                                     true,
                                     {{"imap_host", "h"},
                                      {"imap_port", "993"},
                                      {"smtp_host", "h"},
                                      {"smtp_port", "465"},
                                      {"sender_email", "a@b"}},
                                     {{"smtp_password", "p"}}};
  struct Case {
    std::string name;
    std::vector<GatewayDraftRequest> gateways;
    std::string expected;
  };
  // The `off` gateway appears twice with the same empty maps: disabled it passes, enabled it fails
  // at imap_host. The row `m` without smtp_port also lacks the sender and the password, which
  // fixes the order in which they are reported. Since ids go into the message, an ESC in one must
  // come out as the four characters `\x1b` and a CR as `\r`.
  const Case cases[] = {
      {"complete telegram and email", {tg_ok, email_ok}, "ok"},
      {"telegram without bot token",
       {{"tg1", G::telegram, true, {{"chat_id", "1"}}, {}}},
       "gateway 'tg1' secrets.bot_token is required"},
      {"disabled with empty maps", {{"off", G::email, false, {}, {}}}, "ok"},
      {"the same enabled",
       {{"off", G::email, true, {}, {}}},
       "gateway 'off' settings.imap_host is required"},
      {"discord in table order",
       {{"d", G::discord, true, {{"channel_id", "c"}}, {}}},
       "gateway 'd' settings.guild_id is required"},
      {"discord channel",
       {{"d", G::discord, true, {{"guild_id", "g"}}, {}}},
       "gateway 'd' settings.channel_id is required"},
      {"discord token blank",
       {{"d", G::discord, true, {{"guild_id", "g"}, {"channel_id", "c"}}, {{"bot_token", " \n"}}}},
       "gateway 'd' secrets.bot_token is required"},
      {"email sender",
       {{"m",
         G::email,
         true,
         {{"imap_host", "h"}, {"imap_port", "1"}, {"smtp_host", "h"}, {"smtp_port", "2"}},
         {{"smtp_password", "p"}}}},
       "gateway 'm' settings.sender_email is required"},
      {"email smtp port before sender",
       {{"m", G::email, true, {{"imap_host", "h"}, {"imap_port", "1"}, {"smtp_host", "h"}}, {}}},
       "gateway 'm' settings.smtp_port is required"},
      {"email password empty",
       {{email_ok.id, G::email, true, email_ok.settings, {{"smtp_password", ""}}}},
       "gateway 'mail' secrets.smtp_password is required"},
      {"webhook route",
       {{"w", G::webhook, true, {}, {{"secret", "s"}}}},
       "gateway 'w' settings.route_name is required"},
      {"webhook secret",
       {{"w", G::webhook, true, {{"route_name", "r"}}, {}}},
       "gateway 'w' secrets.secret is required"},
      {"first failing gateway in list order",
       {tg_ok, {"second", G::webhook, true, {}, {}}, {"third", G::telegram, true, {}, {}}},
       "gateway 'second' settings.route_name is required"},
      {"disabled ones are skipped in between",
       {{"skip", G::webhook, false, {}, {}}, {"next", G::telegram, true, {}, {}}},
       "gateway 'next' settings.chat_id is required"},
      {"an id holding control characters is shown escaped",
       {{"tg\x1b]0;x\x07\r", G::telegram, true, {}, {}}},
       "gateway 'tg\\x1b]0;x\\x07\\r' settings.chat_id is required"},
  };
  for (const auto& c : cases) {
    // with_gateways() takes its list by value, so each row's gateways are copied and the const
    // table stays intact.
    EXPECT_EQ(outcome(validate_client_side(with_gateways(c.gateways))), c.expected) << c.name;
  }
}

// Two faults at once, a provider without its key and a telegram gateway without chat_id or
// bot_token. The result must be the provider's message alone, not a joined list.
TEST(ValidateClientSide, OnlyTheLlmProblemIsReportedFirst) {
  LoadedSetup s = with_llm(LlmProviderKind::open_ai, {{"model", "m"}});
  // Enabled on purpose: a disabled gateway would be skipped, and the test would then prove nothing
  // about order.
  s.draft.gateways.push_back({"tg1", GatewayKind::telegram, true, {}, {}});
  EXPECT_EQ(outcome(validate_client_side(s)),
            "llm_provider.secrets.api_key is required for open-ai");
}

}  // namespace
}  // namespace zefra
