#include "model/secrets.h"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "model/json_tree.h"

namespace zefra {
namespace {

using nlohmann::ordered_json;

// The tree as the library's document, for the one compact form every body is shown in. A key
// given twice keeps its first place and its last value, as the library's own reading does.
ordered_json document(const JsonNode& node) {
  switch (node.kind) {
    case JsonNode::Kind::null:
      return nullptr;
    case JsonNode::Kind::boolean:
      return node.boolean;
    case JsonNode::Kind::negative:
      return node.negative;
    case JsonNode::Kind::unsigned_int:
      return node.unsigned_int;
    case JsonNode::Kind::floating:
      // Written the library's way ("1E2" as 100.0), whatever the text's spelling was.
      return std::strtod(node.text.c_str(), nullptr);
    case JsonNode::Kind::string:
      return node.text;
    case JsonNode::Kind::array: {
      ordered_json array = ordered_json::array();
      for (const auto& item : node.items) array.push_back(document(item));
      return array;
    }
    case JsonNode::Kind::object: {
      ordered_json object = ordered_json::object();
      for (std::size_t i = 0; i < node.items.size(); ++i) {
        object[node.keys[i]] = document(node.items[i]);
      }
      return object;
    }
  }
  return nullptr;
}

void redact(ordered_json& value) {
  if (value.is_array()) {
    for (auto& item : value) redact(item);
    return;
  }
  if (!value.is_object()) return;
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string& key = it.key();
    ordered_json& member = it.value();
    if (key == kSecretsKey) {
      if (member.is_object()) {
        // Replaces each value whole, even a nested object or array, so nothing beneath it needs a
        // visit.
        for (auto& secret : member) secret = kRedacted;
      } else if (!member.is_null()) {
        member = kRedacted;  // not the record's shape, but whatever it holds is meant secret
      }
    } else if (key == kAccessKeyKey) {
      if (!member.is_null()) member = kRedacted;
    } else {
      redact(member);
    }
  }
}

}  // namespace

std::optional<std::string> redact_secrets(std::string_view body) {
  // A body is shown whatever its byte order mark; the depth bound keeps a hostile one from
  // exhausting the stack of the walks below.
  auto tree = read_json_tree(body, JsonReadOptions{.allow_byte_order_mark = true});
  if (!tree) return std::nullopt;
  ordered_json value = document(*tree);
  redact(value);
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace zefra
