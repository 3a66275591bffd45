// A lexer just exact enough to tell which `[` and `{` open flow collections and which `-`,
// `?` and keys open block ones: it follows the block indentation (which also decides where
// block scalars and plain scalars continued on later lines end), quoted and plain scalars and
// comments. It never builds anything; its only state that grows is the stack of block
// indentations, which the bound keeps short.
#include "config/yaml_nesting_bound.h"

#include <vector>

namespace zefra {
namespace {

class NestingBound {
 public:
  NestingBound(std::string_view text, std::size_t max_depth) : t_(text), max_(max_depth) {}

  std::size_t run() {
    if (t_.substr(0, 3) == "\xEF\xBB\xBF") i_ = line_ = 3;
    while (i_ < t_.size()) {
      if (!block_line()) return cut_;
    }
    return t_.size();
  }

 private:
  // ---- bytes ----
  bool at_end() const { return i_ >= t_.size(); }
  char ch(std::size_t at) const { return at < t_.size() ? t_[at] : '\0'; }
  bool is_break(std::size_t at) const { return ch(at) == '\n' || ch(at) == '\r'; }
  bool is_blank(std::size_t at) const { return ch(at) == ' ' || ch(at) == '\t'; }
  // Whitespace, a line break or the end of the text.
  bool is_space_or_end(std::size_t at) const { return at >= t_.size() || is_blank(at) || is_break(at); }
  static bool is_flow_indicator(char c) {
    return c == ',' || c == '[' || c == ']' || c == '{' || c == '}';
  }
  long column() const { return static_cast<long>(i_ - line_); }
  void skip_blanks() {
    while (is_blank(i_)) ++i_;
  }
  void skip_to_break() {
    while (!at_end() && !is_break(i_)) ++i_;
  }
  // Past one line break ("\r\n" is one), starting a new line.
  void take_break() {
    if (ch(i_) == '\r' && ch(i_ + 1) == '\n') ++i_;
    ++i_;
    line_ = i_;
  }
  long indent() const { return indents_.empty() ? -1 : indents_.back(); }
  // A block collection opens at `col`; false once more are open than the bound allows (the
  // library looks far ahead on a line of `? ? ? ...` too).
  bool roll(long col) {
    if (col <= indent()) return true;
    indents_.push_back(col);
    if (indents_.size() <= max_) return true;
    cut_ = i_ + 1;
    return false;
  }

  // ---- block context, one line at a time ----

  // Reads one line (and whatever multi-line scalar or flow collection starts on it); false
  // once a flow opener went past the bound.
  bool block_line() {
    while (ch(i_) == ' ') ++i_;
    const long col = column();
    skip_blanks();
    if (at_end() || is_break(i_) || ch(i_) == '#') {
      // Blank lines keep a plain scalar going; a comment ends it.
      if (ch(i_) == '#') plain_ = false;
      skip_to_break();
      if (!at_end()) take_break();
      return true;
    }
    const bool marker = col == 0 && (t_.substr(i_, 3) == "---" || t_.substr(i_, 3) == "...") &&
                        is_space_or_end(i_ + 3);
    if (plain_ && !marker && col > plain_indent_) {
      // The scalar goes on; if a `: ` follows on this line the rest is read as tokens.
      return plain_text() ? true : tokens();
    }
    plain_ = false;
    key_col_ = -1;
    if (marker) {
      indents_.clear();
      i_ += 3;
    } else if (col == 0 && ch(i_) == '%') {
      skip_to_break();  // a directive
    } else {
      while (indent() > col) indents_.pop_back();
    }
    return tokens();
  }

  // The rest of a line in block context, token by token.
  bool tokens() {
    for (;;) {
      skip_blanks();
      if (at_end()) return true;
      if (is_break(i_)) {
        take_break();
        return true;
      }
      const char c = ch(i_);
      const long col = column();
      if (c == '#') {
        skip_to_break();
      } else if ((c == '-' || c == '?') && is_space_or_end(i_ + 1)) {
        if (!roll(col)) return false;
        key_col_ = -1;
        ++i_;
      } else if (c == ':' && is_space_or_end(i_ + 1)) {
        if (!roll(key_col_ >= 0 ? key_col_ : col)) return false;
        key_col_ = -1;
        ++i_;
      } else if (c == '[' || c == '{') {
        if (key_col_ < 0) key_col_ = col;
        if (!flow()) return false;
      } else if (c == '"' || c == '\'') {
        if (key_col_ < 0) key_col_ = col;
        quoted();
      } else if (c == '|' || c == '>') {
        return block_scalar();
      } else if (c == '&' || c == '!' || c == '*') {
        if (key_col_ < 0) key_col_ = col;
        property();
      } else {
        if (key_col_ < 0) key_col_ = col;
        plain_ = true;
        plain_indent_ = indent();
        if (plain_text()) return true;  // the line ended inside the scalar
      }
    }
  }

  // Plain scalar text in block context up to `: ` or ` #` or the end of the line; brackets
  // and quotes in it are text. True when the line ended (the scalar may go on on the next);
  // false at the `:` of a key, which is left for tokens().
  bool plain_text() {
    for (;;) {
      if (at_end()) return true;
      if (is_break(i_)) {
        take_break();
        return true;
      }
      if (ch(i_) == ':' && is_space_or_end(i_ + 1)) {
        plain_ = false;
        return false;
      }
      if (ch(i_) == '#' && is_blank(i_ - 1)) {
        plain_ = false;
        skip_to_break();
        continue;
      }
      ++i_;
    }
  }

  // `|` or `>`, its header and every line of its content, which is indented deeper than the
  // collection it is in (by the header's digit when it has one, else by its first line).
  bool block_scalar() {
    const long parent = indent();
    ++i_;
    long explicit_indent = 0;
    while (!at_end() && !is_space_or_end(i_)) {
      if (ch(i_) >= '1' && ch(i_) <= '9') explicit_indent = ch(i_) - '0';
      ++i_;
    }
    skip_to_break();
    if (at_end()) return true;
    take_break();
    long content = explicit_indent > 0 ? (parent < 0 ? 0 : parent) + explicit_indent : -1;
    const long least = parent + 1 < 1 ? 1 : parent + 1;
    while (!at_end()) {
      std::size_t j = i_;
      while (ch(j) == ' ') ++j;
      const long spaces = static_cast<long>(j - i_);
      if (j >= t_.size() || is_break(j)) {  // an empty line belongs to the scalar
        i_ = j;
        if (!at_end()) take_break();
        continue;
      }
      if (content < 0) content = spaces < least ? least : spaces;
      if (spaces < content) break;  // the first line after the scalar
      i_ = j;
      skip_to_break();
      if (!at_end()) take_break();
    }
    plain_ = false;
    key_col_ = -1;
    return true;
  }

  // ---- scalars and properties, in either context ----

  // A quoted scalar, across lines: `''` in single quotes and `\` in double quotes escape.
  void quoted() {
    const char quote = ch(i_++);
    while (!at_end()) {
      const char c = ch(i_);
      if (is_break(i_)) {
        take_break();
        continue;
      }
      if (quote == '"' && c == '\\') {
        ++i_;
        if (is_break(i_)) {
          take_break();
        } else {
          ++i_;
        }
        continue;
      }
      if (c == quote) {
        if (quote == '\'' && ch(i_ + 1) == '\'') {
          i_ += 2;
          continue;
        }
        ++i_;
        return;
      }
      ++i_;
    }
  }

  // An anchor, tag or alias: up to whitespace or a flow indicator (a verbatim tag `!<...>`
  // up to its `>`).
  void property() {
    if (ch(i_) == '!' && ch(i_ + 1) == '<') {
      while (!at_end() && !is_break(i_) && ch(i_) != '>') ++i_;
      if (ch(i_) == '>') ++i_;
      return;
    }
    ++i_;
    while (!is_space_or_end(i_) && !is_flow_indicator(ch(i_))) ++i_;
  }

  // ---- flow context ----

  // From a `[` or `{` to its closing bracket, across lines; false when the bound is passed.
  bool flow() {
    std::size_t depth = 0;
    bool in_plain = false;
    bool after_space = true;
    bool after_quoted = false;  // a `:` right after a quoted key is its value indicator
    while (!at_end()) {
      const char c = ch(i_);
      if (is_break(i_)) {
        take_break();
        after_space = true;
        continue;
      }
      if (is_blank(i_)) {
        ++i_;
        after_space = true;
        continue;
      }
      if (c == '[' || c == '{') {
        in_plain = false;
        if (++depth > max_) {
          cut_ = i_ + 1;
          return false;
        }
        ++i_;
      } else if (c == ']' || c == '}') {
        in_plain = false;
        ++i_;
        if (--depth == 0) return true;
      } else if (c == ',') {
        in_plain = false;
        ++i_;
      } else if (c == '#' && after_space) {
        in_plain = false;
        skip_to_break();
      } else if (c == ':' && (after_quoted || is_space_or_end(i_ + 1) ||
                              is_flow_indicator(ch(i_ + 1)))) {
        in_plain = false;
        ++i_;
      } else if (in_plain) {
        ++i_;
      } else if ((c == '?' || c == '-') && is_space_or_end(i_ + 1)) {
        ++i_;
      } else if (c == '"' || c == '\'') {
        quoted();
        after_space = false;
        after_quoted = true;
        continue;
      } else if (c == '&' || c == '!' || c == '*') {
        property();
      } else {
        // A plain scalar: it goes on across spaces and lines until an indicator ends it, so
        // a quote inside it is text.
        in_plain = true;
        ++i_;
      }
      after_space = false;
      after_quoted = false;
    }
    return true;
  }

  std::string_view t_;
  std::size_t max_;
  std::size_t i_ = 0;
  std::size_t line_ = 0;  // where the current line starts
  std::size_t cut_ = 0;
  std::vector<long> indents_;  // columns of the open block collections
  long key_col_ = -1;          // where a possible key started on this line
  bool plain_ = false;         // a block plain scalar may go on on the next line
  long plain_indent_ = -1;     // ... when that line is indented deeper than this
};

}  // namespace

std::size_t yaml_nesting_bound(std::string_view text, std::size_t max_depth) {
  return NestingBound(text, max_depth).run();
}

}  // namespace zefra
