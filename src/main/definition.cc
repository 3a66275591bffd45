#include "main/definition.h"

#include <algorithm>

namespace zefra {

bool OptionDecl::named(std::string_view name) const {
  return std::find(names.begin(), names.end(), name) != names.end();
}

const CommandDecl* Definition::command(std::string_view name) const {
  for (const CommandDecl& c : commands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

const OptionDecl* Definition::option(const CommandDecl* scope, std::string_view name) const {
  if (scope != nullptr) {
    for (const OptionDecl& o : scope->options) {
      if (o.named(name)) return &o;
    }
  }
  for (const OptionDecl& o : globals) {
    if (o.named(name)) return &o;
  }
  return nullptr;
}

}  // namespace zefra
