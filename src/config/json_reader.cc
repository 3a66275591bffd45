// The JSON reader of the setup file: nlohmann/json's SAX events build a small node tree
// that keeps every key (so duplicates are seen) and the exact kind of each number; the
// tree is then read into a SetupFile with strict types.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/setup_file.h"
#include "util/text.h"

namespace zefra {
namespace {

constexpr std::size_t kMaxDepth = 64;

// Reads the text like a plain pointer but records how far the parser has read, so that
// schema errors found during parsing can say where they are.
class CountingIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  CountingIterator(const char* p, const char* base, std::size_t* consumed)
      : p_(p), base_(base), consumed_(consumed) {}
  reference operator*() const { return *p_; }
  CountingIterator& operator++() {
    ++p_;
    if (consumed_ != nullptr) *consumed_ = static_cast<std::size_t>(p_ - base_);
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const CountingIterator& o) const { return p_ == o.p_; }
  bool operator!=(const CountingIterator& o) const { return p_ != o.p_; }

 private:
  const char* p_ = nullptr;
  const char* base_ = nullptr;
  std::size_t* consumed_ = nullptr;
};

struct Node {
  enum class Kind : std::uint8_t {
    null,
    boolean,
    unsigned_int,
    negative_int,
    real,
    string,
    object,
    array
  };
  Kind kind = Kind::null;
  bool boolean = false;
  std::uint64_t number = 0;
  std::string text;            // a string's value, or an object key
  std::size_t offset = 0;      // bytes read when the value was seen
  std::vector<Node> children;  // an object holds key, value, key, value, ...
};

using json = nlohmann::json;

std::string clip(std::string_view text) {
  constexpr std::size_t kMax = 40;
  const std::string_view head = first_chars(text, kMax);
  return head.size() < text.size() ? std::string(head) + "\xE2\x80\xA6" : std::string(head);
}

// " at line L column C" for the last byte read when `offset` bytes had been read.
std::string position_of(std::string_view text, std::size_t offset) {
  std::size_t line = 1, column = 1;
  const std::size_t end = offset > 0 ? offset - 1 : 0;
  for (std::size_t i = 0; i < end && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

class TreeBuilder {
 public:
  TreeBuilder(std::string_view text, const std::size_t* consumed)
      : text_(text), consumed_(consumed) {}

  bool null() {
    add(Node::Kind::null);
    return true;
  }
  bool boolean(bool b) {
    add(Node::Kind::boolean).boolean = b;
    return true;
  }
  // The parser reports every integer without a sign as unsigned (or, beyond 64 bits, as a
  // float), so a signed one is negative.
  bool number_integer(json::number_integer_t) {
    add_number(Node::Kind::negative_int);
    return true;
  }
  bool number_unsigned(json::number_unsigned_t n) {
    add_number(Node::Kind::unsigned_int).number = n;
    return true;
  }
  bool number_float(json::number_float_t, const json::string_t&) {
    add_number(Node::Kind::real);
    return true;
  }
  bool string(json::string_t& s) {
    add(Node::Kind::string).text = std::move(s);
    return true;
  }
  bool binary(json::binary_t&) {  // never produced for JSON text
    add(Node::Kind::null);
    return true;
  }
  bool start_object(std::size_t) { return open(Node::Kind::object); }
  bool key(json::string_t& k) {
    Node n;
    n.kind = Node::Kind::string;
    n.text = std::move(k);
    n.offset = *consumed_;
    stack_.back()->children.push_back(std::move(n));
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return open(Node::Kind::array); }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    // The parser's text names the position; "last read" would echo the offending bytes,
    // which may be part of a secret, so it is cut off.
    std::string msg = ex.what();
    if (const auto pos = msg.find("] "); pos != std::string::npos && msg.front() == '[') {
      msg.erase(0, pos + 2);
    }
    if (const auto pos = msg.find("; last read: "); pos != std::string::npos) msg.erase(pos);
    error_ = Error(std::move(msg));
    return false;
  }

  std::optional<Error>& error() { return error_; }
  Node& root() { return root_; }

 private:
  Node& add(Node::Kind kind) {
    Node n;
    n.kind = kind;
    n.offset = *consumed_;
    if (stack_.empty()) {
      root_ = std::move(n);
      last_ = &root_;
    } else {
      stack_.back()->children.push_back(std::move(n));
      last_ = &stack_.back()->children.back();
    }
    return *last_;
  }
  // The parser has read one byte past a number (unless the number ends the text); the
  // position should name the number's last byte.
  Node& add_number(Node::Kind kind) {
    Node& n = add(kind);
    if (n.offset > 0 && n.offset <= text_.size() &&
        std::string_view("0123456789+-.eE").find(text_[n.offset - 1]) == std::string_view::npos) {
      --n.offset;
    }
    return n;
  }
  bool open(Node::Kind kind) {
    if (stack_.size() >= kMaxDepth) {
      error_ = Error("nesting deeper than " + std::to_string(kMaxDepth) + " levels" +
                     position_of(text_, *consumed_));
      return false;
    }
    add(kind);
    // Only the innermost open container grows, so the pointers to its ancestors stay valid.
    stack_.push_back(last_);
    return true;
  }

  std::string_view text_;
  const std::size_t* consumed_;
  Node root_;
  Node* last_ = nullptr;
  std::vector<Node*> stack_;
  std::optional<Error> error_;
};

// ---- Reading the tree by the setup-file rules ----

class Schema {
 public:
  explicit Schema(std::string_view text) : text_(text) {}

  Result<SetupFile> read_setup(const Node& root) {
    static constexpr std::array<std::string_view, 7> kKeys = {
        "device_name", "timezone",        "llm_provider",        "gateways",
        "cloud",       "retry_from_step", "wait_timeout_seconds"};
    SetupFile f;
    if (root.kind != Node::Kind::object) {
      return Error("invalid type: expected an object at the top level, found " + describe(root) +
                   at(root));
    }
    auto seen = read_record(root, kKeys, [&](std::size_t idx, const Node& v) -> Result<void> {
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

 private:
  std::string at(const Node& n) const { return position_of(text_, n.offset); }

  static std::string describe(const Node& n) {
    switch (n.kind) {
      case Node::Kind::null:
        return "null";
      case Node::Kind::boolean:
        return "a boolean";
      case Node::Kind::unsigned_int:
      case Node::Kind::negative_int:
      case Node::Kind::real:
        return "a number";
      case Node::Kind::string:
        return "a string";
      case Node::Kind::object:
        return "an object";
      case Node::Kind::array:
        return "an array";
    }
    return "a value";
  }

  Error type_error(std::string_view key, std::string_view expected, const Node& n) const {
    return Error("invalid type for `" + std::string(key) + "`: expected " + std::string(expected) +
                 ", found " + describe(n) + at(n));
  }

  template <class T, class U>
  static Result<void> assign(T& field, Result<U> r) {
    if (!r) return std::move(r).error();
    field = std::move(r).value();
    return {};
  }

  // Calls `field(index, value)` for each defined key, ignores the others, rejects a
  // defined key given twice. Returns which keys were seen.
  template <std::size_t N, class F>
  Result<std::array<bool, N>> read_record(const Node& n,
                                          const std::array<std::string_view, N>& keys,
                                          F&& field) const {
    std::array<bool, N> seen{};
    for (std::size_t i = 0; i + 1 < n.children.size(); i += 2) {
      const Node& k = n.children[i];
      std::size_t idx = 0;
      while (idx < N && keys[idx] != k.text) ++idx;
      if (idx == N) continue;
      if (seen[idx]) return Error("duplicate field `" + k.text + "`" + at(k));
      seen[idx] = true;
      if (auto r = field(idx, n.children[i + 1]); !r) return std::move(r).error();
    }
    return seen;
  }

  template <std::size_t N>
  Result<void> require(const Node& n, const std::array<std::string_view, N>& keys,
                       const std::array<bool, N>& seen,
                       std::initializer_list<std::size_t> required) const {
    for (std::size_t idx : required) {
      if (!seen[idx]) return Error("missing field `" + std::string(keys[idx]) + "`" + at(n));
    }
    return {};
  }

  Result<std::string> read_string(std::string_view key, const Node& n) const {
    if (n.kind != Node::Kind::string) return type_error(key, "a string", n);
    return n.text;
  }

  Result<std::optional<std::string>> read_optional_string(std::string_view key,
                                                          const Node& n) const {
    if (n.kind == Node::Kind::null) return std::optional<std::string>();
    auto s = read_string(key, n);
    if (!s) return std::move(s).error();
    return std::optional<std::string>(std::move(s).value());
  }

  Result<bool> read_bool(std::string_view key, const Node& n) const {
    if (n.kind != Node::Kind::boolean) return type_error(key, "true or false", n);
    return n.boolean;
  }

  Result<std::optional<std::uint64_t>> read_optional_u64(std::string_view key,
                                                         const Node& n) const {
    if (n.kind == Node::Kind::null) return std::optional<std::uint64_t>();
    if (n.kind != Node::Kind::unsigned_int) {
      return type_error(key, "a non-negative integer that fits 64 bits", n);
    }
    return std::optional<std::uint64_t>(n.number);
  }

  // `settings` and `secrets`: an object of strings; a later duplicate wins.
  Result<StringMap> read_string_map(std::string_view key, const Node& n) const {
    if (n.kind != Node::Kind::object) return type_error(key, "an object of strings", n);
    StringMap out;
    for (std::size_t i = 0; i + 1 < n.children.size(); i += 2) {
      auto v = read_string(n.children[i].text, n.children[i + 1]);
      if (!v) return std::move(v).error();
      out.insert_or_assign(n.children[i].text, std::move(v).value());
    }
    return out;
  }

  Result<GatewayFile> read_gateway(const Node& n) const {
    static constexpr std::array<std::string_view, 5> kKeys = {"id", "kind", "enabled", "settings",
                                                              "secrets"};
    if (n.kind != Node::Kind::object) {
      return type_error("gateways", "an object for each entry", n);
    }
    GatewayFile g;
    auto seen = read_record(n, kKeys, [&](std::size_t idx, const Node& v) -> Result<void> {
      switch (idx) {
        case 0:
          return assign(g.id, read_string("id", v));
        case 1: {
          auto text = read_string("kind", v);
          if (!text) return std::move(text).error();
          auto kind = gateway_kind_from_wire(*text);
          if (!kind) {
            return Error("unknown gateway kind `" + clip(*text) +
                         "`, expected one of telegram, discord, email, webhook" + at(v));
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

  Result<std::vector<GatewayFile>> read_gateways(const Node& n) const {
    if (n.kind != Node::Kind::array) return type_error("gateways", "an array", n);
    std::vector<GatewayFile> out;
    out.reserve(n.children.size());
    for (const Node& item : n.children) {
      auto g = read_gateway(item);
      if (!g) return std::move(g).error();
      out.push_back(std::move(g).value());
    }
    return out;
  }

  Result<std::optional<LlmProviderFile>> read_llm_provider(const Node& n) const {
    static constexpr std::array<std::string_view, 3> kKeys = {"kind", "settings", "secrets"};
    if (n.kind == Node::Kind::null) return std::optional<LlmProviderFile>();
    if (n.kind != Node::Kind::object) return type_error("llm_provider", "an object", n);
    LlmProviderFile p;
    auto seen = read_record(n, kKeys, [&](std::size_t idx, const Node& v) -> Result<void> {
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

  Result<std::optional<CloudFile>> read_cloud(const Node& n) const {
    static constexpr std::array<std::string_view, 2> kKeys = {"api_base_url", "access_key"};
    if (n.kind == Node::Kind::null) return std::optional<CloudFile>();
    if (n.kind != Node::Kind::object) return type_error("cloud", "an object", n);
    CloudFile c;
    auto seen = read_record(n, kKeys, [&](std::size_t idx, const Node& v) -> Result<void> {
      return idx == 0 ? assign(c.api_base_url, read_optional_string("api_base_url", v))
                      : assign(c.access_key, read_optional_string("access_key", v));
    });
    if (!seen) return std::move(seen).error();
    return std::optional<CloudFile>(std::move(c));
  }

  std::string_view text_;
};

}  // namespace

Result<SetupFile> parse_setup_json(std::string_view text) {
  // The parser takes a NUL byte for the end of the input, which would let anything after
  // one through; no valid JSON text contains one.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    return Error("invalid NUL byte" + position_of(text, nul + 1));
  }
  std::size_t consumed = 0;
  TreeBuilder builder(text, &consumed);
  const CountingIterator first(text.data(), text.data(), &consumed);
  const CountingIterator last(text.data() + text.size(), text.data(), nullptr);
  bool ok = false;
  try {
    ok = json::sax_parse(first, last, &builder, json::input_format_t::json, /*strict=*/true);
  } catch (const std::exception& ex) {
    return Error(ex.what());
  }
  if (!ok || builder.error()) {
    return builder.error() ? std::move(*builder.error()) : Error("invalid JSON");
  }
  return Schema(text).read_setup(builder.root());
}

}  // namespace zefra
