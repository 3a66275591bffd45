// The starting setup files that `template` prints.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "model/kinds.h"

namespace zefra {

// YAML: the schema modeline, a note naming the variables it needs, then every key the kinds
// need with a comment on each; secrets as ${NAME} references.
std::string setup_template_yaml(LlmProviderKind llm, const std::vector<GatewayKind>& gateways,
                                bool cloud);

// The same document as JSON, its note in `_comment` first.
nlohmann::ordered_json setup_template_json(LlmProviderKind llm,
                                           const std::vector<GatewayKind>& gateways, bool cloud);

}  // namespace zefra
