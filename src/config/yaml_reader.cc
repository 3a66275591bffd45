// The YAML syntax of the setup file: libyaml's event stream, which shows plain vs quoted
// scalars, exact texts, every key, positions and document boundaries, walked as a setup
// source. Values are read straight from the events; nothing else is kept, so loading stays
// linear and cheap for large files.
#include <yaml.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "config/setup_source.h"
#include "util/terminal_text.h"

namespace zefra {
namespace {

// Real setup files nest four or five levels; the bound stops hostile input before the
// parser's own stacks (and this reader's recursion) grow without end.
constexpr int kMaxDepth = 64;

TextPosition mark_of(const yaml_mark_t& m) { return {m.line + 1, m.column + 1}; }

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
    // Reader errors (bytes that are no text) carry an offset only.
    if (parser_.error == YAML_READER_ERROR) {
      return msg + at_position(LineIndex(text_).position(parser_.problem_offset));
    }
    msg += at_position(mark_of(parser_.problem_mark));
    if (parser_.context != nullptr) {
      msg += ", ";
      msg += parser_.context;
      msg += at_position(mark_of(parser_.context_mark));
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

// A cursor over the events of one document; the current event is the value (or key) at hand.
class YamlSource final : public SetupSource {
 public:
  explicit YamlSource(std::string_view text) : events_(text) {}

  // The whole stream: exactly one document, whose records the description reads.
  Result<SetupFile> read() {
    ZEFRA_TRY(advance());
    if (type() != YAML_STREAM_START_EVENT) return Error("invalid YAML stream");
    ZEFRA_TRY(advance());
    if (type() == YAML_STREAM_END_EVENT) return Error("the file holds no YAML document");
    ZEFRA_TRY(advance());
    auto file = read_setup_records(*this);
    if (!file) {
      // A broken file is reported by its syntax error rather than by whatever the schema
      // made of the part before it.
      if (auto syntax = later_syntax_error()) return std::move(*syntax);
      return file;
    }
    if (type() != YAML_DOCUMENT_END_EVENT) {
      return Error("invalid YAML document" + at_position(position()));
    }
    ZEFRA_TRY(advance());
    if (type() == YAML_DOCUMENT_START_EVENT) {
      return Error("the file holds more than one YAML document; the second starts" +
                   at_position(position()));
    }
    return file;
  }

  std::string_view mapping_word() const override { return "a mapping"; }
  std::string_view list_word() const override { return "a list"; }
  TextPosition position() const override { return mark_of(cur_->start_mark); }
  std::string found() const override { return describe(); }

  // Every scalar is a text, whatever it looks like.
  Result<std::string> text(std::string_view key) override {
    ZEFRA_TRY(readable());
    if (!is_scalar()) return invalid_type(key, "a string", describe(), position());
    std::string value(scalar());
    ZEFRA_TRY(advance());
    return value;
  }

  Result<bool> flag(std::string_view key) override {
    ZEFRA_TRY(readable());
    std::optional<bool> value;
    if (is_plain()) {
      const std::string_view t = scalar();
      if (t == "true" || t == "True" || t == "TRUE") value = true;
      if (t == "false" || t == "False" || t == "FALSE") value = false;
    }
    if (!value) return invalid_type(key, "true or false", describe(/*show_text=*/true), position());
    ZEFRA_TRY(advance());
    return *value;
  }

  Result<std::uint64_t> count(std::string_view key) override {
    ZEFRA_TRY(readable());
    const auto wrong = [&] {
      return invalid_type(key, "a non-negative integer that fits 64 bits",
                          describe(/*show_text=*/true), position());
    };
    if (!is_plain()) return wrong();
    std::uint64_t value = 0;
    for (char c : scalar()) {
      if (c < '0' || c > '9') return wrong();
      const auto digit = static_cast<std::uint64_t>(c - '0');
      if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return wrong();
      value = value * 10 + digit;
    }
    ZEFRA_TRY(advance());
    return value;
  }

  // No value, or one of the plain words for null.
  Result<bool> take_null() override {
    ZEFRA_TRY(readable());
    if (!is_plain()) return false;
    const std::string_view t = scalar();
    if (!(t.empty() || t == "null" || t == "Null" || t == "NULL" || t == "~")) return false;
    ZEFRA_TRY(advance());
    return true;
  }
  // Only a key with nothing after it (or an empty document).
  Result<bool> take_no_value() override {
    ZEFRA_TRY(readable());
    if (!is_no_value()) return false;
    ZEFRA_TRY(advance());
    return true;
  }

  Result<bool> enter_mapping() override { return enter(YAML_MAPPING_START_EVENT); }
  Result<bool> enter_list() override { return enter(YAML_SEQUENCE_START_EVENT); }

  Result<std::optional<Key>> next_key() override {
    if (type() == YAML_MAPPING_END_EVENT) {
      ZEFRA_TRY(advance());
      return std::optional<Key>();
    }
    Key key;
    if (is_scalar()) key.name = std::string(scalar());
    return std::optional<Key>(std::move(key));
  }

  Result<std::string> take_key(std::string_view map) override {
    ZEFRA_TRY(readable());
    if (!is_scalar()) {
      return Error("invalid key in `" + std::string(map) + "`: expected a string, found " +
                   describe() + at_position(position()));
    }
    std::string name(scalar());
    ZEFRA_TRY(advance());
    return name;
  }

  Result<bool> next_item() override {
    if (type() != YAML_SEQUENCE_END_EVENT) return true;
    ZEFRA_TRY(advance());
    return false;
  }

  // Consumes the current value whatever it is (the key or value of an unknown key).
  Result<void> skip() override {
    if (type() != YAML_MAPPING_START_EVENT && type() != YAML_SEQUENCE_START_EVENT) {
      return advance();
    }
    const int outside = depth_ - 1;
    do {
      ZEFRA_TRY(advance());
    } while (!((type() == YAML_MAPPING_END_EVENT || type() == YAML_SEQUENCE_END_EVENT) &&
               depth_ == outside));
    return advance();
  }

 private:
  // ---- the current event ----

  yaml_event_type_t type() const { return cur_->type; }
  bool is_scalar() const { return type() == YAML_SCALAR_EVENT; }
  bool is_plain() const {
    return is_scalar() && cur_->data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
  }
  std::string_view scalar() const {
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
  // "No value" (a key with nothing after it, or an empty document) is an empty plain scalar.
  bool is_no_value() const { return is_plain() && scalar().empty(); }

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
    if (scalar().empty()) return "no value";
    if (show_text || is_keyword(scalar())) return "`" + escape_for_terminal(clip(scalar())) + "`";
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

  // Called wherever a value is read. Tags could make a value mean something other than
  // its text; rather than guess, they are refused. Aliases are refused too: expanding them
  // invites exponential blow-up, and ignoring one (a merge key, say) would silently drop
  // what the author meant to give. The value of a key the records do not define is skipped
  // unread, so an alias there is as harmless as anything else.
  Result<void> readable() const {
    if (type() == YAML_ALIAS_EVENT) {
      return Error(
          "YAML aliases are not supported (found *" +
          escape_for_terminal(clip(reinterpret_cast<const char*>(cur_->data.alias.anchor))) + ")" +
          at_position(position()));
    }
    if (tag() == nullptr) return {};
    return Error("YAML tags are not supported (found " +
                 escape_for_terminal(clip(reinterpret_cast<const char*>(tag()))) + ")" +
                 at_position(position()));
  }

  Result<bool> enter(yaml_event_type_t start) {
    ZEFRA_TRY(readable());
    if (type() != start) return false;
    ZEFRA_TRY(advance());
    return true;
  }

  // ---- moving through the stream ----

  Result<void> advance() {
    ZEFRA_TRY_ASSIGN(cur_, events_.next());
    switch (cur_->type) {
      case YAML_MAPPING_START_EVENT:
      case YAML_SEQUENCE_START_EVENT:
        if (++depth_ > kMaxDepth) {
          return Error("nesting deeper than " + std::to_string(kMaxDepth) + " levels" +
                       at_position(position()));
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

  EventReader events_;
  const yaml_event_t* cur_ = nullptr;
  int depth_ = 0;
};

}  // namespace

Result<SetupFile> parse_setup_yaml(std::string_view text) { return YamlSource(text).read(); }

}  // namespace zefra
