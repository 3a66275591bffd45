// validate_client_side: the settings and secrets each LLM and gateway kind needs (its row in
// model/kinds), checked before anything is sent.
#include "config/validate.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/terminal_text.h"
#include "util/text.h"

namespace zefra {
namespace {

// Together with the overload below, this lets first_unmet walk a list of KindSetting entries or of
// bare keys with the same loop.
std::string_view key_of(const KindSetting& setting) { return setting.key; }
std::string_view key_of(std::string_view key) { return key; }

// The first required key that is missing or blank.
template <class Key>
std::optional<std::string_view> first_unmet(std::span<const Key> keys, const StringMap& map) {
  for (const Key& entry : keys) {
    const std::string_view key = key_of(entry);
    auto it = map.find(std::string(key));
    // The end test must come first, since it->second may not be read for an absent key. A value of
    // only spaces, such as "  ", trims to empty and counts as unmet.
    if (it == map.end() || trim_unicode(it->second).empty()) return key;
  }
  return std::nullopt;
}

}  // namespace

Result<void> validate_client_side(const LoadedSetup& setup) {
  const auto& provider = setup.draft.llm_provider;
  // Has to precede info_of, which reads the kind through provider.
  if (!provider) return Error("llm_provider is required");
  const LlmKindInfo& llm = info_of(provider->kind);
  const std::string kind(llm.wire);
  // Settings are checked before secrets and the first gap returns, so a provider lacking both is
  // told only about the setting.
  if (const auto key = first_unmet(llm.settings, provider->settings)) {
    return Error("llm_provider.settings." + std::string(*key) + " is required for " + kind);
  }
  if (const auto key = first_unmet(llm.secrets, provider->secrets)) {
    return Error("llm_provider.secrets." + std::string(*key) + " is required for " + kind);
  }

  for (const auto& gateway : setup.draft.gateways) {
    // A disabled gateway may stay incomplete without failing the setup.
    if (!gateway.enabled) continue;
    const GatewayKindInfo& req = info_of(gateway.kind);
    if (const auto key = first_unmet(req.settings, gateway.settings)) {
      // The id comes from the setup, so it is escaped for display; the key comes from the kind's
      // own list.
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
