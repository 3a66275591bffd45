// validate_client_side: the settings and secrets each LLM and gateway kind needs, checked
// before anything is sent.
#include "config/validate.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/terminal_text.h"
#include "util/text.h"

namespace zefra {
namespace {

constexpr std::string_view kOllamaSettings[] = {"base_url", "default"};
constexpr std::string_view kModel[] = {"model"};
constexpr std::string_view kApiKey[] = {"api_key"};
constexpr std::string_view kAzureSettings[] = {"endpoint", "deployment", "api_version"};
constexpr std::string_view kCompatibleSettings[] = {"base_url", "model"};
constexpr std::string_view kTelegramSettings[] = {"chat_id"};
constexpr std::string_view kBotToken[] = {"bot_token"};
constexpr std::string_view kDiscordSettings[] = {"guild_id", "channel_id"};
constexpr std::string_view kEmailSettings[] = {"imap_host", "imap_port", "smtp_host", "smtp_port",
                                               "sender_email"};
constexpr std::string_view kEmailSecrets[] = {"smtp_password"};
constexpr std::string_view kWebhookSettings[] = {"route_name"};
constexpr std::string_view kWebhookSecrets[] = {"secret"};
constexpr std::span<const std::string_view> kNothing{};

}  // namespace

Requirements llm_requirements(LlmProviderKind kind) {
  switch (kind) {
    case LlmProviderKind::ollama:
      return {kOllamaSettings, kNothing};
    case LlmProviderKind::open_ai:
    case LlmProviderKind::google:
      return {kModel, kApiKey};
    case LlmProviderKind::azure_open_ai:
      return {kAzureSettings, kApiKey};
    case LlmProviderKind::open_ai_compatible:
      return {kCompatibleSettings, kNothing};
  }
  return {kNothing, kNothing};
}

Requirements gateway_requirements(GatewayKind kind) {
  switch (kind) {
    case GatewayKind::telegram:
      return {kTelegramSettings, kBotToken};
    case GatewayKind::discord:
      return {kDiscordSettings, kBotToken};
    case GatewayKind::email:
      return {kEmailSettings, kEmailSecrets};
    case GatewayKind::webhook:
      return {kWebhookSettings, kWebhookSecrets};
  }
  return {kNothing, kNothing};
}

namespace {

// The first required key that is missing or blank.
std::optional<std::string_view> first_unmet(std::span<const std::string_view> keys,
                                            const StringMap& map) {
  for (const std::string_view key : keys) {
    auto it = map.find(std::string(key));
    if (it == map.end() || trim_unicode(it->second).empty()) return key;
  }
  return std::nullopt;
}

}  // namespace

Result<void> validate_client_side(const LoadedSetup& setup) {
  const auto& provider = setup.draft.llm_provider;
  if (!provider) return Error("llm_provider is required");
  const Requirements llm = llm_requirements(provider->kind);
  const std::string kind(to_string(provider->kind));
  if (const auto key = first_unmet(llm.settings, provider->settings)) {
    return Error("llm_provider.settings." + std::string(*key) + " is required for " + kind);
  }
  if (const auto key = first_unmet(llm.secrets, provider->secrets)) {
    return Error("llm_provider.secrets." + std::string(*key) + " is required for " + kind);
  }

  for (const auto& gateway : setup.draft.gateways) {
    if (!gateway.enabled) continue;
    const Requirements req = gateway_requirements(gateway.kind);
    if (const auto key = first_unmet(req.settings, gateway.settings)) {
      return Error("gateway '" + escape_for_terminal(gateway.id) + "' settings." +
                   std::string(*key) + " is required");
    }
    if (const auto key = first_unmet(req.secrets, gateway.secrets)) {
      return Error("gateway '" + escape_for_terminal(gateway.id) + "' secrets." +
                   std::string(*key) + " is required");
    }
  }
  return {};
}

}  // namespace zefra
