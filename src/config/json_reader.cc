// The JSON syntax of the setup file: the strict JSON tree (model/json_tree.h), walked as a
// setup source with strict types (strings are JSON strings, `enabled` a boolean, ...).
#include <string>
#include <string_view>
#include <vector>

#include "config/setup_source.h"
#include "model/json_tree.h"

namespace zefra {
namespace {

// A byte order mark from an editor is harmless.
constexpr JsonReadOptions kSetupJson{.max_depth = kMaxSetupNesting,
                                     .max_values = kMaxSetupValues,
                                     .allow_byte_order_mark = true,
                                     .positions = true};

using Kind = JsonNode::Kind;

// A cursor over the parsed tree that the record reader pulls from. `open_` is the path of entered
// containers and `at()` the value at hand; reading a value moves the cursor past it. The tree is
// held by reference, so it must outlive this object.
class JsonSource final : public SetupSource {
 public:
  JsonSource(std::string_view text, const JsonNode& root) : lines_(text), root_(root) {}

  std::string_view mapping_word() const override { return "an object"; }
  std::string_view list_word() const override { return "an array"; }

  TextPosition position() const override {
    // Between `next_key` and `take_key` the cursor is on a key, so an unknown-key warning points
    // at the key, while a type error points at the value.
    if (!open_.empty() && open_.back().at_key) {
      return lines_.position(open_.back().node->key_offsets[open_.back().index]);
    }
    return lines_.position(at().offset);
  }

  std::string found() const override {
    switch (at().kind) {
      case Kind::null:
        return "null";
      case Kind::boolean:
        return "a boolean";
      case Kind::negative:
      case Kind::unsigned_int:
      case Kind::floating:
        return "a number";
      case Kind::string:
        return "a string";
      case Kind::object:
        return "an object";
      case Kind::array:
        return "an array";
    }
    return "a value";
  }

  Result<std::string> text(std::string_view key) override {
    // The type is checked before `consume()`, so on a mismatch `found()` and `position()` still
    // describe the offending value. `flag` and `count` rely on the same order.
    if (at().kind != Kind::string) return invalid_type(key, "a string", found(), position());
    std::string value = at().text;
    consume();
    return value;
  }
  Result<bool> flag(std::string_view key) override {
    if (at().kind != Kind::boolean) return invalid_type(key, "true or false", found(), position());
    const bool value = at().boolean;
    consume();
    return value;
  }
  Result<std::uint64_t> count(std::string_view key) override {
    // Negative and floating numbers have kinds of their own, so -1 and 1.5 are refused here as "a
    // number" rather than converted.
    if (at().kind != Kind::unsigned_int) {
      return invalid_type(key, "a non-negative integer that fits 64 bits", found(), position());
    }
    const std::uint64_t value = at().unsigned_int;
    consume();
    return value;
  }

  Result<bool> take_null() override {
    if (at().kind != Kind::null) return false;
    consume();
    return true;
  }
  // JSON has no "key without a value": an empty list or map is written out.
  Result<bool> take_no_value() override { return false; }

  Result<bool> enter_mapping() override { return enter(Kind::object); }
  Result<bool> enter_list() override { return enter(Kind::array); }

  Result<std::optional<Key>> next_key() override {
    // The end of the object also closes it, so after an empty result the cursor is already past it
    // in the parent and the caller must not ask again.
    if (leave_when_done()) return std::optional<Key>();
    return std::optional<Key>(Key{open_.back().node->keys[open_.back().index]});
  }
  Result<std::string> take_key(std::string_view) override {
    // Moves from the key to its value without advancing `index`; the value must then be read,
    // entered to its end or skipped before the next `next_key`.
    open_.back().at_key = false;
    return open_.back().node->keys[open_.back().index];
  }
  Result<bool> next_item() override { return !leave_when_done(); }

  Result<void> skip() override {
    // Skips one half of an entry at a time, so an unknown key takes two calls: one for the key,
    // one for its value. A nested value goes in one step, since only the parent's index moves.
    if (!open_.empty() && open_.back().at_key) {
      open_.back().at_key = false;
    } else {
      consume();
    }
    return {};
  }

 private:
  // For an object, `index` addresses both `keys` and `items`, and `at_key` tells which of the two
  // the cursor is on. For an array `at_key` stays false.
  struct Frame {
    const JsonNode* node;
    std::size_t index = 0;
    bool at_key = false;
  };

  const JsonNode& at() const {
    // Inside a container `index` must be below the item count, which `next_key` or `next_item` has
    // to confirm first.
    return open_.empty() ? root_ : open_.back().node->items[open_.back().index];
  }
  void consume() {
    // The root has no parent to advance in, so the cursor stays on it.
    if (open_.empty()) return;
    ++open_.back().index;
    open_.back().at_key = open_.back().node->kind == Kind::object;
  }
  Result<bool> enter(Kind kind) {
    const JsonNode& node = at();
    if (node.kind != kind) return false;
    open_.push_back(Frame{&node, 0, kind == Kind::object});
    return true;
  }
  // At the end of the open container: closes it, consumes it in its parent, says true.
  bool leave_when_done() {
    // For {"a": {}} the inner object has 0 items, so it is closed at once and the outer index goes
    // from 0 to 1; the next call finds 1 of 1 and closes the root.
    if (open_.back().index < open_.back().node->items.size()) return false;
    open_.pop_back();
    consume();
    return true;
  }

  LineIndex lines_;
  const JsonNode& root_;
  std::vector<Frame> open_;
};

}  // namespace

Result<SetupFile> parse_setup_json(std::string_view text) {
  ZEFRA_TRY_ASSIGN(const JsonNode root, read_json_tree(text, kSetupJson));
  // `source` refers to `root`, so both live here until the records have been read.
  JsonSource source(text, root);
  return read_setup_records(source);
}

}  // namespace zefra
