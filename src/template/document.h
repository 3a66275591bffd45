// A starting setup file as a document: its keys in order, a comment for each, and the
// variables it references. The YAML and JSON writers print it.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "model/kinds.h"

namespace zefra::setup_template {

inline constexpr std::string_view kSchemaPath = "/usr/share/zefra-setup/setup-file.schema.json";

struct Document {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  // By path: "llm_provider.settings.model", "gateways[0].id".
  std::map<std::string, std::string> comments;
  std::vector<std::string> variables;  // in order of first reference
  std::string summary;                 // "LLM provider open-ai, gateway telegram"
};

// Every key the kinds need, with the example values and comments of their rows in
// model/kinds; secrets as ${NAME} references.
Document build(LlmProviderKind llm, const std::vector<GatewayKind>& gateways, bool cloud);

// "OPENAI_API_KEY, TELEGRAM_BOT_TOKEN", or "no environment variables".
std::string needs_text(const Document& d);

}  // namespace zefra::setup_template
