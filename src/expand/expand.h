// Environment references "${NAME}" in setup values, and the raw-secret test.
#pragma once

#include <string>
#include <string_view>

#include "model/records.h"
#include "util/env.h"
#include "util/result.h"

namespace zefra {

// A character of a variable's name: A-Z, a-z, 0-9 or '_'.
bool is_name_char(char c);

class ExpandError {
 public:
  enum class Kind { MissingVar, InvalidSyntax };
  static ExpandError missing_var(std::string name) { return {Kind::MissingVar, std::move(name)}; }
  static ExpandError invalid_syntax(std::string fragment) {
    return {Kind::InvalidSyntax, std::move(fragment)};
  }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }  // the name, or the fragment
  // "environment variable 'X' is not set (referenced as ${X})" or
  // "invalid environment expansion syntax near: <fragment>".
  std::string display() const;
  Error to_error() const { return Error(display()); }
  // For a value that may be a secret: a syntax fault names where it is and what is wrong,
  // never the text ("invalid environment reference in <field>: '${' without a closing '}'");
  // a missing variable reads as display() does.
  std::string display_in(std::string_view field) const;

 private:
  ExpandError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

// Errors are ExpandError display texts, without a cause.
Result<std::string> expand_env_in_str(std::string_view text, const Env& env = process_env());
Result<StringMap> expand_env_in_map(const StringMap& map, const Env& env = process_env());

// The same for secrets, whose errors are display_in texts: `field` names the value (e.g.
// "cloud.access_key"), and each value of a map is named `map_field` + "." + its key.
Result<std::string> expand_secret(std::string_view text, std::string_view field,
                                  const Env& env = process_env());
Result<StringMap> expand_secret_map(const StringMap& map, std::string_view map_field,
                                    const Env& env = process_env());

// At least 16 bytes and no "${" anywhere.
bool looks_like_raw_secret(std::string_view value);

struct WorldReadableSecretWarning {
  std::string path;
  std::string field;
  std::string line() const;  // the warning line, without a line end
};

}  // namespace zefra
