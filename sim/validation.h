// Checking request bodies: a body that is not JSON, or not the record the endpoint takes, is
// a BadRequest whose message names the problem (answered as 400 {"error": message}).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "install.h"
#include "json.h"

namespace sim {

struct BadRequest {
  std::string message;
};

// The kinds a draft may name. The simulator keeps its own lists, as it keeps its own JSON
// handling, so that it checks the client rather than repeating it; a test holds the two
// vocabularies equal.
std::span<const std::string_view> gateway_kinds();
std::span<const std::string_view> llm_kinds();

Json parse_body(std::string_view body);
void require_object(const Json& value, const std::string& what);
// Rejects keys the record does not define, so a misspelt key is a visible error.
void require_known_keys(const Json& object, std::initializer_list<std::string_view> keys,
                        const std::string& what);
// `what` names the record in the error; a view, so that no temporary string is bound in a
// call whose result is a reference into `object`.
const Json& field(const Json& object, const char* key, std::string_view what);
std::string string_field(const Json& object, const char* key, const std::string& what);

// A SetupDraftRequest as its stored view: settings sorted by key, secrets reduced to the
// sorted names of those that hold a value.
Json draft_view(const Json& request, std::uint16_t version, std::uint64_t updated_at_unix);

// {"apiBaseUrl","accessKey"}, both optional strings.
Json cloud_config(const Json& request);

// The optional `retry_from_step` of an InstallStartRequest.
std::optional<std::string> retry_from_step(const Json& request);

// One entry of a checkpoint list set through the test hooks.
Checkpoint checkpoint_from_json(const Json& value, std::size_t index);

}  // namespace sim
