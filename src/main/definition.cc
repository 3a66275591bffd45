#include "main/definition.h"

#include <algorithm>

namespace zefra {

bool OptionSpec::named(std::string_view name) const {
  return std::find(names.begin(), names.end(), name) != names.end();
}

const CommandSpec* Definition::command(std::string_view name) const {
  for (const CommandSpec& c : commands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

const OptionSpec* Definition::option(const CommandSpec* scope, std::string_view name) const {
  if (scope != nullptr) {
    for (const OptionSpec& o : scope->options) {
      if (o.named(name)) return &o;
    }
  }
  for (const OptionSpec& o : globals) {
    if (o.named(name)) return &o;
  }
  return nullptr;
}

}  // namespace zefra
