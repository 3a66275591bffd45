/*
 * Picks the names an unexpected argument could have meant, options for a leading dash and
 * subcommands otherwise, and returns a copy of the closest one.
 */
#include "main/suggestions.h"

#include <vector>

#include "util/suggest.h"

namespace zefra {
namespace {

void add_long_names(const std::deque<OptionDecl>& options, std::vector<std::string_view>& names) {
  for (const OptionDecl& option : options) {
    for (const std::string& name : option.names) {
      // Short names such as "-v" are left out, so only long spellings are ever suggested.
      if (name.starts_with("--")) names.push_back(name);
    }
  }
}

std::optional<std::string> closest(std::string_view word,
                                   const std::vector<std::string_view>& known) {
  if (auto name = closest_name(word, known)) return std::string(*name);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> suggestion_for(const Definition& def, const CommandDecl* chosen,
                                          std::string_view arg) {
  std::vector<std::string_view> known;
  if (arg.starts_with("-")) {
    if (chosen != nullptr) add_long_names(chosen->options, known);
    add_long_names(def.globals, known);
    // A value is cut off before comparing: "--nmae=x" is looked up as "--nmae". Without "=", find
    // returns npos and substr keeps the whole argument.
    return closest(arg.substr(0, arg.find('=')), known);
  }
  if (chosen != nullptr) return std::nullopt;
  for (const CommandDecl& command : def.commands) known.push_back(command.name);
  return closest(arg, known);
}

}  // namespace zefra
