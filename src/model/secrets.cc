/*
 * Parses a body, overwrites its secret values in place while walking down through arrays and
 * objects, and prints the tree again with members in their original order.
 */
#include "model/secrets.h"

#include <nlohmann/json.hpp>

namespace zefra {
namespace {

using nlohmann::ordered_json;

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
  ordered_json value = ordered_json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  redact(value);
  // The replace handler substitutes invalid UTF-8 where the default would throw.
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace zefra
