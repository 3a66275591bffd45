// The library's DOM keeps only the last of duplicated keys and folds number spellings
// together, so the tree is built from its SAX events instead.
#include "model/json_tree.h"

#include <fmt/core.h>

#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "util/text.h"

namespace zefra {
namespace {

using nlohmann::json;

// Reads the text like a plain pointer but records how far the parser has read, so that
// values can say where they are.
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

// Where a problem is, in the wording the options ask for.
class Reporter {
 public:
  Reporter(std::string_view text, const JsonReadOptions& options)
      : text_(text), options_(options) {}

  Error at(std::size_t offset, std::string_view problem) const {
    const TextPosition p = LineIndex(text_).position(offset);
    if (options_.positions) return Error(std::string(problem) + at_position(p));
    return Error(fmt::format("parse error at line {}, column {}: {}", p.line, p.column, problem));
  }

  // The parser's own message without its "[json.exception.x.N] " tag, without the
  // "last read: '...'" part (it quotes the text, which may be a secret) and with a quoted
  // overflowing number cut short. With positions, its "parse error at line L, column C: "
  // lead becomes the trailing position every other reader message has.
  Error library(std::string message, std::size_t read) const {
    message = json_library_message(std::move(message));
    if (const auto quoted = message.find("; last read: '"); quoted != std::string::npos) {
      const auto after = message.rfind("'; expected ");
      message.erase(quoted, after != std::string::npos && after > quoted ? after + 1 - quoted
                                                                         : std::string::npos);
    }
    constexpr std::string_view kOverflow = "number overflow parsing '";
    if (message.starts_with(kOverflow) && message.ends_with("'")) {
      const std::string_view number(message.data() + kOverflow.size(),
                                    message.size() - kOverflow.size() - 1);
      message = std::string(kOverflow) + clip(number) + "'";
    }
    if (!options_.positions) return Error(std::move(message));
    if (message.starts_with("parse error at ")) {
      if (const auto lead = message.find(": "); lead != std::string::npos) {
        message.erase(0, lead + 2);
      }
    }
    return at(read > 0 ? read - 1 : 0, message);
  }

  // No text at all: the message white space alone gets. nlohmann-json 3.11.3 has a wording
  // of its own for this case, so the reader says it whatever the library's version.
  Error empty_text() const {
    return at(0,
              "syntax error while parsing value - unexpected end of input; expected '[', "
              "'{', or a literal");
  }
  Error nul_byte(std::size_t offset) const {
    return at(offset, options_.positions ? "invalid NUL byte" : "NUL byte in the body");
  }
  Error byte_order_mark() const { return at(0, "byte order mark before the value"); }
  Error too_deep(std::size_t offset) const {
    if (!options_.positions) {
      return Error(fmt::format("JSON nested deeper than {} levels", options_.max_depth));
    }
    return at(offset, fmt::format("nesting deeper than {} levels", options_.max_depth));
  }
  Error too_many(std::size_t offset) const {
    if (!options_.positions) {
      return Error(fmt::format("JSON holds more than {} values", options_.max_values));
    }
    return at(offset, fmt::format("more than {} values", options_.max_values));
  }

 private:
  std::string_view text_;
  const JsonReadOptions& options_;
};

class TreeBuilder final : public nlohmann::json_sax<json> {
 public:
  TreeBuilder(std::string_view text, const std::size_t* consumed, const Reporter& report,
              const JsonReadOptions& options)
      : text_(text),
        consumed_(consumed),
        report_(report),
        max_depth_(options.max_depth),
        max_values_(options.max_values) {}

  bool null() override { return add(JsonNode::Kind::null); }
  bool boolean(bool value) override {
    if (!add(JsonNode::Kind::boolean)) return false;
    last_->boolean = value;
    return true;
  }
  bool number_integer(number_integer_t value) override {
    if (!add_number(JsonNode::Kind::negative)) return false;
    last_->negative = value;
    return true;
  }
  bool number_unsigned(number_unsigned_t value) override {
    if (!add_number(JsonNode::Kind::unsigned_int)) return false;
    last_->unsigned_int = value;
    return true;
  }
  bool number_float(number_float_t, const string_t& written) override {
    if (!add_number(JsonNode::Kind::floating)) return false;
    last_->text = written;
    return true;
  }
  bool string(string_t& value) override {
    if (!add(JsonNode::Kind::string)) return false;
    last_->text = std::move(value);
    return true;
  }
  bool binary(binary_t&) override { return add(JsonNode::Kind::null); }  // not in JSON text
  bool start_object(std::size_t) override { return open(JsonNode::Kind::object); }
  bool key(string_t& value) override {
    if (!count(last_read())) return false;
    open_.back()->keys.push_back(std::move(value));
    if (consumed_ != nullptr) open_.back()->key_offsets.push_back(last_read());
    return true;
  }
  bool end_object() override {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return open(JsonNode::Kind::array); }
  bool end_array() override {
    open_.pop_back();
    return true;
  }
  bool parse_error(std::size_t read, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    error_ = report_.library(ex.what(), read);
    return false;
  }

  JsonNode& root() { return root_; }
  std::optional<Error>& error() { return error_; }

 private:
  std::size_t last_read() const {
    return consumed_ != nullptr && *consumed_ > 0 ? *consumed_ - 1 : 0;
  }
  // Pointers on `open_` stay valid: a container's vector only grows after its open child
  // has been closed.
  bool count(std::size_t offset) {
    if (++values_ <= max_values_) return true;
    error_ = report_.too_many(offset);
    return false;
  }
  bool add(JsonNode::Kind kind) { return add(kind, last_read()); }
  bool add(JsonNode::Kind kind, std::size_t offset) {
    if (!count(offset)) return false;
    JsonNode n;
    n.kind = kind;
    n.offset = offset;
    if (open_.empty()) {
      root_ = std::move(n);
      last_ = &root_;
    } else {
      open_.back()->items.push_back(std::move(n));
      last_ = &open_.back()->items.back();
    }
    return true;
  }
  // The parser has read one byte past a number (unless the number ends the text); the
  // position should name the number's last byte.
  bool add_number(JsonNode::Kind kind) {
    std::size_t offset = last_read();
    if (consumed_ != nullptr && offset > 0 && offset < text_.size() &&
        std::string_view("0123456789+-.eE").find(text_[offset]) == std::string_view::npos) {
      --offset;
    }
    return add(kind, offset);
  }
  bool open(JsonNode::Kind kind) {
    if (open_.size() >= max_depth_) {
      error_ = report_.too_deep(last_read());
      return false;
    }
    if (!add(kind)) return false;
    open_.push_back(last_);
    return true;
  }

  std::string_view text_;
  const std::size_t* consumed_;
  const Reporter& report_;
  std::size_t max_depth_;
  std::size_t max_values_;
  std::size_t values_ = 0;
  JsonNode root_;
  JsonNode* last_ = nullptr;
  std::vector<JsonNode*> open_;
  std::optional<Error> error_;
};

}  // namespace

Result<JsonNode> read_json_tree(std::string_view text, const JsonReadOptions& options) {
  const Reporter report(text, options);
  // The library skips a leading byte order mark and reads a NUL byte as the end of the
  // input, which would let anything after one through; no valid JSON text contains one.
  if (!options.allow_byte_order_mark && text.starts_with("\xEF\xBB\xBF")) {
    return report.byte_order_mark();
  }
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) return report.nul_byte(nul);
  if (text.empty()) return report.empty_text();

  std::size_t consumed = 0;
  TreeBuilder builder(text, options.positions ? &consumed : nullptr, report, options);
  bool ok = false;
  try {
    // Strict: one value, and nothing but white space after it.
    if (options.positions) {
      const CountingIterator first(text.data(), text.data(), &consumed);
      const CountingIterator last(text.data() + text.size(), text.data(), nullptr);
      ok = json::sax_parse(first, last, &builder, json::input_format_t::json, /*strict=*/true,
                           /*ignore_comments=*/false);
    } else {
      ok = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json,
                           /*strict=*/true, /*ignore_comments=*/false);
    }
  } catch (const json::exception& ex) {
    return report.library(ex.what(), consumed);
  }
  if (builder.error()) return std::move(*builder.error());
  if (!ok) return Error("invalid JSON");
  return std::move(builder.root());
}

std::string json_library_message(std::string what) {
  if (what.starts_with("[json.exception.")) {
    if (const auto end = what.find("] "); end != std::string::npos) what.erase(0, end + 2);
  }
  return what;
}

}  // namespace zefra
