#include "main/help_format.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

namespace zefra {
namespace {

constexpr std::size_t kDefaultWidth = 80;
constexpr std::size_t kTextColumn = 30;
// Where an option's text goes, on the lines below its name, when words would have to be
// broken at the usual column.
constexpr std::size_t kNarrowIndent = 6;

// Code points of UTF-8 text: what a terminal gives one column each.
std::size_t columns_of(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

// `text` in lines of at most `width` columns, broken at spaces only: a word longer than the
// width gets a line of its own and is never cut. Lines of the text that fit stay as they are.
std::vector<std::string> wrap(std::string_view text, std::size_t width) {
  std::vector<std::string> lines;
  for (std::size_t begin = 0;;) {
    const std::size_t end = std::min(text.find('\n', begin), text.size());
    const std::string_view paragraph = text.substr(begin, end - begin);
    if (columns_of(paragraph) <= width) {
      lines.emplace_back(paragraph);
    } else {
      std::string line;
      for (std::size_t at = 0; at <= paragraph.size();) {
        const std::size_t space = std::min(paragraph.find(' ', at), paragraph.size());
        const std::string_view word = paragraph.substr(at, space - at);
        at = space + 1;
        if (word.empty()) continue;
        if (!line.empty() && columns_of(line) + 1 + columns_of(word) > width) {
          lines.push_back(std::move(line));
          line.clear();
        }
        if (!line.empty()) line += ' ';
        line += word;
      }
      lines.push_back(std::move(line));
    }
    if (end == text.size()) break;
    begin = end + 1;
  }
  return lines;
}

std::string join_lines(const std::vector<std::string>& lines, std::size_t indent) {
  std::string text;
  for (const auto& line : lines) {
    if (!text.empty()) text += "\n" + std::string(indent, ' ');
    text += line;
  }
  return text;
}

bool is_help_or_version(const OptionDecl& option) {
  return option.named("--help") || option.named("--version");
}

// "-v,--verbose", "--api-base API_BASE=http://127.0.0.1:8081 (Env:ZEFRA_SETUP_API_BASE)".
std::string option_heading(const OptionDecl& option) {
  std::string heading;
  for (const std::string& name : option.names) heading += (heading.empty() ? "" : ",") + name;
  if (!option.value_name.empty()) {
    heading += " " + option.value_name;
    if (!option.choices.empty()) {
      std::string choices;
      for (const auto& choice : option.choices) choices += (choices.empty() ? "" : ",") + choice;
      heading += ":{" + choices + "}";
    }
    if (!option.default_text.empty()) heading += "=" + option.default_text;
    if (option.repeatable) heading += " ...";
    if (option.required) heading += " REQUIRED";
  }
  if (!option.variable.empty()) heading += " (Env:" + option.variable + ")";
  return heading;
}

class Layout {
 public:
  explicit Layout(std::size_t terminal_width)
      : width_(terminal_width != 0 ? terminal_width : kDefaultWidth),
        wrap_paragraphs_(terminal_width != 0),
        column_(std::min(kTextColumn, width_ / 3)) {}

  std::size_t column() const { return column_; }

  std::string paragraphs(const std::string& text) const {
    if (!wrap_paragraphs_ || text.empty()) return text;
    const bool line_end = text.back() == '\n';
    const std::string body = line_end ? text.substr(0, text.size() - 1) : text;
    return join_lines(wrap(body, width_ - 1), 0) + (line_end ? "\n" : "");
  }

  // "  name" and `text` beside it at `column`, or on the lines below when the name is wider.
  // A text is kept whole where it fits: beside the name, else below it at a small indent; only
  // a text too long for either is wrapped, and no word is ever cut.
  std::string entry(const std::string& name, const std::string& text, std::size_t column) const {
    const std::string shown = "  " + name;
    if (text.empty()) return shown + "\n";
    const std::size_t indent = std::min(column, kNarrowIndent);
    // One column spare: a line that fills the width would wrap on some terminals.
    const std::size_t room = width_ - 1 - column;
    const std::size_t narrow_room = width_ - 1 - indent;
    const auto at_column = [&](const std::vector<std::string>& lines) {
      const std::string lead = columns_of(shown) < column
                                   ? shown + std::string(column - columns_of(shown), ' ')
                                   : shown + "\n" + std::string(column, ' ');
      return lead + join_lines(lines, column) + "\n";
    };
    const auto below = [&](const std::vector<std::string>& lines) {
      return shown + "\n" + std::string(indent, ' ') + join_lines(lines, indent) + "\n";
    };
    const std::size_t length = columns_of(text);
    if (length <= room) return at_column({text});
    if (length <= narrow_room) return below({text});
    const std::vector<std::string> lines = wrap(text, room);
    const bool cut_free = std::all_of(lines.begin(), lines.end(),
                                      [&](const std::string& l) { return columns_of(l) <= room; });
    return cut_free ? at_column(lines) : below(wrap(text, narrow_room));
  }

 private:
  std::size_t width_;
  bool wrap_paragraphs_;
  std::size_t column_;
};

// Subcommand help does not list the global options, so say that they work there too.
std::string globals_footer(const Definition& def) {
  std::string names;
  for (const OptionDecl& option : def.globals) {
    if (is_help_or_version(option)) continue;
    names += (names.empty() ? "" : ", ") + option.names.back();
  }
  return "Global options (" + names + ") are accepted after the subcommand too.";
}

}  // namespace

std::string help_page(const Definition& def, const CommandDecl* command,
                      std::size_t terminal_width) {
  const Layout layout(terminal_width);
  const std::string& description = command != nullptr ? command->description : def.description;
  std::string out;
  if (!description.empty()) out += layout.paragraphs(description + "\n");
  std::string usage = "Usage: " + def.program;
  if (command != nullptr) usage += " " + command->name;
  usage += " [OPTIONS]";
  if (command == nullptr && !def.commands.empty()) usage += " [SUBCOMMAND]";
  out += layout.paragraphs(usage + "\n");

  out += "\nOptions:\n";
  for (const OptionDecl& option : command != nullptr ? command->options : def.globals) {
    out += layout.entry(option_heading(option), option.help, layout.column());
  }
  if (command == nullptr && !def.commands.empty()) {
    std::size_t widest = 0;
    for (const CommandDecl& c : def.commands) widest = std::max(widest, columns_of(c.name));
    // Subcommand names are short: their texts start closer to them, so that they fit beside.
    const std::size_t column = std::min(layout.column(), widest + 4);
    out += "\nSubcommands:\n";
    for (const CommandDecl& c : def.commands) out += layout.entry(c.name, c.description, column);
  }
  out += "\n";
  const std::string footer = command != nullptr ? globals_footer(def) : def.footer;
  if (!footer.empty()) out += layout.paragraphs(footer + "\n");
  return out;
}

}  // namespace zefra
