// The JSON type of the simulator: records keep their own key order on the wire.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace sim {

using Json = nlohmann::ordered_json;

// Compact text; invalid UTF-8 in stored strings is replaced rather than thrown on.
inline std::string dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace sim
