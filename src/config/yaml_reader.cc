// The YAML reader of the setup file: a recursive descent over libyaml's event stream, which
// shows plain vs quoted scalars, exact texts, every key, positions and document boundaries.
// Values are read straight from the events; nothing else is kept, so loading stays linear
// and cheap for large files.
#include <yaml.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/setup_file.h"
#include "util/text.h"

namespace zefra {
namespace {

// Real setup files nest four or five levels; the bound stops hostile input before the
// parser's own stacks (and this reader's recursion) grow without end.
constexpr int kMaxDepth = 64;

struct Mark {
  std::size_t line = 0;  // 1-based
  std::size_t column = 0;
};

std::string at(const Mark& m) {
  return " at line " + std::to_string(m.line) + " column " + std::to_string(m.column);
}

Mark mark_of(const yaml_mark_t& m) { return {m.line + 1, m.column + 1}; }

// Position of a byte offset in the text, for errors libyaml reports by offset only.
Mark mark_of_offset(std::string_view text, std::size_t offset) {
  Mark m{1, 1};
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++m.line;
      m.column = 1;
    } else {
      ++m.column;
    }
  }
  return m;
}

// Owns one yaml_parser_t and the current event.
class EventReader {
 public:
  explicit EventReader(std::string_view text) : text_(text) {
    ok_ = yaml_parser_initialize(&parser_) != 0;
    if (ok_) {
      yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                                   text.size());
      yaml_parser_set_encoding(&parser_, YAML_UTF8_ENCODING);
    }
  }
  ~EventReader() {
    if (has_event_) yaml_event_delete(&event_);
    if (ok_) yaml_parser_delete(&parser_);
  }
  EventReader(const EventReader&) = delete;
  EventReader& operator=(const EventReader&) = delete;

  // Whether the parser has reported an error; it produces no further events after one.
  bool failed() const { return failed_; }

  // Advances to the next event; the reference stays valid until the next call.
  Result<const yaml_event_t*> next() {
    if (!ok_) return Error("cannot initialise the YAML parser");
    if (has_event_) {
      yaml_event_delete(&event_);
      has_event_ = false;
    }
    if (yaml_parser_parse(&parser_, &event_) == 0) {
      failed_ = true;
      return Error(parser_error());
    }
    has_event_ = true;
    return &event_;
  }

 private:
  std::string parser_error() const {
    std::string msg = parser_.problem != nullptr ? parser_.problem : "invalid YAML";
    if (parser_.error == YAML_READER_ERROR) {
      return msg + at(mark_of_offset(text_, parser_.problem_offset));
    }
    msg += at(mark_of(parser_.problem_mark));
    if (parser_.context != nullptr) {
      msg += ", ";
      msg += parser_.context;
      msg += at(mark_of(parser_.context_mark));
    }
    return msg;
  }

  std::string_view text_;
  yaml_parser_t parser_{};
  yaml_event_t event_{};
  bool ok_ = false;
  bool has_event_ = false;
  bool failed_ = false;
};

std::string clip(std::string_view text) {
  constexpr std::size_t kMax = 40;
  const std::string_view head = first_chars(text, kMax);
  return head.size() < text.size() ? std::string(head) + "\xE2\x80\xA6" : std::string(head);
}

// Each read_* function starts at the first event of a value and returns after its last.
class SetupReader {
 public:
  explicit SetupReader(std::string_view text) : events_(text) {}

  Result<SetupFile> read() {
    if (auto r = advance(); !r) return std::move(r).error();
    if (type() != YAML_STREAM_START_EVENT) return Error("invalid YAML stream");
    if (auto r = advance(); !r) return std::move(r).error();
    if (type() == YAML_STREAM_END_EVENT) return Error("the file holds no YAML document");
    if (auto r = advance(); !r) return std::move(r).error();
    auto file = read_setup();
    if (!file) {
      // A broken file is reported by its syntax error rather than by whatever the schema
      // made of the part before it.
      if (auto syntax = later_syntax_error()) return std::move(*syntax);
      return file;
    }
    if (type() != YAML_DOCUMENT_END_EVENT) return Error("invalid YAML document" + at(mark()));
    if (auto r = advance(); !r) return std::move(r).error();
    if (type() == YAML_DOCUMENT_START_EVENT) {
      return Error("the file holds more than one YAML document; the second starts" + at(mark()));
    }
    return file;
  }

 private:
  // ---- the current event ----

  yaml_event_type_t type() const { return cur_->type; }
  bool is_scalar() const { return type() == YAML_SCALAR_EVENT; }
  bool is_plain() const {
    return is_scalar() && cur_->data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
  }
  std::string_view text() const {
    return {reinterpret_cast<const char*>(cur_->data.scalar.value), cur_->data.scalar.length};
  }
  const yaml_char_t* tag() const {
    switch (type()) {
      case YAML_SCALAR_EVENT:
        return cur_->data.scalar.tag;
      case YAML_MAPPING_START_EVENT:
        return cur_->data.mapping_start.tag;
      case YAML_SEQUENCE_START_EVENT:
        return cur_->data.sequence_start.tag;
      default:
        return nullptr;
    }
  }
  Mark mark() const { return mark_of(cur_->start_mark); }
  // "No value" (a key with nothing after it, or an empty document) is an empty plain scalar.
  bool is_no_value() const { return is_plain() && text().empty(); }
  bool is_null() const {
    if (!is_plain()) return false;
    const std::string_view t = text();
    return t.empty() || t == "null" || t == "Null" || t == "NULL" || t == "~";
  }

  // What the current value is, for an error. A text is shown only when it cannot be a
  // secret: the words for null and booleans, or the value of a key that never holds one.
  std::string describe(bool show_text = false) const {
    switch (type()) {
      case YAML_MAPPING_START_EVENT:
        return "a mapping";
      case YAML_SEQUENCE_START_EVENT:
        return "a list";
      default:
        break;
    }
    if (!is_plain()) return "a quoted string";
    if (text().empty()) return "no value";
    if (show_text || is_keyword(text())) return "`" + clip(text()) + "`";
    return "an unquoted string";
  }

  static bool is_keyword(std::string_view t) {
    static constexpr std::string_view kWords[] = {
        "null",  "Null", "NULL", "~",   "true", "True", "TRUE", "false", "False",
        "FALSE", "yes",  "Yes",  "YES", "no",   "No",   "NO",   "on",    "On",
        "ON",    "off",  "Off",  "OFF", "y",    "Y",    "n",    "N"};
    for (std::string_view w : kWords) {
      if (t == w) return true;
    }
    return false;
  }

  Error type_error(std::string_view key, std::string_view expected, bool show_text = false) const {
    return Error("invalid type for `" + std::string(key) + "`: expected " + std::string(expected) +
                 ", found " + describe(show_text) + at(mark()));
  }

  // Called wherever a value is read. Tags could make a value mean something other than
  // its text; rather than guess, they are refused. Aliases are refused too: expanding them
  // invites exponential blow-up, and ignoring one (a merge key, say) would silently drop
  // what the author meant to give. The value of a key the records do not define is skipped
  // unread, so an alias there is as harmless as anything else.
  Result<void> readable() const {
    if (type() == YAML_ALIAS_EVENT) {
      return Error("YAML aliases are not supported (found *" +
                   clip(reinterpret_cast<const char*>(cur_->data.alias.anchor)) + ")" + at(mark()));
    }
    if (tag() == nullptr) return {};
    return Error("YAML tags are not supported (found " +
                 clip(reinterpret_cast<const char*>(tag())) + ")" + at(mark()));
  }

  // ---- moving through the stream ----

  Result<void> advance() {
    auto ev = events_.next();
    if (!ev) return std::move(ev).error();
    cur_ = *ev;
    switch (cur_->type) {
      case YAML_MAPPING_START_EVENT:
      case YAML_SEQUENCE_START_EVENT:
        if (++depth_ > kMaxDepth) {
          return Error("nesting deeper than " + std::to_string(kMaxDepth) + " levels" + at(mark()));
        }
        return {};
      case YAML_MAPPING_END_EVENT:
      case YAML_SEQUENCE_END_EVENT:
        --depth_;
        return {};
      default:
        return {};
    }
  }

  // Reads on to the end of the stream and returns the parser's error if there is one.
  // Nesting stays bounded while doing so.
  std::optional<Error> later_syntax_error() {
    if (events_.failed()) return std::nullopt;
    for (;;) {
      auto ev = events_.next();
      if (!ev) return std::move(ev).error();
      switch ((*ev)->type) {
        case YAML_NO_EVENT:
        case YAML_STREAM_END_EVENT:
          return std::nullopt;
        case YAML_MAPPING_START_EVENT:
        case YAML_SEQUENCE_START_EVENT:
          if (++depth_ > kMaxDepth) return std::nullopt;
          break;
        case YAML_MAPPING_END_EVENT:
        case YAML_SEQUENCE_END_EVENT:
          --depth_;
          break;
        default:
          break;
      }
    }
  }

  // Consumes the current value whatever it is (the value of an unknown key).
  Result<void> skip() {
    if (type() != YAML_MAPPING_START_EVENT && type() != YAML_SEQUENCE_START_EVENT) {
      return advance();
    }
    const int outside = depth_ - 1;
    do {
      if (auto r = advance(); !r) return r;
    } while (!((type() == YAML_MAPPING_END_EVENT || type() == YAML_SEQUENCE_END_EVENT) &&
               depth_ == outside));
    return advance();
  }

  // ---- values ----

  Result<std::string> read_string(std::string_view key) {
    if (auto t = readable(); !t) return std::move(t).error();
    if (!is_scalar()) return type_error(key, "a string");
    std::string value(text());
    if (auto r = advance(); !r) return std::move(r).error();
    return value;
  }

  Result<std::optional<std::string>> read_optional_string(std::string_view key) {
    if (auto t = readable(); !t) return std::move(t).error();
    if (is_null()) {
      if (auto r = advance(); !r) return std::move(r).error();
      return std::optional<std::string>();
    }
    auto s = read_string(key);
    if (!s) return std::move(s).error();
    return std::optional<std::string>(std::move(s).value());
  }

  Result<bool> read_bool(std::string_view key) {
    if (auto t = readable(); !t) return std::move(t).error();
    std::optional<bool> value;
    if (is_plain()) {
      const std::string_view t = text();
      if (t == "true" || t == "True" || t == "TRUE") value = true;
      if (t == "false" || t == "False" || t == "FALSE") value = false;
    }
    if (!value) return type_error(key, "true or false", /*show_text=*/true);
    if (auto r = advance(); !r) return std::move(r).error();
    return *value;
  }

  Result<std::optional<std::uint64_t>> read_optional_u64(std::string_view key) {
    if (auto t = readable(); !t) return std::move(t).error();
    if (is_null()) {
      if (auto r = advance(); !r) return std::move(r).error();
      return std::optional<std::uint64_t>();
    }
    const char* expected = "a non-negative integer that fits 64 bits";
    if (!is_plain()) return type_error(key, expected, /*show_text=*/true);
    std::uint64_t value = 0;
    for (char c : text()) {
      if (c < '0' || c > '9') return type_error(key, expected, /*show_text=*/true);
      const auto digit = static_cast<std::uint64_t>(c - '0');
      if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        return type_error(key, expected, /*show_text=*/true);
      }
      value = value * 10 + digit;
    }
    if (auto r = advance(); !r) return std::move(r).error();
    return std::optional<std::uint64_t>(value);
  }

  // `settings` and `secrets`: only "no value" gives the empty map; a later duplicate wins.
  Result<StringMap> read_string_map(std::string_view key) {
    if (auto t = readable(); !t) return std::move(t).error();
    StringMap out;
    if (is_no_value()) {
      if (auto r = advance(); !r) return std::move(r).error();
      return out;
    }
    if (type() != YAML_MAPPING_START_EVENT) return type_error(key, "a mapping of strings");
    if (auto r = advance(); !r) return std::move(r).error();
    while (type() != YAML_MAPPING_END_EVENT) {
      if (auto t = readable(); !t) return std::move(t).error();
      if (!is_scalar()) {
        return Error("invalid key in `" + std::string(key) + "`: expected a string, found " +
                     describe() + at(mark()));
      }
      std::string k(text());
      if (auto r = advance(); !r) return std::move(r).error();
      auto v = read_string(k);
      if (!v) return std::move(v).error();
      out.insert_or_assign(std::move(k), std::move(v).value());
    }
    if (auto r = advance(); !r) return std::move(r).error();
    return out;
  }

  // Walks a record's mapping: calls `field(index)` at the value of each defined key,
  // skips every other key, rejects a defined key given twice and a required one missing.
  template <std::size_t N, class F>
  Result<void> read_record(std::string_view what, const std::array<std::string_view, N>& keys,
                           std::initializer_list<std::size_t> required, F&& field) {
    if (auto t = readable(); !t) return t;
    if (type() != YAML_MAPPING_START_EVENT) return type_error(what, "a mapping");
    const Mark start = mark();
    if (auto r = advance(); !r) return r;
    std::array<bool, N> seen{};
    while (type() != YAML_MAPPING_END_EVENT) {
      std::size_t idx = N;
      if (is_scalar()) {
        idx = 0;
        while (idx < N && keys[idx] != text()) ++idx;
      }
      if (idx == N) {  // an unknown key, or one that is no scalar and so no field name
        if (auto r = skip(); !r) return r;
        if (auto r = skip(); !r) return r;
        continue;
      }
      if (auto t = readable(); !t) return t;
      if (seen[idx]) return Error("duplicate field `" + std::string(keys[idx]) + "`" + at(mark()));
      seen[idx] = true;
      if (auto r = advance(); !r) return r;
      if (auto r = field(idx); !r) return r;
    }
    if (auto r = advance(); !r) return r;
    for (std::size_t idx : required) {
      if (!seen[idx]) return Error("missing field `" + std::string(keys[idx]) + "`" + at(start));
    }
    return {};
  }

  // Assigns a read value to its field, or hands the error up.
  template <class T, class U>
  static Result<void> assign(T& field, Result<U> r) {
    if (!r) return std::move(r).error();
    field = std::move(r).value();
    return {};
  }

  Result<GatewayFile> read_gateway() {
    static constexpr std::array<std::string_view, 5> kKeys = {"id", "kind", "enabled", "settings",
                                                              "secrets"};
    if (auto t = readable(); !t) return std::move(t).error();
    if (type() != YAML_MAPPING_START_EVENT) {
      return type_error("gateways", "a mapping for each entry");
    }
    GatewayFile g;
    auto r = read_record("gateways", kKeys, {0, 1}, [&](std::size_t idx) -> Result<void> {
      switch (idx) {
        case 0:
          return assign(g.id, read_string("id"));
        case 1: {
          if (auto t = readable(); !t) return t;
          if (!is_scalar()) return type_error("kind", "a string");
          auto kind = gateway_kind_from_wire(text());
          if (!kind) {
            return Error("unknown gateway kind `" + clip(text()) +
                         "`, expected one of telegram, discord, email, webhook" + at(mark()));
          }
          g.kind = *kind;
          return advance();
        }
        case 2:
          return assign(g.enabled, read_bool("enabled"));
        case 3:
          return assign(g.settings, read_string_map("settings"));
        default:
          return assign(g.secrets, read_string_map("secrets"));
      }
    });
    if (!r) return std::move(r).error();
    return g;
  }

  Result<std::vector<GatewayFile>> read_gateways() {
    if (auto t = readable(); !t) return std::move(t).error();
    std::vector<GatewayFile> out;
    if (is_no_value()) {
      if (auto r = advance(); !r) return std::move(r).error();
      return out;
    }
    if (type() != YAML_SEQUENCE_START_EVENT) return type_error("gateways", "a list");
    if (auto r = advance(); !r) return std::move(r).error();
    while (type() != YAML_SEQUENCE_END_EVENT) {
      auto g = read_gateway();
      if (!g) return std::move(g).error();
      out.push_back(std::move(g).value());
    }
    if (auto r = advance(); !r) return std::move(r).error();
    return out;
  }

  Result<std::optional<LlmProviderFile>> read_llm_provider() {
    static constexpr std::array<std::string_view, 3> kKeys = {"kind", "settings", "secrets"};
    if (auto t = readable(); !t) return std::move(t).error();
    if (is_null()) {
      if (auto r = advance(); !r) return std::move(r).error();
      return std::optional<LlmProviderFile>();
    }
    LlmProviderFile p;
    auto r = read_record("llm_provider", kKeys, {0}, [&](std::size_t idx) -> Result<void> {
      switch (idx) {
        case 0:
          return assign(p.kind, read_string("kind"));
        case 1:
          return assign(p.settings, read_string_map("settings"));
        default:
          return assign(p.secrets, read_string_map("secrets"));
      }
    });
    if (!r) return std::move(r).error();
    return std::optional<LlmProviderFile>(std::move(p));
  }

  Result<std::optional<CloudFile>> read_cloud() {
    static constexpr std::array<std::string_view, 2> kKeys = {"api_base_url", "access_key"};
    if (auto t = readable(); !t) return std::move(t).error();
    if (is_null()) {
      if (auto r = advance(); !r) return std::move(r).error();
      return std::optional<CloudFile>();
    }
    CloudFile c;
    auto r = read_record("cloud", kKeys, {}, [&](std::size_t idx) -> Result<void> {
      return idx == 0 ? assign(c.api_base_url, read_optional_string("api_base_url"))
                      : assign(c.access_key, read_optional_string("access_key"));
    });
    if (!r) return std::move(r).error();
    return std::optional<CloudFile>(std::move(c));
  }

  Result<SetupFile> read_setup() {
    static constexpr std::array<std::string_view, 7> kKeys = {
        "device_name", "timezone",        "llm_provider",        "gateways",
        "cloud",       "retry_from_step", "wait_timeout_seconds"};
    SetupFile f;
    // A document with an empty body ("---" alone) is a mapping with no keys.
    if (is_no_value() && tag() == nullptr) {
      if (auto r = advance(); !r) return std::move(r).error();
      return f;
    }
    if (type() != YAML_MAPPING_START_EVENT) {
      if (auto t = readable(); !t) return std::move(t).error();
      return Error("invalid type: expected a mapping at the top level, found " + describe() +
                   at(mark()));
    }
    auto r = read_record("setup", kKeys, {}, [&](std::size_t idx) -> Result<void> {
      switch (idx) {
        case 0:
          return assign(f.device_name, read_optional_string("device_name"));
        case 1:
          return assign(f.timezone, read_optional_string("timezone"));
        case 2:
          return assign(f.llm_provider, read_llm_provider());
        case 3:
          return assign(f.gateways, read_gateways());
        case 4:
          return assign(f.cloud, read_cloud());
        case 5:
          return assign(f.retry_from_step, read_optional_string("retry_from_step"));
        default:
          return assign(f.wait_timeout_seconds, read_optional_u64("wait_timeout_seconds"));
      }
    });
    if (!r) return std::move(r).error();
    return f;
  }

  EventReader events_;
  const yaml_event_t* cur_ = nullptr;
  int depth_ = 0;
};

}  // namespace

Result<SetupFile> parse_setup_yaml(std::string_view text) { return SetupReader(text).read(); }

}  // namespace zefra
