// The YAML reader of the setup file: libyaml's event stream is turned into a small node
// tree (keeping plain vs quoted scalars, exact texts, every key and positions), and the
// tree is then read into a SetupFile by the setup-file rules.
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

// Real setup files nest four or five levels; the bound keeps hostile input from
// building an arbitrarily deep tree.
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

  // Advances to the next event; the reference stays valid until the next call.
  Result<const yaml_event_t*> next() {
    if (!ok_) return Error("cannot initialise the YAML parser");
    if (has_event_) {
      yaml_event_delete(&event_);
      has_event_ = false;
    }
    if (yaml_parser_parse(&parser_, &event_) == 0) return Error(parser_error());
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
};

struct Node {
  enum class Kind : std::uint8_t { scalar, mapping, sequence };
  Kind kind = Kind::scalar;
  bool plain = false;  // an unquoted scalar (and every "no value")
  std::string tag;     // empty when untagged
  std::string text;    // a scalar's exact text
  Mark mark;
  std::vector<Node> children;  // a mapping holds key, value, key, value, ...
};

std::string clip(std::string_view text) {
  constexpr std::size_t kMax = 40;
  const std::string_view head = first_chars(text, kMax);
  return head.size() < text.size() ? std::string(head) + "\xE2\x80\xA6" : std::string(head);
}

class TreeBuilder {
 public:
  explicit TreeBuilder(std::string_view text) : events_(text) {}

  // The single document's root node.
  Result<Node> build() {
    auto ev = events_.next();
    if (!ev) return std::move(ev).error();
    if ((*ev)->type != YAML_STREAM_START_EVENT) return Error("invalid YAML stream");
    ev = events_.next();
    if (!ev) return std::move(ev).error();
    if ((*ev)->type == YAML_STREAM_END_EVENT) return Error("the file holds no YAML document");
    ev = events_.next();
    if (!ev) return std::move(ev).error();
    auto root = node(**ev, 1);
    if (!root) return root;
    ev = events_.next();
    if (!ev) return std::move(ev).error();
    if ((*ev)->type != YAML_DOCUMENT_END_EVENT) return Error("invalid YAML document");
    ev = events_.next();
    if (!ev) return std::move(ev).error();
    if ((*ev)->type == YAML_DOCUMENT_START_EVENT) {
      return Error("the file holds more than one YAML document; the second starts" +
                   at(mark_of((*ev)->start_mark)));
    }
    return root;
  }

 private:
  static std::string tag_of(const yaml_char_t* tag) {
    return tag != nullptr ? std::string(reinterpret_cast<const char*>(tag)) : std::string();
  }

  Result<Node> node(const yaml_event_t& ev, int depth) {
    Node n;
    n.mark = mark_of(ev.start_mark);
    switch (ev.type) {
      case YAML_ALIAS_EVENT:
        // Refused outright: expanding them invites exponential blow-up, and silently
        // ignoring one (a merge key, say) would drop settings the author meant to give.
        return Error("YAML aliases are not supported (found *" +
                     clip(reinterpret_cast<const char*>(ev.data.alias.anchor)) + ")" + at(n.mark));
      case YAML_SCALAR_EVENT:
        n.kind = Node::Kind::scalar;
        n.plain = ev.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
        n.tag = tag_of(ev.data.scalar.tag);
        n.text.assign(reinterpret_cast<const char*>(ev.data.scalar.value), ev.data.scalar.length);
        return n;
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        const bool mapping = ev.type == YAML_MAPPING_START_EVENT;
        n.kind = mapping ? Node::Kind::mapping : Node::Kind::sequence;
        n.tag = tag_of(mapping ? ev.data.mapping_start.tag : ev.data.sequence_start.tag);
        if (depth > kMaxDepth) {
          return Error("nesting deeper than " + std::to_string(kMaxDepth) + " levels" + at(n.mark));
        }
        const yaml_event_type_t end = mapping ? YAML_MAPPING_END_EVENT : YAML_SEQUENCE_END_EVENT;
        for (;;) {
          auto child_ev = events_.next();
          if (!child_ev) return std::move(child_ev).error();
          if ((*child_ev)->type == end) break;
          auto child = node(**child_ev, depth + 1);
          if (!child) return child;
          n.children.push_back(std::move(child).value());
        }
        return n;
      }
      default:
        return Error("unexpected YAML event" + at(n.mark));
    }
  }

  EventReader events_;
};

// ---- Reading the tree by the setup-file rules ----

std::string describe(const Node& n) {
  switch (n.kind) {
    case Node::Kind::mapping:
      return "a mapping";
    case Node::Kind::sequence:
      return "a list";
    case Node::Kind::scalar:
      break;
  }
  if (!n.plain) return "a quoted string";
  if (n.text.empty()) return "no value";
  return "`" + clip(n.text) + "`";
}

Error type_error(std::string_view key, std::string_view expected, const Node& n) {
  return Error("invalid type for `" + std::string(key) + "`: expected " + std::string(expected) +
               ", found " + describe(n) + at(n.mark));
}

Result<void> no_tag(const Node& n) {
  if (n.tag.empty()) return {};
  return Error("YAML tags are not supported (found " + clip(n.tag) + ")" + at(n.mark));
}

bool is_null(const Node& n) {
  return n.kind == Node::Kind::scalar && n.plain &&
         (n.text.empty() || n.text == "null" || n.text == "Null" || n.text == "NULL" ||
          n.text == "~");
}

bool is_no_value(const Node& n) {
  return n.kind == Node::Kind::scalar && n.plain && n.text.empty();
}

Result<std::string> read_string(std::string_view key, const Node& n) {
  if (auto t = no_tag(n); !t) return std::move(t).error();
  if (n.kind != Node::Kind::scalar) return type_error(key, "a string", n);
  return n.text;
}

Result<std::optional<std::string>> read_optional_string(std::string_view key, const Node& n) {
  if (auto t = no_tag(n); !t) return std::move(t).error();
  if (is_null(n)) return std::optional<std::string>();
  auto s = read_string(key, n);
  if (!s) return std::move(s).error();
  return std::optional<std::string>(std::move(s).value());
}

Result<bool> read_bool(std::string_view key, const Node& n) {
  if (auto t = no_tag(n); !t) return std::move(t).error();
  if (n.kind == Node::Kind::scalar && n.plain) {
    if (n.text == "true" || n.text == "True" || n.text == "TRUE") return true;
    if (n.text == "false" || n.text == "False" || n.text == "FALSE") return false;
  }
  return type_error(key, "true or false", n);
}

Result<std::optional<std::uint64_t>> read_optional_u64(std::string_view key, const Node& n) {
  if (auto t = no_tag(n); !t) return std::move(t).error();
  if (is_null(n)) return std::optional<std::uint64_t>();
  const char* expected = "a non-negative integer that fits 64 bits";
  if (n.kind != Node::Kind::scalar || !n.plain) return type_error(key, expected, n);
  std::uint64_t value = 0;
  for (char c : n.text) {
    if (c < '0' || c > '9') return type_error(key, expected, n);
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return type_error(key, expected, n);
    }
    value = value * 10 + digit;
  }
  return std::optional<std::uint64_t>(value);
}

// `settings` and `secrets`: only "no value" gives the empty map; a later duplicate wins.
Result<StringMap> read_string_map(std::string_view key, const Node& n) {
  if (auto t = no_tag(n); !t) return std::move(t).error();
  if (is_no_value(n)) return StringMap();
  if (n.kind != Node::Kind::mapping) return type_error(key, "a mapping of strings", n);
  StringMap out;
  for (std::size_t i = 0; i + 1 < n.children.size(); i += 2) {
    const Node& k = n.children[i];
    if (auto t = no_tag(k); !t) return std::move(t).error();
    if (k.kind != Node::Kind::scalar) {
      return Error("invalid key in `" + std::string(key) + "`: expected a string, found " +
                   describe(k) + at(k.mark));
    }
    auto v = read_string(k.text, n.children[i + 1]);
    if (!v) return std::move(v).error();
    out.insert_or_assign(k.text, std::move(v).value());
  }
  return out;
}

// Walks a record's mapping: calls `field(index, value)` for each defined key, ignores
// every other key, and rejects a defined key given twice. Returns which keys were seen.
template <std::size_t N, class F>
Result<std::array<bool, N>> read_record(std::string_view what, const Node& n,
                                        const std::array<std::string_view, N>& keys, F&& field) {
  if (auto t = no_tag(n); !t) return std::move(t).error();
  if (n.kind != Node::Kind::mapping) return type_error(what, "a mapping", n);
  std::array<bool, N> seen{};
  for (std::size_t i = 0; i + 1 < n.children.size(); i += 2) {
    const Node& k = n.children[i];
    if (k.kind != Node::Kind::scalar) continue;  // can never name a field
    std::size_t idx = 0;
    while (idx < N && keys[idx] != k.text) ++idx;
    if (idx == N) continue;
    if (auto t = no_tag(k); !t) return std::move(t).error();
    if (seen[idx]) return Error("duplicate field `" + k.text + "`" + at(k.mark));
    seen[idx] = true;
    if (auto r = field(idx, n.children[i + 1]); !r) return std::move(r).error();
  }
  return seen;
}

template <std::size_t N>
Result<void> require(const Node& n, const std::array<std::string_view, N>& keys,
                     const std::array<bool, N>& seen, std::initializer_list<std::size_t> required) {
  for (std::size_t idx : required) {
    if (!seen[idx]) return Error("missing field `" + std::string(keys[idx]) + "`" + at(n.mark));
  }
  return {};
}

// Assigns a read value to its field, or hands the error up.
template <class T, class U>
Result<void> assign(T& field, Result<U> r) {
  if (!r) return std::move(r).error();
  field = std::move(r).value();
  return {};
}

Result<GatewayFile> read_gateway(const Node& n) {
  static constexpr std::array<std::string_view, 5> kKeys = {"id", "kind", "enabled", "settings",
                                                            "secrets"};
  GatewayFile g;
  if (n.kind != Node::Kind::mapping) return type_error("gateways", "a mapping for each entry", n);
  auto seen =
      read_record("gateways", n, kKeys, [&](std::size_t idx, const Node& v) -> Result<void> {
        switch (idx) {
          case 0:
            return assign(g.id, read_string("id", v));
          case 1: {
            auto text = read_string("kind", v);
            if (!text) return std::move(text).error();
            auto kind = gateway_kind_from_wire(*text);
            if (!kind) {
              return Error("unknown gateway kind `" + clip(*text) +
                           "`, expected one of telegram, discord, email, webhook" + at(v.mark));
            }
            g.kind = *kind;
            return {};
          }
          case 2:
            return assign(g.enabled, read_bool("enabled", v));
          case 3:
            return assign(g.settings, read_string_map("settings", v));
          default:
            return assign(g.secrets, read_string_map("secrets", v));
        }
      });
  if (!seen) return std::move(seen).error();
  if (auto r = require(n, kKeys, *seen, {0, 1}); !r) return std::move(r).error();
  return g;
}

Result<std::vector<GatewayFile>> read_gateways(const Node& n) {
  if (auto t = no_tag(n); !t) return std::move(t).error();
  std::vector<GatewayFile> out;
  if (is_no_value(n)) return out;
  if (n.kind != Node::Kind::sequence) return type_error("gateways", "a list", n);
  out.reserve(n.children.size());
  for (const Node& item : n.children) {
    if (auto t = no_tag(item); !t) return std::move(t).error();
    auto g = read_gateway(item);
    if (!g) return std::move(g).error();
    out.push_back(std::move(g).value());
  }
  return out;
}

Result<std::optional<LlmProviderFile>> read_llm_provider(const Node& n) {
  static constexpr std::array<std::string_view, 3> kKeys = {"kind", "settings", "secrets"};
  if (auto t = no_tag(n); !t) return std::move(t).error();
  if (is_null(n)) return std::optional<LlmProviderFile>();
  LlmProviderFile p;
  auto seen =
      read_record("llm_provider", n, kKeys, [&](std::size_t idx, const Node& v) -> Result<void> {
        switch (idx) {
          case 0:
            return assign(p.kind, read_string("kind", v));
          case 1:
            return assign(p.settings, read_string_map("settings", v));
          default:
            return assign(p.secrets, read_string_map("secrets", v));
        }
      });
  if (!seen) return std::move(seen).error();
  if (auto r = require(n, kKeys, *seen, {0}); !r) return std::move(r).error();
  return std::optional<LlmProviderFile>(std::move(p));
}

Result<std::optional<CloudFile>> read_cloud(const Node& n) {
  static constexpr std::array<std::string_view, 2> kKeys = {"api_base_url", "access_key"};
  if (auto t = no_tag(n); !t) return std::move(t).error();
  if (is_null(n)) return std::optional<CloudFile>();
  CloudFile c;
  auto seen = read_record("cloud", n, kKeys, [&](std::size_t idx, const Node& v) -> Result<void> {
    return idx == 0 ? assign(c.api_base_url, read_optional_string("api_base_url", v))
                    : assign(c.access_key, read_optional_string("access_key", v));
  });
  if (!seen) return std::move(seen).error();
  return std::optional<CloudFile>(std::move(c));
}

Result<SetupFile> read_setup(const Node& root) {
  static constexpr std::array<std::string_view, 7> kKeys = {
      "device_name", "timezone",        "llm_provider",        "gateways",
      "cloud",       "retry_from_step", "wait_timeout_seconds"};
  SetupFile f;
  // A document with an empty body ("---" alone) is a mapping with no keys.
  if (is_no_value(root) && root.tag.empty()) return f;
  if (root.kind != Node::Kind::mapping) {
    if (auto t = no_tag(root); !t) return std::move(t).error();
    return Error("invalid type: expected a mapping at the top level, found " + describe(root) +
                 at(root.mark));
  }
  auto seen =
      read_record("setup", root, kKeys, [&](std::size_t idx, const Node& v) -> Result<void> {
        switch (idx) {
          case 0:
            return assign(f.device_name, read_optional_string("device_name", v));
          case 1:
            return assign(f.timezone, read_optional_string("timezone", v));
          case 2:
            return assign(f.llm_provider, read_llm_provider(v));
          case 3:
            return assign(f.gateways, read_gateways(v));
          case 4:
            return assign(f.cloud, read_cloud(v));
          case 5:
            return assign(f.retry_from_step, read_optional_string("retry_from_step", v));
          default:
            return assign(f.wait_timeout_seconds, read_optional_u64("wait_timeout_seconds", v));
        }
      });
  if (!seen) return std::move(seen).error();
  return f;
}

}  // namespace

Result<SetupFile> parse_setup_yaml(std::string_view text) {
  TreeBuilder builder(text);
  auto root = builder.build();
  if (!root) return std::move(root).error();
  return read_setup(*root);
}

}  // namespace zefra
