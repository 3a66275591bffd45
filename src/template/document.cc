// The keys of a starting setup file come from the kinds' rows, the same rows validation
// checks, so a template always passes validate once its variables are set.
#include "template/document.h"

#include <fmt/format.h>

#include "config/setup_defaults.h"

namespace zefra::setup_template {
namespace {

using nlohmann::ordered_json;

constexpr std::string_view kCloudAccessKeyVar = "ZEFRA_CLOUD_ACCESS_KEY";

// Fills `target` and records each comment under `path`, which must be spelled just as the YAML
// writer builds it while walking the document, such as "gateways[0].settings.<key>". A comment
// whose path differs is silently left out of the YAML. Settings get their row's example value;
// secrets get only a reference, never a value.
void add_section(Document& d, ordered_json& target, const std::string& path,
                 std::span<const KindSetting> settings, std::span<const std::string_view> secrets,
                 std::string_view variable_stem, int ordinal) {
  ordered_json values = ordered_json::object();
  for (const KindSetting& setting : settings) {
    const std::string key(setting.key);
    values[key] = std::string(setting.example);
    d.comments[path + ".settings." + key] = std::string(setting.comment);
  }
  target["settings"] = std::move(values);
  d.comments[path + ".settings"] = "Settings, all text";
  // A kind without secrets gets no "secrets" key at all, rather than an empty object.
  if (secrets.empty()) return;
  ordered_json references = ordered_json::object();
  for (const std::string_view key : secrets) {
    const std::string var = secret_variable(variable_stem, key, ordinal);
    references[std::string(key)] = "${" + var + "}";
    d.comments[path + ".secrets." + std::string(key)] = "Secret: export " + var;
    // The same `var` goes into the reference, its comment and this list, so the note of needed
    // variables agrees with the document.
    d.variables.push_back(var);
  }
  target["secrets"] = std::move(references);
  d.comments[path + ".secrets"] = "Secrets, as ${NAME} references to the environment";
}

}  // namespace

// Keys are printed in the order they are inserted here, so moving a block reorders the file.
// `variables` and `summary` grow in the same order: provider, gateways, cloud.
Document build(LlmProviderKind llm, const std::vector<GatewayKind>& gateways, bool cloud) {
  Document d;
  d.doc["device_name"] = kFallbackDeviceName;
  d.comments["device_name"] = "The device's name, shown in zefra Cloud and in the claim";
  d.doc["timezone"] = kFallbackTimezone;
  d.comments["timezone"] = "Time-zone name such as Europe/Berlin";

  const LlmKindInfo& provider_kind = info_of(llm);
  const std::string llm_kind(provider_kind.wire);
  ordered_json provider = ordered_json::object();
  provider["kind"] = llm_kind;
  d.comments["llm_provider"] = "The LLM the agent uses";
  d.comments["llm_provider.kind"] = std::string(provider_kind.description);
  add_section(d, provider, "llm_provider", provider_kind.settings, provider_kind.secrets,
              provider_kind.variable_stem, 1);
  d.doc["llm_provider"] = std::move(provider);
  d.summary = "LLM provider " + llm_kind;

  if (!gateways.empty()) {
    ordered_json list = ordered_json::array();
    std::map<GatewayKind, int> seen;
    for (const GatewayKind kind : gateways) {
      // Counts per kind, starting from the zero that `seen[kind]` creates. For kinds A, B, A the
      // ordinals are 1, 1, 2, so the ids of the two A entries end in 1 and 2.
      const int ordinal = ++seen[kind];
      const GatewayKindInfo& row = info_of(kind);
      // Taken before the push below, so the size is the index this entry will have: 0 for the
      // first. Unlike `ordinal`, it counts gateways of every kind.
      const std::string path = fmt::format("gateways[{}]", list.size());
      const std::string gateway_kind(row.wire);
      ordered_json gateway = ordered_json::object();
      gateway["id"] = std::string(row.id_stem) + std::to_string(ordinal);
      d.comments[path + ".id"] = "Any name, unique among the gateways";
      gateway["kind"] = gateway_kind;
      d.comments[path + ".kind"] = std::string(row.description);
      add_section(d, gateway, path, row.settings, row.secrets, row.variable_stem, ordinal);
      list.push_back(std::move(gateway));
      d.summary += ", gateway " + gateway_kind;
    }
    d.doc["gateways"] = std::move(list);
    d.comments["gateways"] = "Messaging gateways, in order";
  }

  if (cloud) {
    ordered_json section = ordered_json::object();
    section["api_base_url"] = kDefaultCloudApiBase;
    d.comments["cloud.api_base_url"] = "zefra Cloud API to register with";
    // A literal "${ZEFRA_CLOUD_ACCESS_KEY}"; the environment is not read here.
    section["access_key"] = "${" + std::string(kCloudAccessKeyVar) + "}";
    d.comments["cloud.access_key"] = "Secret: export " + std::string(kCloudAccessKeyVar);
    d.variables.emplace_back(kCloudAccessKeyVar);
    d.doc["cloud"] = std::move(section);
    d.comments["cloud"] = "Registration with zefra Cloud";
    d.summary += ", registration with zefra Cloud";
  }
  return d;
}

std::string needs_text(const Document& d) {
  if (d.variables.empty()) return "no environment variables";
  std::string text;
  // `text` is empty only before the first name, so two variables give "A, B" with no stray
  // separator.
  for (const auto& var : d.variables) text += (text.empty() ? "" : ", ") + var;
  return text;
}

}  // namespace zefra::setup_template
