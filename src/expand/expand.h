// Environment references "${NAME}" in setup values, and the raw-secret test.
#pragma once

#include <string>
#include <string_view>

#include "model/records.h"
#include "util/env.h"
#include "util/result.h"

namespace zefra {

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

 private:
  ExpandError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

// Errors are ExpandError display texts, without a cause.
Result<std::string> expand_env_in_str(std::string_view text, const Env& env = process_env());
Result<StringMap> expand_env_in_map(const StringMap& map, const Env& env = process_env());

// At least 16 bytes and no "${" anywhere.
bool looks_like_raw_secret(std::string_view value);

struct WorldReadableSecretWarning {
  std::string path;
  std::string field;
  std::string line() const;  // the warning line, without a line end
};

}  // namespace zefra
