// The starting setup files that `template` prints: one document, written as YAML or JSON.
#include "template/setup_template.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "template/document.h"
#include "template/yaml_writer.h"

namespace zefra {

std::string setup_template_yaml(LlmProviderKind llm, const std::vector<GatewayKind>& gateways,
                                bool cloud) {
  return setup_template::write_yaml(setup_template::build(llm, gateways, cloud));
}

// JSON has no comments: the note goes first, in the `_comment` key the loader ignores.
nlohmann::ordered_json setup_template_json(LlmProviderKind llm,
                                           const std::vector<GatewayKind>& gateways, bool cloud) {
  const setup_template::Document d = setup_template::build(llm, gateways, cloud);
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  doc["_comment"] = fmt::format(
      "A starting setup file: {}. Change the example values and export the variables it "
      "needs. Needs: {}. Schema: {}",
      d.summary, setup_template::needs_text(d), setup_template::kSchemaPath);
  for (auto it = d.doc.begin(); it != d.doc.end(); ++it) doc[it.key()] = *it;
  return doc;
}

}  // namespace zefra
