#include "expand/expand.h"

#include <variant>

#include "util/terminal_text.h"
#include "util/text.h"

namespace zefra {

bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

std::string ExpandError::display() const {
  const std::string shown = escape_for_terminal(text_);
  if (kind_ == Kind::MissingVar) {
    return "environment variable '" + shown + "' is not set (referenced as ${" + shown + "})";
  }
  return "invalid environment expansion syntax near: " + shown;
}

std::string ExpandError::display_in(std::string_view field) const {
  if (kind_ == Kind::MissingVar) return display();
  // The fragment runs from "${" to the closing "}" when there is one, to the end otherwise.
  std::string_view fault;
  if (!text_.ends_with('}')) {
    fault = "'${' without a closing '}'";
  } else if (text_ == "${}") {
    fault = "'${}' without a variable name";
  } else {
    fault = "'${...}' with a character other than A-Z, a-z, 0-9 or '_' in the name";
  }
  return "invalid environment reference in " + escape_for_terminal(field) + ": " +
         std::string(fault);
}

namespace {

// The expansion, or the first fault (left to right).
std::variant<std::string, ExpandError> expand(std::string_view text, const Env& env) {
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
      return ExpandError::invalid_syntax(std::string(text.substr(dollar)));
    }
    const std::string_view name = text.substr(dollar + 2, close - dollar - 2);
    bool valid = !name.empty();
    for (char c : name) valid = valid && is_name_char(c);
    if (!valid) {
      return ExpandError::invalid_syntax(std::string(text.substr(dollar, close - dollar + 1)));
    }
    const std::string key(name);
    auto value = env.get(key);
    if (!value || !is_valid_utf8(*value)) return ExpandError::missing_var(key);
    // The value goes in as it is: references inside it are not looked at again.
    out.append(*value);
    i = close + 1;
  }
  return out;
}

}  // namespace

Result<std::string> expand_env_in_str(std::string_view text, const Env& env) {
  auto expanded = expand(text, env);
  if (auto* fault = std::get_if<ExpandError>(&expanded)) return fault->to_error();
  return std::move(std::get<std::string>(expanded));
}

Result<std::string> expand_secret(std::string_view text, std::string_view field,
                                  const Env& env) {
  auto expanded = expand(text, env);
  if (auto* fault = std::get_if<ExpandError>(&expanded)) return Error(fault->display_in(field));
  return std::move(std::get<std::string>(expanded));
}

namespace {

// std::map iterates in ascending key order, so the first failure reported is the one under
// the smallest key.
template <class ExpandOne>
Result<StringMap> expand_values(const StringMap& map, ExpandOne expand_one) {
  StringMap out;
  for (const auto& [key, value] : map) {
    ZEFRA_TRY_ASSIGN(auto expanded, expand_one(key, value));
    out.emplace_hint(out.end(), key, std::move(expanded));
  }
  return out;
}

}  // namespace

Result<StringMap> expand_env_in_map(const StringMap& map, const Env& env) {
  return expand_values(map, [&](const std::string&, const std::string& value) {
    return expand_env_in_str(value, env);
  });
}

Result<StringMap> expand_secret_map(const StringMap& map, std::string_view map_field,
                                    const Env& env) {
  return expand_values(map, [&](const std::string& key, const std::string& value) {
    return expand_secret(value, std::string(map_field) + "." + key, env);
  });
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
