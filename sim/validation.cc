#include "validation.h"

#include <algorithm>

namespace sim {
namespace {

// These lists are both the check in kind_field() and what the public accessors return. The spans
// point at static arrays and stay valid for the whole run.
constexpr std::string_view kGatewayKinds[] = {"telegram", "discord", "email", "webhook"};
constexpr std::string_view kLlmKinds[] = {"ollama", "open-ai", "azure-open-ai", "google",
                                          "open-ai-compatible"};

}  // namespace

std::span<const std::string_view> gateway_kinds() { return kGatewayKinds; }
std::span<const std::string_view> llm_kinds() { return kLlmKinds; }

namespace {

// Null and absent differ: `"timezone": null` gives nullopt, while leaving `timezone` out is an
// error from field().
std::optional<std::string> nullable_string_field(const Json& object, const char* key,
                                                 const std::string& what) {
  const Json& value = field(object, key, what);
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) throw BadRequest{what + ": `" + key + "` must be a string or null"};
  return value.get<std::string>();
}

// Values are not converted: a number such as `{"port": 8080}` in the settings of the first gateway
// is refused with "gateways[0]: `settings.port` must be a string". The std::map gives the views
// their key order.
std::map<std::string, std::string> string_map_field(const Json& object, const char* key,
                                                    const std::string& what) {
  const Json& value = field(object, key, what);
  if (!value.is_object()) throw BadRequest{what + ": `" + key + "` must be an object"};
  std::map<std::string, std::string> out;
  for (const auto& item : value.items()) {
    if (!item.value().is_string()) {
      throw BadRequest{what + ": `" + key + "." + item.key() + "` must be a string"};
    }
    out[item.key()] = item.value().get<std::string>();
  }
  return out;
}

// The comparison is exact, so "Email" is an unknown kind. The range is passed as two pointers
// because the gateway and provider lists differ in length.
std::string kind_field(const Json& object, const std::string& what,
                       const std::string_view* kinds_begin, const std::string_view* kinds_end) {
  const std::string kind = string_field(object, "kind", what);
  if (std::find(kinds_begin, kinds_end, kind) == kinds_end) {
    throw BadRequest{what + ": unknown kind '" + kind + "'"};
  }
  return kind;
}

Json settings_json(const std::map<std::string, std::string>& settings) {
  Json out = Json::object();
  for (const auto& [key, value] : settings) out[key] = value;
  return out;
}

// Only the names of secrets that hold a value, never the values.
Json secret_fields(const std::map<std::string, std::string>& secrets) {
  Json out = Json::array();
  for (const auto& [key, value] : secrets) {
    if (!value.empty()) out.push_back(key);
  }
  return out;
}

// The index is used only for error texts and counts from 0. The secret values are read to learn
// which are filled, then dropped with the local map, so the view cannot give them back.
Json gateway_view(const Json& gateway, std::size_t index) {
  const std::string what = "gateways[" + std::to_string(index) + "]";
  require_object(gateway, what);
  require_known_keys(gateway, {"id", "kind", "enabled", "settings", "secrets"}, what);
  const std::string id = string_field(gateway, "id", what);
  const std::string kind =
      kind_field(gateway, what, std::begin(kGatewayKinds), std::end(kGatewayKinds));
  const Json& enabled = field(gateway, "enabled", what);
  if (!enabled.is_boolean()) throw BadRequest{what + ": `enabled` must be a boolean"};
  const auto settings = string_map_field(gateway, "settings", what);
  const auto secrets = string_map_field(gateway, "secrets", what);
  return Json{{"id", id},
              {"kind", kind},
              {"enabled", enabled.get<bool>()},
              {"settings", settings_json(settings)},
              {"secret_fields", secret_fields(secrets)}};
}

// Needs an object; draft_view() handles a null provider before calling this.
Json llm_view(const Json& llm) {
  const std::string what = "llm_provider";
  require_object(llm, what);
  require_known_keys(llm, {"kind", "settings", "secrets"}, what);
  const std::string kind = kind_field(llm, what, std::begin(kLlmKinds), std::end(kLlmKinds));
  const auto settings = string_map_field(llm, "settings", what);
  const auto secrets = string_map_field(llm, "secrets", what);
  return Json{{"kind", kind},
              {"settings", settings_json(settings)},
              {"secret_fields", secret_fields(secrets)}};
}

}  // namespace

// Parser errors become BadRequest, the one type the callers in the test hooks catch. An empty body
// is not valid JSON and ends up here as an error too.
Json parse_body(std::string_view body) {
  try {
    return Json::parse(body);
  } catch (const Json::exception& e) {
    throw BadRequest{std::string("invalid JSON body: ") + e.what()};
  }
}

void require_object(const Json& value, const std::string& what) {
  if (!value.is_object()) throw BadRequest{what + " must be an object"};
}

// Needs an object. An empty key list refuses every key, which is how mark_claimed() accepts
// nothing but `{}`. Missing keys are not noticed here; field() reports those.
void require_known_keys(const Json& object, std::initializer_list<std::string_view> keys,
                        const std::string& what) {
  for (const auto& item : object.items()) {
    if (std::find(keys.begin(), keys.end(), item.key()) == keys.end()) {
      throw BadRequest{what + ": unknown field `" + item.key() + "`"};
    }
  }
}

const Json& field(const Json& object, const char* key, std::string_view what) {
  const auto it = object.find(key);
  if (it == object.end()) throw BadRequest{std::string(what) + ": missing field `" + key + "`"};
  return *it;
}

std::string string_field(const Json& object, const char* key, const std::string& what) {
  const Json& value = field(object, key, what);
  if (!value.is_string()) throw BadRequest{what + ": `" + key + "` must be a string"};
  return value.get<std::string>();
}

// The four request fields must all be present, though the name, the timezone and the provider may
// be null and the gateway list may be empty. One bad gateway rejects the whole draft. Version and
// time come from the caller and are stored unchanged.
Json draft_view(const Json& request, std::uint16_t version, std::uint64_t updated_at_unix) {
  const std::string what = "setup draft";
  require_object(request, what);
  require_known_keys(request, {"device_name", "timezone", "gateways", "llm_provider"}, what);
  const auto device_name = nullable_string_field(request, "device_name", what);
  const auto timezone = nullable_string_field(request, "timezone", what);
  const Json& gateways = field(request, "gateways", what);
  if (!gateways.is_array()) throw BadRequest{what + ": `gateways` must be an array"};
  Json gateway_views = Json::array();
  for (std::size_t i = 0; i < gateways.size(); ++i) {
    gateway_views.push_back(gateway_view(gateways[i], i));
  }
  const Json& llm = field(request, "llm_provider", what);
  const Json llm_provider = llm.is_null() ? Json(nullptr) : llm_view(llm);
  return Json{{"version", version},
              {"updated_at_unix", updated_at_unix},
              {"device_name", device_name ? Json(*device_name) : Json(nullptr)},
              {"timezone", timezone ? Json(*timezone) : Json(nullptr)},
              {"gateways", gateway_views},
              {"llm_provider", llm_provider}};
}

// An absent key stays absent in the result instead of becoming null, so `{}` gives `{}`. An
// explicit null is refused, as it is not a string.
Json cloud_config(const Json& request) {
  require_object(request, "cloud config");
  require_known_keys(request, {"apiBaseUrl", "accessKey"}, "cloud config");
  Json out = Json::object();
  for (const char* key : {"apiBaseUrl", "accessKey"}) {
    const auto it = request.find(key);
    if (it == request.end()) continue;
    if (!it->is_string())
      throw BadRequest{std::string("cloud config: `") + key + "` must be a string"};
    out[key] = *it;
  }
  return out;
}

// Only the type is checked; whether the text names an install step is left to the caller. Absent
// gives nullopt, but null is an error.
std::optional<std::string> retry_from_step(const Json& request) {
  require_object(request, "install start");
  require_known_keys(request, {"retry_from_step"}, "install start");
  const auto it = request.find("retry_from_step");
  if (it == request.end()) return std::nullopt;
  if (!it->is_string()) throw BadRequest{"install start: `retry_from_step` must be a string"};
  return it->get<std::string>();
}

// The name is not compared with the known install steps, and unknown keys are ignored.
Checkpoint checkpoint_from_json(const Json& value, std::size_t index) {
  const std::string what = "checkpoints[" + std::to_string(index) + "]";
  require_object(value, what);
  Checkpoint checkpoint;
  checkpoint.name = string_field(value, "name", what);
  checkpoint.label = string_field(value, "label", what);
  const Json& completed = field(value, "completed", what);
  if (!completed.is_boolean()) throw BadRequest{what + ": `completed` must be a boolean"};
  checkpoint.completed = completed.get<bool>();
  const auto at = value.find("completed_at_unix");
  if (at != value.end() && !at->is_null()) {
    // A negative number or a fraction fails this test: -1 and 1.5 are both refused. Null and
    // absent leave the time at its default.
    if (!at->is_number_unsigned()) {
      throw BadRequest{what + ": `completed_at_unix` must be an unsigned integer or null"};
    }
    checkpoint.completed_at = at->get<std::uint64_t>();
  }
  return checkpoint;
}

}  // namespace sim
