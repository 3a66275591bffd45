// Strict record decoding over the JSON tree (json_tree.h), compact request encoding, echoed
// --json form of records.
#include "model/codec.h"

#include <fmt/core.h>

#include <functional>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "model/json_tree.h"
#include "model/secrets.h"

namespace zefra {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

using Node = JsonNode;

// ---- reading values ----

using Path = std::string;

// The root path is empty, so a top-level key stands alone. Deeper paths grow step by step:
// `gateways`, then `gateways[0]` from index_path, then `gateways[0].id`.
Path member_path(const Path& parent, std::string_view key) {
  return parent.empty() ? std::string(key) : fmt::format("{}.{}", parent, key);
}
Path index_path(const Path& parent, std::size_t index) {
  return fmt::format("{}[{}]", parent, index);
}
// The result brings its own leading space, so callers append it straight after the expected type.
// For the root it is empty and the message simply ends there.
std::string at(const Path& path) { return path.empty() ? "" : fmt::format(" at `{}`", path); }

// String values are not quoted back: a misplaced secret must not end up in an error line.
std::string describe(const Node& n) {
  switch (n.kind) {
    case Node::Kind::null:
      return "null";
    case Node::Kind::boolean:
      return fmt::format("boolean `{}`", n.boolean);
    case Node::Kind::negative:
      // The parser reports an integer with a minus sign as signed, so `-0` arrives here with the
      // value 0. Formatting that value would print `0` and hide the sign that got it refused.
      return n.negative == 0 ? "integer `-0`" : fmt::format("integer `{}`", n.negative);
    case Node::Kind::unsigned_int:
      return fmt::format("integer `{}`", n.unsigned_int);
    case Node::Kind::floating:
      // Prints the number as the sender wrote it, so `1e3` is reported as `1e3` and not as 1000.
      return fmt::format("floating point `{}`", n.text);
    case Node::Kind::string:
      return "a string";
    case Node::Kind::array:
      return "an array";
    case Node::Kind::object:
      return "an object";
  }
  return "a value";
}

// For values of the wrong JSON kind; integers that do not fit are worded as "invalid value" by
// read_unsigned instead. A null id in the first gateway gives: invalid type: null, expected a
// string at `gateways[0].id`.
Error type_error(const Node& n, std::string_view expected, const Path& path) {
  return Error(fmt::format("invalid type: {}, expected {}{}", describe(n), expected, at(path)));
}

Result<std::string> read_string(const Node& n, const Path& path) {
  // The kind has to be checked before `text` is used, because floating point nodes fill `text`
  // too.
  if (n.kind != Node::Kind::string) return type_error(n, "a string", path);
  return n.text;
}

Result<bool> read_bool(const Node& n, const Path& path) {
  if (n.kind != Node::Kind::boolean) return type_error(n, "a boolean", path);
  return n.boolean;
}

// A JSON integer without sign, fraction or exponent that fits `max`.
Result<std::uint64_t> read_unsigned(const Node& n, const Path& path, std::uint64_t max,
                                    std::string_view width) {
  switch (n.kind) {
    case Node::Kind::unsigned_int:
      // The limit is inclusive: with u16, 65535 passes and 65536 is an invalid value.
      if (n.unsigned_int <= max) return n.unsigned_int;
      return Error(fmt::format("invalid value: integer `{}`, expected {}{}", n.unsigned_int, width,
                               at(path)));
    case Node::Kind::negative:
      // Reached for every integer written with a minus sign, `-0` included, so zero is accepted
      // only when written without one.
      return Error(fmt::format("invalid value: {}, expected {}{}", describe(n), width, at(path)));
    case Node::Kind::floating:
      // The parser hands integers beyond 64 bits over as floating point; keep them apart
      // from numbers written with a fraction or an exponent.
      if (n.text.find_first_of(".eE") == std::string::npos) {
        // 18446744073709551616, one more than a u64 holds, has only digits in its text and is
        // reported here as out of range. `5.0` and `1e3` contain a `.` or an `e` and fall through
        // to the type error, even though their values are whole.
        return Error(fmt::format("invalid value: integer `{}` out of range, expected {}{}", n.text,
                                 width, at(path)));
      }
      return type_error(n, width, path);
    default:
      return type_error(n, width, path);
  }
}

Result<std::uint64_t> read_u64(const Node& n, const Path& path) {
  return read_unsigned(n, path, UINT64_MAX, "u64");
}

Result<std::uint16_t> read_u16(const Node& n, const Path& path) {
  ZEFRA_TRY_ASSIGN(const std::uint64_t v, read_unsigned(n, path, UINT16_MAX, "u16"));
  // The cast loses nothing, since read_unsigned has already refused values above UINT16_MAX.
  return static_cast<std::uint16_t>(v);
}

// "`a`, `b`, `c`", for the enumerations' messages.
std::string backquoted(const std::vector<std::string_view>& names) {
  std::string list;
  for (std::string_view name : names) {
    if (!list.empty()) list += ", ";
    list += fmt::format("`{}`", name);
  }
  return list;
}

// Enum spellings are echoed: they are never secrets, and seeing the bad one helps. JSON
// escaping keeps control characters out of the terminal.
template <class E>
Result<E> read_enum(const Node& n, const Path& path,
                    std::optional<E> (*from_wire)(std::string_view),
                    const std::vector<std::string_view>& names) {
  // Built before any check because both the type error and the unknown variant message list the
  // accepted spellings.
  const std::string expected = backquoted(names);
  if (n.kind != Node::Kind::string) return type_error(n, fmt::format("one of {}", expected), path);
  // Only `from_wire` decides what is accepted; `names` serves the messages alone. The two must
  // list the same spellings, or an error would advertise a value that is then refused.
  if (auto value = from_wire(n.text)) return *value;
  // With its default error handler dump throws on bytes that are not UTF-8. Replacing them keeps a
  // bad spelling an ordinary Error result. The dump also supplies the double quotes around the
  // value.
  const std::string shown = json(n.text).dump(-1, ' ', false, json::error_handler_t::replace);
  return Error(fmt::format("unknown variant {}, expected one of {}{}", shown, expected, at(path)));
}

Result<GatewayKind> read_gateway_kind(const Node& n, const Path& path) {
  return read_enum(n, path, &gateway_kind_from_wire, gateway_kind_names());
}
Result<LlmProviderKind> read_llm_kind(const Node& n, const Path& path) {
  return read_enum(n, path, &llm_kind_from_wire, llm_kind_names());
}
Result<InstallState> read_install_state(const Node& n, const Path& path) {
  return read_enum(n, path, &install_state_from_wire, install_state_names());
}

// Keys are free-form here, so none is unknown or missing. A repeated key is no failure, unlike in
// read_object: the later value replaces the earlier one, and {"a":"1","a":"2"} yields a=2. One
// value that is not a string, null included, fails the whole map.
Result<StringMap> read_string_map(const Node& n, const Path& path) {
  if (n.kind != Node::Kind::object) return type_error(n, "a map of strings", path);
  StringMap map;
  for (std::size_t i = 0; i < n.items.size(); ++i) {
    // `keys` and `items` run in parallel: the value at index i belongs to the key at index i. The
    // key goes into the path, so a bad entry is reported as, say, `settings.host`.
    ZEFRA_TRY_ASSIGN(auto value, read_string(n.items[i], member_path(path, n.keys[i])));
    map.insert_or_assign(n.keys[i], std::move(value));
  }
  return map;
}

// The one signature shared by scalar, list and record readers. It lets a record reader be handed
// to field() or read_list() just like read_string, which is how nested records are read.
template <class T>
using Reader = Result<T> (*)(const Node&, const Path&);

// Stops at the first element that fails and returns its error, dropping the elements read so far.
// An empty array gives an empty list.
template <class T>
Result<std::vector<T>> read_list(const Node& n, const Path& path, Reader<T> element) {
  if (n.kind != Node::Kind::array) return type_error(n, "an array", path);
  std::vector<T> list;
  list.reserve(n.items.size());
  for (std::size_t i = 0; i < n.items.size(); ++i) {
    ZEFRA_TRY_ASSIGN(auto value, element(n.items[i], index_path(path, i)));
    list.push_back(std::move(value));
  }
  return list;
}

// Gives the list the two-argument Reader shape that field() needs; read_list itself takes a third
// argument.
Result<std::vector<std::string>> read_string_list(const Node& n, const Path& path) {
  return read_list<std::string>(n, path, &read_string);
}

// ---- reading records ----

enum class Sort { required, optional, defaulted };

// One row of a record's table. A required key must come. An optional one may be absent or null. A
// defaulted one may be absent, but if it comes its value must satisfy the reader, so null is
// refused.
struct Field {
  std::string_view key;
  Sort sort;
  // Members have different types, so each typed reader is hidden behind one callable that stores
  // its result itself and returns only a status.
  std::function<Result<void>(const Node&, const Path&)> read;
};

// Binds a reader to the member of the record under construction. An optional target is
// only assigned when a non-null value is present.
template <class Target, class T>
Field field(std::string_view key, Sort sort, Target& target, Reader<T> reader) {
  // The target is captured by reference: the record must stay in place and outlive the Field. The
  // record readers ensure this by building the table inside the read_object call and moving the
  // record out only afterwards.
  return Field{key, sort, [&target, reader](const Node& n, const Path& path) -> Result<void> {
                 // The reader yields a T, while the target may be a T or a std::optional of T; the
                 // plain assignment serves both.
                 ZEFRA_TRY_ASSIGN(target, reader(n, path));
                 return {};
               }};
}

// Walks the members in order: unknown keys are skipped whatever they hold, a defined key
// seen twice fails, optional nulls stay absent; then required keys that never came fail.
Result<void> read_object(const Node& n, const Path& path, std::initializer_list<Field> fields) {
  if (n.kind != Node::Kind::object) return type_error(n, "an object", path);
  // One flag per table row, at the same index as the row in `fields`.
  std::vector<bool> seen(fields.size(), false);
  for (std::size_t m = 0; m < n.items.size(); ++m) {
    const std::string& key = n.keys[m];
    std::size_t f = 0;
    for (const Field& candidate : fields) {
      if (candidate.key == key) break;
      ++f;
    }
    // No row matched, so `f` ran to the end. Leaving before the flags are touched also means an
    // unknown key may be repeated freely.
    if (f == fields.size()) continue;
    if (seen[f]) return Error(fmt::format("duplicate field `{}`", key));
    // Set before the null check, so a null counts as an occurrence:
    // {"timezone":null,"timezone":"UTC"} is a duplicate field, not a late value.
    seen[f] = true;
    const Field& def = *(fields.begin() + f);
    // Only optional fields skip null. For `settings`, which is defaulted, null goes on to
    // read_string_map and fails with "expected a map of strings".
    if (def.sort == Sort::optional && n.items[m].kind == Node::Kind::null) continue;
    ZEFRA_TRY(def.read(n.items[m], member_path(path, key)));
  }
  std::size_t f = 0;
  // Runs after all present members have been read, so a bad value is reported ahead of a missing
  // key. Among several missing keys, the first in table order is named, which makes the order of
  // the rows visible in messages.
  for (const Field& def : fields) {
    if (def.sort == Sort::required && !seen[f]) {
      // Names the bare key without a path: a `state` missing inside `progress` reads the same as
      // one missing at the top level.
      return Error(fmt::format("missing field `{}`", def.key));
    }
    ++f;
  }
  return {};
}

// Turns a record reader's status into the record, so nothing half-filled escapes.
template <class T>
Result<T> finish(Result<void> status, T record) {
  // On failure the partly filled record is a parameter that dies here, and the caller gets only
  // the error.
  ZEFRA_TRY(std::move(status));
  return record;
}

// An absent `settings` or `secret_fields` leaves the member as GatewayDraftView's own construction
// made it, since no reader runs for it.
Result<GatewayDraftView> gateway_view_from(const Node& n, const Path& path) {
  GatewayDraftView r;
  auto status =
      read_object(n, path,
                  {field("id", Sort::required, r.id, &read_string),
                   field("kind", Sort::required, r.kind, &read_gateway_kind),
                   field("enabled", Sort::required, r.enabled, &read_bool),
                   field("settings", Sort::defaulted, r.settings, &read_string_map),
                   field("secret_fields", Sort::defaulted, r.secret_fields, &read_string_list)});
  return finish(std::move(status), std::move(r));
}

Result<std::vector<GatewayDraftView>> read_gateway_views(const Node& n, const Path& path) {
  return read_list<GatewayDraftView>(n, path, &gateway_view_from);
}

Result<LlmProviderDraftView> llm_view_from(const Node& n, const Path& path) {
  LlmProviderDraftView r;
  auto status =
      read_object(n, path,
                  {field("kind", Sort::required, r.kind, &read_llm_kind),
                   field("settings", Sort::defaulted, r.settings, &read_string_map),
                   field("secret_fields", Sort::defaulted, r.secret_fields, &read_string_list)});
  return finish(std::move(status), std::move(r));
}

// `gateways` must be present but may be an empty array. `llm_provider` may be absent or null, yet
// once it is an object it has to be complete, so {"llm_provider":{}} fails on its missing `kind`.
Result<SetupDraftView> draft_view_from(const Node& n, const Path& path) {
  SetupDraftView r;
  auto status =
      read_object(n, path,
                  {field("version", Sort::required, r.version, &read_u16),
                   field("updated_at_unix", Sort::required, r.updated_at_unix, &read_u64),
                   field("device_name", Sort::optional, r.device_name, &read_string),
                   field("timezone", Sort::optional, r.timezone, &read_string),
                   field("gateways", Sort::required, r.gateways, &read_gateway_views),
                   field("llm_provider", Sort::optional, r.llm_provider, &llm_view_from)});
  return finish(std::move(status), std::move(r));
}

// Both keys are optional, so {} decodes to a config with neither member assigned. The keys must
// stay the same as those written by encode(const CloudConfig&).
Result<CloudConfig> cloud_config_from(const Node& n, const Path& path) {
  CloudConfig r;
  auto status = read_object(n, path,
                            {field("apiBaseUrl", Sort::optional, r.api_base_url, &read_string),
                             field(kAccessKeyKey, Sort::optional, r.access_key, &read_string)});
  return finish(std::move(status), std::move(r));
}

// Also the nested reader for `progress` in the start response and `install_progress` in the device
// status. The path passed in keeps them apart in messages, as `progress.step` or
// `install_progress.step`.
Result<InstallProgress> progress_from(const Node& n, const Path& path) {
  InstallProgress r;
  auto status =
      read_object(n, path,
                  {field("state", Sort::required, r.state, &read_install_state),
                   field("step", Sort::required, r.step, &read_string),
                   field("detail", Sort::required, r.detail, &read_string),
                   field("updated_at_unix", Sort::required, r.updated_at_unix, &read_u64)});
  return finish(std::move(status), std::move(r));
}

Result<InstallStartResponse> start_response_from(const Node& n, const Path& path) {
  InstallStartResponse r;
  auto status = read_object(n, path,
                            {field("accepted", Sort::required, r.accepted, &read_bool),
                             field("progress", Sort::required, r.progress, &progress_from),
                             field("message", Sort::required, r.message, &read_string)});
  return finish(std::move(status), std::move(r));
}

Result<DeviceStatusResponse> device_status_from(const Node& n, const Path& path) {
  DeviceStatusResponse r;
  auto status = read_object(
      n, path,
      {field("staged_draft_present", Sort::required, r.staged_draft_present, &read_bool),
       field("install_progress", Sort::required, r.install_progress, &progress_from),
       field("setup_token_required", Sort::required, r.setup_token_required, &read_bool),
       field("local_hostname", Sort::optional, r.local_hostname, &read_string)});
  return finish(std::move(status), std::move(r));
}

// `completed` and `completed_at_unix` are read independently. A completed checkpoint without a
// time is accepted, and so is a time on one that is not completed.
Result<InstallCheckpointView> checkpoint_from(const Node& n, const Path& path) {
  InstallCheckpointView r;
  auto status =
      read_object(n, path,
                  {field("name", Sort::required, r.name, &read_string),
                   field("label", Sort::required, r.label, &read_string),
                   field("completed", Sort::required, r.completed, &read_bool),
                   field("completed_at_unix", Sort::optional, r.completed_at_unix, &read_u64)});
  return finish(std::move(status), std::move(r));
}

Result<RecoveryActionResponse> recovery_from(const Node& n, const Path& path) {
  RecoveryActionResponse r;
  auto status = read_object(n, path,
                            {field("accepted", Sort::required, r.accepted, &read_bool),
                             field("message", Sort::required, r.message, &read_string)});
  return finish(std::move(status), std::move(r));
}

Result<ErrorResponse> error_response_from(const Node& n, const Path& path) {
  ErrorResponse r;
  auto status = read_object(n, path, {field("error", Sort::required, r.error, &read_string)});
  return finish(std::move(status), std::move(r));
}

// {} is enough here. Mind the one difference between the rows: `already_registered` may be absent
// but not null, while its neighbours may be either.
Result<TroubleshootingCloudBridge> cloud_bridge_from(const Node& n, const Path& path) {
  TroubleshootingCloudBridge r;
  auto status =
      read_object(n, path,
                  {field("claim_code", Sort::optional, r.claim_code, &read_string),
                   field("claim_state", Sort::optional, r.claim_state, &read_string),
                   field("already_registered", Sort::defaulted, r.already_registered, &read_bool),
                   field("last_error", Sort::optional, r.last_error, &read_string),
                   field("device_id", Sort::optional, r.device_id, &read_string),
                   field("device_name", Sort::optional, r.device_name, &read_string)});
  return finish(std::move(status), std::move(r));
}

// Only `cloud_bridge` is looked at, and it must be an object, though it may be empty. Other
// sections of the response are skipped unread.
Result<TroubleshootingDiagnosticsResponse> diagnostics_from(const Node& n, const Path& path) {
  TroubleshootingDiagnosticsResponse r;
  auto status = read_object(
      n, path, {field("cloud_bridge", Sort::required, r.cloud_bridge, &cloud_bridge_from)});
  return finish(std::move(status), std::move(r));
}

// The array is the whole body, so paths start with the index, as in `[0].name`.
Result<std::vector<InstallCheckpointView>> checkpoints_from(const Node& n, const Path& path) {
  return read_list<InstallCheckpointView>(n, path, &checkpoint_from);
}

// A body of null means there is no draft and counts as success. It has to be caught here because
// read_object refuses null. An empty object is not taken as absence: it fails on the missing
// `version`.
Result<std::optional<SetupDraftView>> optional_draft_view_from(const Node& n, const Path& path) {
  if (n.kind == Node::Kind::null) return std::optional<SetupDraftView>();
  ZEFRA_TRY_ASSIGN(auto view, draft_view_from(n, path));
  return std::optional<SetupDraftView>(std::move(view));
}

// Response bodies: the reader's defaults (deep nesting allowed, no byte order mark, the
// parser's own error wording).
template <class T>
Result<T> decode_body(std::string_view body, Reader<T> reader) {
  // Syntax errors end here, before the reader sees anything. The readers copy out of the const
  // tree, so the records do not depend on it after the return.
  ZEFRA_TRY_ASSIGN(const JsonNode tree, read_json_tree(body, JsonReadOptions{}));
  return reader(tree, Path());
}

// ---- writing ----

ordered_json string_map_json(const StringMap& map) {
  // Starting from an explicit object makes an empty map encode as {}; a default-constructed value
  // would come out as null.
  ordered_json object = ordered_json::object();
  for (const auto& [key, value] : map) object[key] = value;  // std::map: byte order
  return object;
}

// Keeps the key present with null for an absent value. An empty string is a present value and
// stays "".
ordered_json optional_json(const std::optional<std::string>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

ordered_json wire(std::string_view spelling) { return ordered_json(std::string(spelling)); }

// Compact; bytes that are not UTF-8 become U+FFFD instead of failing the request.
std::string compact(const ordered_json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// ordered_json keeps keys in the order they are first assigned, so the order of these statements
// is the order on the wire. Both maps are written even when empty, as {}. The output contains the
// secret values themselves, unlike the view, which only has a `secret_fields` list.
ordered_json gateway_json(const GatewayDraftRequest& g) {
  ordered_json o = ordered_json::object();
  o["id"] = g.id;
  o["kind"] = wire(to_string(g.kind));
  o["enabled"] = g.enabled;
  o["settings"] = string_map_json(g.settings);
  o[std::string(kSecretsKey)] = string_map_json(g.secrets);
  return o;
}

ordered_json llm_json(const LlmProviderDraftRequest& p) {
  ordered_json o = ordered_json::object();
  o["kind"] = wire(to_string(p.kind));
  o["settings"] = string_map_json(p.settings);
  o[std::string(kSecretsKey)] = string_map_json(p.secrets);
  return o;
}

}  // namespace

Result<SetupDraftView> decode_setup_draft_view(std::string_view body) {
  return decode_body<SetupDraftView>(body, &draft_view_from);
}
// Two levels of absence: an Error means the body could not be decoded, while a successful empty
// optional means the body was null.
Result<std::optional<SetupDraftView>> decode_optional_setup_draft_view(std::string_view body) {
  return decode_body<std::optional<SetupDraftView>>(body, &optional_draft_view_from);
}
Result<CloudConfig> decode_cloud_config(std::string_view body) {
  return decode_body<CloudConfig>(body, &cloud_config_from);
}
Result<InstallProgress> decode_install_progress(std::string_view body) {
  return decode_body<InstallProgress>(body, &progress_from);
}
Result<InstallStartResponse> decode_install_start_response(std::string_view body) {
  return decode_body<InstallStartResponse>(body, &start_response_from);
}
Result<DeviceStatusResponse> decode_device_status_response(std::string_view body) {
  return decode_body<DeviceStatusResponse>(body, &device_status_from);
}
Result<std::vector<InstallCheckpointView>> decode_checkpoints(std::string_view body) {
  return decode_body<std::vector<InstallCheckpointView>>(body, &checkpoints_from);
}
Result<RecoveryActionResponse> decode_recovery_action_response(std::string_view body) {
  return decode_body<RecoveryActionResponse>(body, &recovery_from);
}
Result<ErrorResponse> decode_error_response(std::string_view body) {
  return decode_body<ErrorResponse>(body, &error_response_from);
}
Result<TroubleshootingDiagnosticsResponse> decode_diagnostics(std::string_view body) {
  return decode_body<TroubleshootingDiagnosticsResponse>(body, &diagnostics_from);
}

// All four keys are written whatever the record holds, with null for absent values. The
// CloudConfig and InstallStartRequest encoders leave absent keys out instead. The text includes
// the secrets of the gateways and the provider.
std::string encode(const SetupDraftRequest& record) {
  ordered_json o = ordered_json::object();
  o["device_name"] = optional_json(record.device_name);
  o["timezone"] = optional_json(record.timezone);
  // An explicit array, so a draft without gateways sends [] and not null.
  ordered_json gateways = ordered_json::array();
  for (const auto& g : record.gateways) gateways.push_back(gateway_json(g));
  o["gateways"] = std::move(gateways);
  o["llm_provider"] = record.llm_provider ? llm_json(*record.llm_provider) : ordered_json(nullptr);
  return compact(o);
}

// An unset member leaves no key at all: with only the base URL set, the body holds just
// `apiBaseUrl`, and with neither it is {}.
std::string encode(const CloudConfig& record) {
  ordered_json o = ordered_json::object();
  if (record.api_base_url) o["apiBaseUrl"] = *record.api_base_url;
  if (record.access_key) o[std::string(kAccessKeyKey)] = *record.access_key;
  return compact(o);
}

// Without a step to retry from, the body is {}, still a JSON object and not empty text.
std::string encode(const InstallStartRequest& record) {
  ordered_json o = ordered_json::object();
  if (record.retry_from_step) o["retry_from_step"] = *record.retry_from_step;
  return compact(o);
}

// Returns a JSON value, not text, so it can be nested in the start response and device status and
// the caller picks the layout. The state is written with to_string, the same conversion the
// request encoders use for their kinds.
ordered_json to_json(const InstallProgress& record) {
  ordered_json o = ordered_json::object();
  o["state"] = wire(to_string(record.state));
  o["step"] = record.step;
  o["detail"] = record.detail;
  o["updated_at_unix"] = record.updated_at_unix;
  return o;
}

ordered_json to_json(const InstallStartResponse& record) {
  ordered_json o = ordered_json::object();
  o["accepted"] = record.accepted;
  o["progress"] = to_json(record.progress);
  o["message"] = record.message;
  return o;
}

ordered_json to_json(const DeviceStatusResponse& record) {
  ordered_json o = ordered_json::object();
  o["staged_draft_present"] = record.staged_draft_present;
  o["install_progress"] = to_json(record.install_progress);
  o["setup_token_required"] = record.setup_token_required;
  o["local_hostname"] = optional_json(record.local_hostname);
  return o;
}

ordered_json to_json(const InstallCheckpointView& record) {
  ordered_json o = ordered_json::object();
  o["name"] = record.name;
  o["label"] = record.label;
  o["completed"] = record.completed;
  // Written out by hand because optional_json takes only strings; this keeps the time a JSON
  // number. Both branches are ordered_json so that the conditional has a single type.
  o["completed_at_unix"] =
      record.completed_at_unix ? ordered_json(*record.completed_at_unix) : ordered_json(nullptr);
  return o;
}

ordered_json to_json(const std::vector<InstallCheckpointView>& records) {
  // An empty checkpoint list is echoed as [], and otherwise the records keep the order they have
  // in the vector.
  ordered_json list = ordered_json::array();
  for (const auto& r : records) list.push_back(to_json(r));
  return list;
}

ordered_json to_json(const RecoveryActionResponse& record) {
  ordered_json o = ordered_json::object();
  o["accepted"] = record.accepted;
  o["message"] = record.message;
  return o;
}

}  // namespace zefra
