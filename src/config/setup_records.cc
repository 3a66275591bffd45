// The one description of the setup-file records, read through either syntax: which keys
// each record defines, whether they are required, and what each holds.
#include <fmt/core.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <unordered_set>
#include <utility>
#include <vector>

#include "config/setup_source.h"
#include "util/suggest.h"
#include "util/terminal_text.h"

namespace zefra {

Error invalid_type(std::string_view key, std::string_view expected, std::string_view found,
                   TextPosition where) {
  // The key may be a free-form settings or secrets name from the file.
  return Error(fmt::format("invalid type for `{}`: expected {}, found {}{}",
                           escape_for_terminal(key), expected, found, at_position(where)));
}

namespace {

// A file full of misspellings (or generated junk) should not bury the output: the first
// unknown keys are named, the rest only counted.
constexpr std::size_t kMostUnknownKeyWarnings = 20;

// The source, and the warnings collected while reading it.
struct Reading {
  SetupSource& src;
  std::vector<std::string> warnings;
  std::size_t unknown_keys = 0;  // named or not
};

template <class T>
using ValueReader = Result<T> (*)(Reading&, std::string_view key);

// ---- values ----

Result<std::string> text(Reading& r, std::string_view key) { return r.src.text(key); }
Result<bool> flag(Reading& r, std::string_view key) { return r.src.flag(key); }

Result<std::optional<std::string>> optional_text(Reading& r, std::string_view key) {
  ZEFRA_TRY_ASSIGN(const bool absent, r.src.take_null());
  if (absent) return std::optional<std::string>();
  ZEFRA_TRY_ASSIGN(auto value, r.src.text(key));
  return std::optional<std::string>(std::move(value));
}

Result<std::optional<std::uint64_t>> optional_count(Reading& r, std::string_view key) {
  ZEFRA_TRY_ASSIGN(const bool absent, r.src.take_null());
  if (absent) return std::optional<std::uint64_t>();
  ZEFRA_TRY_ASSIGN(const std::uint64_t value, r.src.count(key));
  return std::optional<std::uint64_t>(value);
}

// Enters the mapping at hand or fails with a type error naming `key`.
Result<void> enter_mapping(SetupSource& src, std::string_view key, std::string_view expected) {
  ZEFRA_TRY_ASSIGN(const bool entered, src.enter_mapping());
  if (!entered) return invalid_type(key, expected, src.found(), src.position());
  return {};
}

// `settings` and `secrets`: keys are free-form (never warned about); a later duplicate wins.
Result<StringMap> string_map(Reading& r, std::string_view key) {
  StringMap map;
  ZEFRA_TRY_ASSIGN(const bool empty, r.src.take_no_value());
  if (empty) return map;
  ZEFRA_TRY(enter_mapping(r.src, key, fmt::format("{} of strings", r.src.mapping_word())));
  for (;;) {
    ZEFRA_TRY_ASSIGN(const auto next, r.src.next_key());
    if (!next) return map;
    ZEFRA_TRY_ASSIGN(std::string name, r.src.take_key(key));
    ZEFRA_TRY_ASSIGN(std::string value, r.src.text(name));
    map.insert_or_assign(std::move(name), std::move(value));
  }
}

Result<GatewayKind> gateway_kind(Reading& r, std::string_view key) {
  const TextPosition where = r.src.position();
  ZEFRA_TRY_ASSIGN(const std::string spelling, r.src.text(key));
  if (auto kind = gateway_kind_from_wire(spelling)) return *kind;
  return Error("unknown gateway kind `" + escape_for_terminal(clip(spelling)) +
               "`, expected one of " + gateway_kind_choices(", ") + at_position(where));
}

// ---- records ----

struct Field {
  std::string_view key;
  bool required = false;
  std::function<Result<void>(Reading&)> read;
};

// Binds a value reader to the member of the record under construction.
template <class Target, class T>
Field field(std::string_view key, bool required, Target& target, ValueReader<T> read) {
  return Field{key, required, [key, &target, read](Reading& r) -> Result<void> {
                 ZEFRA_TRY_ASSIGN(target, read(r, key));
                 return {};
               }};
}
template <class Target, class T>
Field required(std::string_view key, Target& target, ValueReader<T> read) {
  return field(key, true, target, read);
}
template <class Target, class T>
Field optional(std::string_view key, Target& target, ValueReader<T> read) {
  return field(key, false, target, read);
}

void warn_unknown(Reading& r, const std::string& name, TextPosition where,
                  std::initializer_list<Field> fields) {
  if (++r.unknown_keys > kMostUnknownKeyWarnings) return;
  std::vector<std::string_view> known;
  for (const Field& f : fields) known.push_back(f.key);
  std::string line = fmt::format("warning: unknown key `{}`{} is ignored",
                                 escape_for_terminal(clip(name)), at_position(where));
  if (auto near = closest_name(name, known)) line += fmt::format("; did you mean `{}`?", *near);
  r.warnings.push_back(std::move(line));
}

// JSON has no comments, so a file carries its notes under this key, at any level; it is
// ignored like every other unknown key but never warned about.
constexpr std::string_view kNoteKey = "_comment";

// Walks the entered mapping whose start is `start`: a defined key twice fails, any other
// key is skipped with a warning (once per key and mapping), then required keys that never
// came fail.
Result<void> read_fields(Reading& r, TextPosition start, std::string_view record,
                         std::initializer_list<Field> fields) {
  std::vector<bool> seen(fields.size(), false);
  std::unordered_set<std::string> unknown;
  for (;;) {
    ZEFRA_TRY_ASSIGN(const auto next, r.src.next_key());
    if (!next) break;
    const TextPosition where = r.src.position();
    const auto def = std::find_if(fields.begin(), fields.end(),
                                  [&](const Field& f) { return f.key == next->name; });
    if (def == fields.end()) {
      if (next->name && *next->name != kNoteKey && unknown.insert(*next->name).second) {
        warn_unknown(r, *next->name, where, fields);
      }
      ZEFRA_TRY(r.src.skip());
      ZEFRA_TRY(r.src.skip());
      continue;
    }
    ZEFRA_TRY(r.src.take_key(record));
    const auto index = static_cast<std::size_t>(def - fields.begin());
    if (seen[index]) {
      return Error(fmt::format("duplicate field `{}`{}", def->key, at_position(where)));
    }
    seen[index] = true;
    ZEFRA_TRY(def->read(r));
  }
  std::size_t index = 0;
  for (const Field& f : fields) {
    if (f.required && !seen[index]) {
      return Error(fmt::format("missing field `{}`{}", f.key, at_position(start)));
    }
    ++index;
  }
  return {};
}

// A record held in the mapping at hand; anything else is a type error for `key`.
Result<void> read_record(Reading& r, std::string_view key, std::string_view expected,
                         std::initializer_list<Field> fields) {
  const TextPosition start = r.src.position();
  ZEFRA_TRY(enter_mapping(r.src, key, expected));
  return read_fields(r, start, key, fields);
}

Result<GatewayDraftRequest> gateway(Reading& r, std::string_view key) {
  GatewayDraftRequest g;
  ZEFRA_TRY(read_record(
      r, key, fmt::format("{} for each entry", r.src.mapping_word()),
      {required("id", g.id, &text), required("kind", g.kind, &gateway_kind),
       optional("enabled", g.enabled, &flag), optional("settings", g.settings, &string_map),
       optional("secrets", g.secrets, &string_map)}));
  return g;
}

Result<std::vector<GatewayDraftRequest>> gateways(Reading& r, std::string_view key) {
  std::vector<GatewayDraftRequest> list;
  ZEFRA_TRY_ASSIGN(const bool empty, r.src.take_no_value());
  if (empty) return list;
  ZEFRA_TRY_ASSIGN(const bool entered, r.src.enter_list());
  if (!entered) return invalid_type(key, r.src.list_word(), r.src.found(), r.src.position());
  for (;;) {
    ZEFRA_TRY_ASSIGN(const bool more, r.src.next_item());
    if (!more) return list;
    ZEFRA_TRY_ASSIGN(auto g, gateway(r, key));
    list.push_back(std::move(g));
  }
}

Result<std::optional<LlmProviderFile>> llm_provider(Reading& r, std::string_view key) {
  ZEFRA_TRY_ASSIGN(const bool absent, r.src.take_null());
  if (absent) return std::optional<LlmProviderFile>();
  LlmProviderFile p;
  ZEFRA_TRY(
      read_record(r, key, r.src.mapping_word(),
                  {required("kind", p.kind, &text), optional("settings", p.settings, &string_map),
                   optional("secrets", p.secrets, &string_map)}));
  return std::optional<LlmProviderFile>(std::move(p));
}

// A cloud section is read even when it sets nothing; materialization decides what it means.
Result<std::optional<CloudConfig>> cloud(Reading& r, std::string_view key) {
  ZEFRA_TRY_ASSIGN(const bool absent, r.src.take_null());
  if (absent) return std::optional<CloudConfig>();
  CloudConfig c;
  ZEFRA_TRY(read_record(r, key, r.src.mapping_word(),
                        {optional("api_base_url", c.api_base_url, &optional_text),
                         optional("access_key", c.access_key, &optional_text)}));
  return std::optional<CloudConfig>(std::move(c));
}

Result<SetupFile> setup(Reading& r) {
  SetupFile f;
  // A YAML document with an empty body ("---" alone) is a mapping with no keys.
  ZEFRA_TRY_ASSIGN(const bool empty, r.src.take_no_value());
  if (empty) return f;
  const TextPosition start = r.src.position();
  ZEFRA_TRY_ASSIGN(const bool entered, r.src.enter_mapping());
  if (!entered) {
    return Error(fmt::format("invalid type: expected {} at the top level, found {}{}",
                             r.src.mapping_word(), r.src.found(), at_position(start)));
  }
  ZEFRA_TRY(
      read_fields(r, start, "setup",
                  {optional("device_name", f.device_name, &optional_text),
                   optional("timezone", f.timezone, &optional_text),
                   optional("llm_provider", f.llm_provider, &llm_provider),
                   optional("gateways", f.gateways, &gateways), optional("cloud", f.cloud, &cloud),
                   optional("retry_from_step", f.retry_from_step, &optional_text),
                   optional("wait_timeout_seconds", f.wait_timeout_seconds, &optional_count)}));
  if (r.unknown_keys > kMostUnknownKeyWarnings) {
    r.warnings.push_back(fmt::format("warning: \xE2\x80\xA6 and {} more unknown keys are ignored",
                                     r.unknown_keys - kMostUnknownKeyWarnings));
  }
  f.warnings = std::move(r.warnings);
  return f;
}

}  // namespace

Result<SetupFile> read_setup_records(SetupSource& source) {
  Reading reading{source, {}};
  return setup(reading);
}

}  // namespace zefra
