/*
 * Looks variables up in the process environment, a map or one environment laid over another, with
 * an empty optional meaning unset.
 */
#include "util/env.h"

#include <cstdlib>

#include "util/text.h"

namespace zefra {

std::optional<std::string> ProcessEnv::get(const std::string& name) const {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  // Copied, because a later change to the environment may invalidate the pointer.
  return std::string(value);
}

std::optional<std::string> MapEnv::get(const std::string& name) const {
  auto it = vars_.find(name);
  if (it == vars_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> OverlayEnv::get(const std::string& name) const {
  // Tests presence, not content: a variable set to empty in `own_` still hides the one in
  // `under_`.
  if (auto value = own_.get(name)) return value;
  return under_.get(name);
}

const Env& process_env() {
  static const ProcessEnv env;
  return env;
}

std::optional<std::string> non_empty_utf8_var(const Env& env, const std::string& name) {
  auto value = env.get(name);
  if (!value || value->empty() || !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

}  // namespace zefra
