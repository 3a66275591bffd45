#include "expand/expand.h"

#include "util/terminal_text.h"
#include "util/text.h"

namespace zefra {
namespace {

bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

std::string ExpandError::display() const {
  const std::string shown = escape_for_terminal(text_);
  if (kind_ == Kind::MissingVar) {
    return "environment variable '" + shown + "' is not set (referenced as ${" + shown + "})";
  }
  return "invalid environment expansion syntax near: " + shown;
}

Result<std::string> expand_env_in_str(std::string_view text, const Env& env) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // Copy the literal run up to the next "$" in one go; bytes outside references pass
    // through untouched, whatever they are.
    const std::size_t dollar = text.find('$', i);
    if (dollar == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, dollar - i));
    if (dollar + 1 >= text.size() || text[dollar + 1] != '{') {
      out.push_back('$');
      i = dollar + 1;
      continue;
    }
    const std::size_t close = text.find('}', dollar + 2);
    if (close == std::string_view::npos) {
      return ExpandError::invalid_syntax(std::string(text.substr(dollar))).to_error();
    }
    const std::string_view name = text.substr(dollar + 2, close - dollar - 2);
    bool valid = !name.empty();
    for (char c : name) valid = valid && is_name_char(c);
    if (!valid) {
      return ExpandError::invalid_syntax(std::string(text.substr(dollar, close - dollar + 1)))
          .to_error();
    }
    const std::string key(name);
    auto value = env.get(key);
    if (!value || !is_valid_utf8(*value)) return ExpandError::missing_var(key).to_error();
    // The value goes in as it is: references inside it are not looked at again.
    out.append(*value);
    i = close + 1;
  }
  return out;
}

Result<StringMap> expand_env_in_map(const StringMap& map, const Env& env) {
  StringMap out;
  // std::map iterates in ascending key order, so the first failure reported is the one
  // under the smallest key.
  for (const auto& [key, value] : map) {
    ZEFRA_TRY_ASSIGN(auto expanded, expand_env_in_str(value, env));
    out.emplace_hint(out.end(), key, std::move(expanded));
  }
  return out;
}

bool looks_like_raw_secret(std::string_view value) {
  return value.size() >= 16 && value.find("${") == std::string_view::npos;
}

std::string WorldReadableSecretWarning::line() const {
  return "warning: config file '" + escape_for_terminal(path) +
         "' may be group/world-readable and field '" + escape_for_terminal(field) +
         "' looks like a raw secret; prefer ${ENV} expansion and chmod 600";
}

}  // namespace zefra
