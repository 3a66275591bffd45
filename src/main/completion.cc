#include "main/completion.h"

#include <algorithm>

#include "config/setup_file.h"
#include "model/kinds.h"

namespace zefra {
namespace {

// Where the words before the one completed leave it: in which subcommand, and whether it is
// the value of an option.
struct Position {
  const CommandDecl* command = nullptr;
  const OptionDecl* value_of = nullptr;
};

Position position_after(const Definition& def, const std::vector<std::string>& before) {
  Position at;
  for (std::size_t i = 0; i < before.size(); ++i) {
    const std::string& word = before[i];
    if (word.size() > 1 && word.starts_with("-")) {
      const OptionDecl* option = def.option(at.command, word.substr(0, word.find('=')));
      if (option == nullptr || !option->takes_value() || word.find('=') != std::string::npos) {
        continue;
      }
      // Its value is the next word; bash hands "--file=x" over as "--file", "=", "x".
      std::size_t value = i + 1;
      if (value < before.size() && before[value] == "=") ++value;
      if (value >= before.size()) {
        at.value_of = option;
        return at;
      }
      i = value;
      continue;
    }
    if (at.command == nullptr) at.command = def.command(word);
  }
  return at;
}

// Only a name of plain characters can be one candidate line.
bool printable(std::string_view text) {
  return !text.empty() && std::none_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
}

void add_matching(std::vector<Candidate>& out, std::string_view partial, std::string_view prefix,
                  const std::string& word, const std::string& description = {}) {
  if (!word.starts_with(partial) || !printable(word)) return;
  for (const Candidate& c : out) {
    if (c.word.substr(prefix.size()) == word) return;
  }
  out.push_back({std::string(prefix) + word, description});
}

// The values of `option` that start with `partial`, each written after `prefix` ("--llm=" when
// the value shares the option's word).
Completion values(const OptionDecl& option, std::string_view partial, std::string_view prefix,
                  const std::function<std::vector<std::string>()>& checkpoint_names) {
  Completion out;
  std::vector<std::string> values;
  switch (option.kind) {
    case ValueKind::setup_file:
    case ValueKind::any_file:
      // A file name after "--file=" is the shell's to complete; it is told nothing here.
      if (!prefix.empty()) return out;
      out.files = true;
      if (option.kind == ValueKind::setup_file) {
        for (const std::string_view e : kSetupFileExtensions) out.extensions.emplace_back(e);
      }
      return out;
    case ValueKind::llm_kind:
      for (const std::string_view s : llm_kind_spellings()) values.emplace_back(s);
      break;
    case ValueKind::gateway_kind:
      for (const std::string_view s : gateway_kind_names()) values.emplace_back(s);
      break;
    case ValueKind::checkpoint:
      values = checkpoint_names();
      break;
    case ValueKind::text:
    case ValueKind::none:
      values = option.choices;
      break;
  }
  for (const std::string& value : values) add_matching(out.words, partial, prefix, value);
  return out;
}

void add_options(std::vector<Candidate>& out, const std::deque<OptionDecl>& options,
                 std::string_view partial, bool with_help) {
  for (const OptionDecl& option : options) {
    if (!with_help && option.named("--help")) continue;
    for (const std::string& name : option.names) add_matching(out, partial, "", name, option.help);
  }
}

}  // namespace

Completion complete(const Definition& def, const std::vector<std::string>& words,
                    const std::function<std::vector<std::string>()>& checkpoint_names) {
  const std::string current = words.empty() ? std::string() : words.back();
  const std::vector<std::string> before(words.begin(),
                                        words.empty() ? words.end() : words.end() - 1);
  const Position at = position_after(def, before);
  if (at.value_of != nullptr) return values(*at.value_of, current, "", checkpoint_names);

  const std::size_t equals = current.find('=');
  if (current.starts_with("--") && equals != std::string::npos) {
    const OptionDecl* option = def.option(at.command, current.substr(0, equals));
    if (option == nullptr || !option->takes_value()) return {};
    return values(*option, std::string_view(current).substr(equals + 1),
                  std::string_view(current).substr(0, equals + 1), checkpoint_names);
  }

  Completion out;
  if (at.command != nullptr) {
    // Its own options, then the global ones, which work after it too.
    add_options(out.words, at.command->options, current, true);
    add_options(out.words, def.globals, current, false);
  } else if (current.starts_with("-")) {
    add_options(out.words, def.globals, current, true);
  } else {
    for (const CommandDecl& c : def.commands)
      add_matching(out.words, current, "", c.name, c.description);
  }
  return out;
}

std::string completion_lines(const Completion& completion) {
  if (completion.files) {
    std::string line = "files";
    for (const std::string& e : completion.extensions) line += " " + e;
    return line + "\n";
  }
  std::string text = "words\n";
  for (const Candidate& c : completion.words) {
    text += c.word;
    if (!c.description.empty()) text += "\t" + c.description;
    text += "\n";
  }
  return text;
}

std::optional<std::string> given_value(const std::vector<std::string>& words,
                                       std::string_view name) {
  std::optional<std::string> value;
  const std::string with_equals = std::string(name) + "=";
  // The last word is the one being completed, never a given value.
  const std::size_t last = words.empty() ? 0 : words.size() - 1;
  for (std::size_t i = 0; i < last; ++i) {
    if (words[i].starts_with(with_equals)) {
      value = words[i].substr(with_equals.size());
    } else if (words[i] == name) {
      std::size_t at = i + 1;
      if (at < last && words[at] == "=") ++at;  // as bash hands "--api-base=URL" over
      if (at >= last) break;
      value = words[at];
      i = at;
    }
  }
  return value;
}

}  // namespace zefra
