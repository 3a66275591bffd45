// Client-side validation: the settings and secrets each LLM and gateway kind needs.
#pragma once

#include <span>
#include <string_view>

#include "config/loaded_setup.h"
#include "model/records.h"
#include "util/result.h"

namespace zefra {

// What a kind needs: settings and secrets that must be present and not blank, in the order
// they are checked.
struct Requirements {
  std::span<const std::string_view> settings;
  std::span<const std::string_view> secrets;
};
Requirements llm_requirements(LlmProviderKind kind);
Requirements gateway_requirements(GatewayKind kind);

Result<void> validate_client_side(const LoadedSetup& setup);

}  // namespace zefra
