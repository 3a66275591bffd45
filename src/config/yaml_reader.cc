// The YAML syntax of the setup file: libfyaml's event stream, which shows plain vs quoted
// scalars, exact texts, every key, positions and document boundaries, walked as a setup
// source. Values are read straight from the events; nothing else is kept, so loading stays
// linear and cheap for large files.
#include <libfyaml.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/setup_source.h"
#include "config/yaml_nesting_bound.h"
#include "util/terminal_text.h"

namespace zefra {
namespace {

// The nesting bound also stops hostile input before the parser's own stacks (and this
// reader's recursion) grow without end.
constexpr std::size_t kMaxDepth = kMaxSetupNesting;

// The library counts lines and columns from 0, in characters.
TextPosition mark_of(const fy_mark& m) {
  return {static_cast<std::size_t>(m.line) + 1, static_cast<std::size_t>(m.column) + 1};
}

std::string_view text_of(fy_token* token) {
  if (token == nullptr) return {};
  std::size_t length = 0;
  const char* text = fy_token_get_text(token, &length);
  return text == nullptr ? std::string_view() : std::string_view(text, length);
}

// The text of a scalar, or nothing for a key or value that is not written at all. libfyaml
// 0.7 gives such a scalar no token; 0.8 gives it an empty plain one.
fy_token* scalar_token(fy_event* event) {
  fy_token* token = event->scalar.value;
  if (token == nullptr || fy_token_scalar_style(token) != FYSS_PLAIN) return token;
  return text_of(token).empty() ? nullptr : token;
}

// The marks of an event, from what is written in the text: none for an implicit document
// start or end, nor for a scalar that is not written. libfyaml 0.8 gives these a mark of no
// width wherever its scanner stood (an empty key's is at the end of the line before it);
// the reader places them itself, after the event before them, the same with 0.7 and 0.8.
bool is_unwritten(fy_event* event) {
  switch (event->type) {
    case FYET_DOCUMENT_START:
      return event->document_start.implicit;
    case FYET_DOCUMENT_END:
      return event->document_end.implicit;
    case FYET_SCALAR:
      return scalar_token(event) == nullptr;
    default:
      return false;
  }
}
const fy_mark* start_mark(fy_event* event) {
  return is_unwritten(event) ? nullptr : fy_event_start_mark(event);
}
const fy_mark* end_mark(fy_event* event) {
  return is_unwritten(event) ? nullptr : fy_event_end_mark(event);
}

// The offset of the first character a YAML stream may not hold (C0 and C1 controls other
// than tab, line breaks and NEL, DEL, U+FFFE and U+FFFF). The library passes such bytes
// through inside scalars, or takes a NUL for the end of the text. `text` is valid UTF-8.
std::optional<std::size_t> first_unprintable(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 && b != '\t' && b != '\n' && b != '\r') return i;
    if (b == 0x7F) return i;
    if (b == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F && next != 0x85) return i;
    }
    if (b == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF) {
      const auto last = static_cast<unsigned char>(text[i + 2]);
      if (last == 0xBE || last == 0xBF) return i;
    }
  }
  return std::nullopt;
}

// Owns one parser, its diagnostics and the current event. The library's messages are
// collected, never printed: only main writes to stderr.
class EventReader {
 public:
  explicit EventReader(std::string_view text) {
    fy_diag_cfg diag_cfg;
    fy_diag_cfg_default(&diag_cfg);
    diag_cfg.fp = nullptr;
    diag_cfg.output_fn = [](fy_diag*, void*, const char*, std::size_t) {};
    diag_cfg.colorize = false;
    diag_ = fy_diag_create(&diag_cfg);
    if (diag_ == nullptr) return;
    fy_diag_set_collect_errors(diag_, true);
    fy_parse_cfg cfg{};
    cfg.flags = static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_JSON_NONE);
    cfg.diag = diag_;
    parser_ = fy_parser_create(&cfg);
    if (parser_ != nullptr && fy_parser_set_string(parser_, text.data(), text.size()) != 0) {
      fy_parser_destroy(parser_);
      parser_ = nullptr;
    }
  }
  ~EventReader() {
    if (event_ != nullptr) fy_parser_event_free(parser_, event_);
    if (parser_ != nullptr) fy_parser_destroy(parser_);
    if (diag_ != nullptr) fy_diag_destroy(diag_);
  }
  EventReader(const EventReader&) = delete;
  EventReader& operator=(const EventReader&) = delete;

  // Whether the parser has reported an error; it produces no further events after one.
  bool failed() const { return failed_; }

  // Advances to the next event; the pointer stays valid until the next call. `near` places
  // an error the library reports without a position.
  Result<fy_event*> next(TextPosition near) {
    if (parser_ == nullptr) return Error("cannot initialise the YAML parser");
    if (event_ != nullptr) {
      fy_parser_event_free(parser_, event_);
      event_ = nullptr;
    }
    if (failed_) return Error("invalid YAML" + at_position(near));
    event_ = fy_parser_parse(parser_);
    if (event_ == nullptr) {
      failed_ = true;
      return Error(parser_error(near));
    }
    return event_;
  }

 private:
  // The first error the library collected, placed where it says.
  std::string parser_error(TextPosition near) const {
    void* iter = nullptr;
    while (const fy_diag_error* e = fy_diag_errors_iterate(diag_, &iter)) {
      if (e->type < FYET_ERROR || e->msg == nullptr) continue;
      TextPosition where = near;
      if (e->line > 0 && e->column > 0) {
        where = {static_cast<std::size_t>(e->line), static_cast<std::size_t>(e->column)};
      }
      return escape_for_terminal(e->msg) + at_position(where);
    }
    // A stream that simply stops (no end event, nothing collected) is cut short.
    return "unexpected end of the YAML stream" + at_position(near);
  }

  fy_diag* diag_ = nullptr;
  fy_parser* parser_ = nullptr;
  fy_event* event_ = nullptr;
  bool failed_ = false;
};

// A cursor over the events of one document; the current event is the value (or key) at hand.
class YamlSource final : public SetupSource {
 public:
  explicit YamlSource(std::string_view text) : text_(text), events_(text) {}

  // The whole stream: exactly one document, whose records the description reads.
  Result<SetupFile> read() {
    ZEFRA_TRY(advance());
    if (type() != FYET_STREAM_START) return Error("invalid YAML stream" + at_position(position()));
    ZEFRA_TRY(advance());
    if (type() == FYET_STREAM_END) return Error("the file holds no YAML document");
    ZEFRA_TRY(advance());
    auto file = read_setup_records(*this);
    if (!file) {
      // A broken file is reported by its syntax error rather than by whatever the schema
      // made of the part before it.
      if (auto syntax = later_syntax_error()) return std::move(*syntax);
      return file;
    }
    if (type() != FYET_DOCUMENT_END) {
      return Error("invalid YAML document" + at_position(position()));
    }
    ZEFRA_TRY(advance());
    if (type() == FYET_DOCUMENT_START) {
      // A bare document after "..." has no start marker: it starts at its first value.
      if (start_mark(cur_) == nullptr) ZEFRA_TRY(advance());
      return Error("the file holds more than one YAML document; the second starts" +
                   at_position(position()));
    }
    return file;
  }

  std::string_view mapping_word() const override { return "a mapping"; }
  std::string_view list_word() const override { return "a list"; }

  // Where the value starts, its anchor or tag included, the way a reader points at it: at
  // the `&`, `*` or quote, at the `|` or `>` of a block scalar. An empty key or value has no
  // mark of its own: a key is placed at the `:` after it, a value just after the `:` before it.
  TextPosition position() const override {
    std::optional<TextPosition> first;
    std::size_t first_at = 0;
    const auto consider = [&](fy_token* token, std::size_t indicator) {
      const fy_mark* m = token == nullptr ? nullptr : fy_token_start_mark(token);
      if (m == nullptr || (first && m->input_pos >= first_at)) return;
      first = mark_of(*m);
      first->column -= indicator;
      first_at = m->input_pos;
    };
    consider(fy_event_get_anchor_token(cur_), 1);  // the token starts after the `&`
    consider(fy_event_get_tag_token(cur_), 0);
    if (first) return *first;
    if (type() == FYET_ALIAS) consider(cur_->alias.anchor, 1);
    if (is_scalar()) {
      fy_token* value = scalar_token(cur_);
      if (value == nullptr) return empty_position();
      switch (fy_token_scalar_style(value)) {
        case FYSS_SINGLE_QUOTED:
        case FYSS_DOUBLE_QUOTED:
          consider(value, 1);  // the token starts after the quote
          break;
        case FYSS_LITERAL:
        case FYSS_FOLDED:
          // The token starts at its first content line; the header comes before.
          if (auto header = block_header()) return *header;
          break;
        default:
          break;
      }
    }
    if (first) return *first;
    if (const fy_mark* m = start_mark(cur_)) return mark_of(*m);
    return empty_position();
  }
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

  Result<bool> enter_mapping() override { return enter(FYET_MAPPING_START); }
  Result<bool> enter_list() override { return enter(FYET_SEQUENCE_START); }

  Result<std::optional<Key>> next_key() override {
    if (type() == FYET_MAPPING_END) {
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
    if (type() != FYET_SEQUENCE_END) return true;
    ZEFRA_TRY(advance());
    return false;
  }

  // Consumes the current value whatever it is (the key or value of an unknown key).
  Result<void> skip() override {
    if (type() != FYET_MAPPING_START && type() != FYET_SEQUENCE_START) return advance();
    const std::size_t outside = open_.size() - 1;
    do {
      ZEFRA_TRY(advance());
    } while (!((type() == FYET_MAPPING_END || type() == FYET_SEQUENCE_END) &&
               open_.size() == outside));
    return advance();
  }

 private:
  // ---- the current event ----

  fy_event_type type() const { return cur_->type; }
  bool is_scalar() const { return type() == FYET_SCALAR; }
  // A missing value (no token at all) counts as an empty plain scalar.
  bool is_plain() const {
    return is_scalar() &&
           (cur_->scalar.value == nullptr || fy_token_scalar_style(cur_->scalar.value) == FYSS_PLAIN);
  }
  std::string_view scalar() const { return text_of(cur_->scalar.value); }
  fy_token* tag() const { return fy_event_get_tag_token(cur_); }
  // "No value" (a key with nothing after it, or an empty document) is an empty plain scalar.
  bool is_no_value() const { return is_plain() && scalar().empty(); }

  // What the current value is, for an error. A text is shown only when it cannot be a
  // secret: the words for null and booleans, or the value of a key that never holds one.
  std::string describe(bool show_text = false) const {
    switch (type()) {
      case FYET_MAPPING_START:
        return "a mapping";
      case FYET_SEQUENCE_START:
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
    if (type() == FYET_ALIAS) {
      return Error("YAML aliases are not supported (found *" +
                   escape_for_terminal(clip(text_of(cur_->alias.anchor))) + ")" +
                   at_position(position()));
    }
    if (tag() == nullptr) return {};
    return Error("YAML tags are not supported (found " + escape_for_terminal(clip(text_of(tag()))) +
                 ")" + at_position(position()));
  }

  Result<bool> enter(fy_event_type start) {
    ZEFRA_TRY(readable());
    if (type() != start) return false;
    ZEFRA_TRY(advance());
    return true;
  }

  // A place in the text, walked forward over ASCII from the end of the previous event.
  struct Cursor {
    std::size_t at;
    TextPosition where;
  };
  std::optional<Cursor> after_previous_event() const {
    if (!has_previous_end_) return std::nullopt;
    return Cursor{previous_end_.input_pos, mark_of(previous_end_)};
  }
  bool at_char(const Cursor& c, std::string_view chars) const {
    return c.at < text_.size() && chars.find(text_[c.at]) != std::string_view::npos;
  }
  void step(Cursor& c) const {
    ++c.at;
    ++c.where.column;
  }
  void skip_blanks(Cursor& c) const {
    while (at_char(c, " \t")) step(c);
  }

  // An empty key: at whatever follows the previous event (its `:`), past blanks, line
  // breaks and comments. An empty value: just after the previous event, past blanks and one
  // `:`.
  TextPosition empty_position() const {
    auto c = after_previous_event();
    if (!c) return {1, 1};
    if (!cur_is_key_) {
      skip_blanks(*c);
      if (at_char(*c, ":")) step(*c);
      return c->where;
    }
    for (;;) {
      skip_blanks(*c);
      if (at_char(*c, "#")) {
        while (c->at < text_.size() && text_[c->at] != '\n') ++c->at;
      }
      if (at_char(*c, "\r")) {
        ++c->at;
      } else if (at_char(*c, "\n")) {
        ++c->at;
        c->where = {c->where.line + 1, 1};
      } else {
        return c->where;
      }
    }
  }

  // The `|` or `>` of a block scalar without properties, on the line of the indicator (`:`,
  // `-`, `?`) that came before it.
  std::optional<TextPosition> block_header() const {
    auto c = after_previous_event();
    if (!c) return std::nullopt;
    skip_blanks(*c);
    if (at_char(*c, ":-?")) {
      step(*c);
      skip_blanks(*c);
    }
    if (at_char(*c, "|>")) return c->where;
    return std::nullopt;
  }

  // ---- moving through the stream ----

  // Where the next event's error goes when the library gives no position.
  TextPosition here() const {
    if (cur_ == nullptr) return {1, 1};
    if (const fy_mark* end = end_mark(cur_)) return mark_of(*end);
    return empty_position();
  }

  void remember_end() {
    if (cur_ == nullptr) return;
    if (const fy_mark* end = end_mark(cur_)) {
      previous_end_ = *end;
      has_previous_end_ = true;
    }
  }

  // Keys count as values, as in a JSON setup file.
  Result<void> count_value() {
    if (++values_ <= kMaxSetupValues) return {};
    return Error("more than " + std::to_string(kMaxSetupValues) + " values" +
                 at_position(position()));
  }

  Result<void> advance() {
    remember_end();
    const TextPosition near = here();
    cur_ = nullptr;
    ZEFRA_TRY_ASSIGN(cur_, events_.next(near));
    cur_is_key_ = false;
    switch (cur_->type) {
      case FYET_MAPPING_START:
      case FYET_SEQUENCE_START:
        ZEFRA_TRY(count_value());
        take_place();
        open_.push_back(Open{cur_->type == FYET_MAPPING_START, true});
        if (open_.size() > kMaxDepth) {
          return Error("nesting deeper than " + std::to_string(kMaxDepth) + " levels" +
                       at_position(position()));
        }
        return {};
      case FYET_MAPPING_END:
      case FYET_SEQUENCE_END:
        if (!open_.empty()) open_.pop_back();
        return {};
      case FYET_SCALAR:
      case FYET_ALIAS:
        ZEFRA_TRY(count_value());
        take_place();
        return {};
      default:
        return {};
    }
  }

  // A node inside a mapping is a key and a value in turn.
  void take_place() {
    if (open_.empty() || !open_.back().mapping) return;
    cur_is_key_ = open_.back().at_key;
    open_.back().at_key = !open_.back().at_key;
  }

  // Reads on to the end of the stream and returns the parser's error if there is one.
  // Nesting stays bounded while doing so.
  std::optional<Error> later_syntax_error() {
    if (events_.failed()) return std::nullopt;
    std::size_t depth = open_.size();
    for (;;) {
      remember_end();
      auto ev = events_.next(here());
      if (!ev) {
        cur_ = nullptr;
        return std::move(ev).error();
      }
      cur_ = *ev;
      switch (cur_->type) {
        case FYET_NONE:
        case FYET_STREAM_END:
          return std::nullopt;
        case FYET_MAPPING_START:
        case FYET_SEQUENCE_START:
          if (++depth > kMaxDepth) return std::nullopt;
          break;
        case FYET_MAPPING_END:
        case FYET_SEQUENCE_END:
          if (depth > 0) --depth;
          break;
        default:
          break;
      }
    }
  }

  std::string_view text_;
  EventReader events_;
  fy_event* cur_ = nullptr;
  fy_mark previous_end_{};
  bool has_previous_end_ = false;
  // The containers the current event is in, and whether it is a key of the innermost.
  struct Open {
    bool mapping;
    bool at_key;
  };
  std::vector<Open> open_;
  std::size_t values_ = 0;
  bool cur_is_key_ = false;
};

}  // namespace

Result<SetupFile> parse_setup_yaml(std::string_view text) {
  // The library takes a NUL for the end of the text and lets control characters through;
  // a setup file holds neither.
  if (const auto bad = first_invalid_utf8(text)) {
    return Error("stream did not contain valid UTF-8" + at_position(LineIndex(text).position(*bad)));
  }
  if (const auto bad = first_unprintable(text)) {
    return Error("control characters are not allowed" +
                 at_position(LineIndex(text).position(*bad)));
  }
  // The library sees no more than the reader's depth bound needs: past the first bracket that
  // opens too many flow collections at once, it would hold all the rest before a first event.
  return YamlSource(text.substr(0, yaml_nesting_bound(text, kMaxDepth))).read();
}

}  // namespace zefra
