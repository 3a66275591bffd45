// Narrow seam over the process environment so tests can supply their own variables.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

namespace zefra {

class Env {
 public:
  virtual ~Env() = default;
  // The variable's raw bytes, or nothing when unset. Callers decide what invalid UTF-8 means.
  virtual std::optional<std::string> get(const std::string& name) const = 0;
};

// Reads the real process environment.
class ProcessEnv final : public Env {
 public:
  std::optional<std::string> get(const std::string& name) const override;
};

// A fixed set of variables: for tests, and the values of an env file.
class MapEnv final : public Env {
 public:
  MapEnv() = default;
  explicit MapEnv(std::map<std::string, std::string> vars) : vars_(std::move(vars)) {}
  void set(const std::string& name, const std::string& value) { vars_[name] = value; }
  std::optional<std::string> get(const std::string& name) const override;

 private:
  std::map<std::string, std::string> vars_;
};

// Variables of its own over another Env: a name it holds is answered from it, any other from
// `under` (which must outlive it). Used for the values of an env file.
class OverlayEnv final : public Env {
 public:
  OverlayEnv(std::map<std::string, std::string> vars, const Env& under)
      : own_(std::move(vars)), under_(under) {}
  std::optional<std::string> get(const std::string& name) const override;

 private:
  MapEnv own_;
  const Env& under_;
};

const Env& process_env();

// A set, valid UTF-8, non-empty value; nothing otherwise. The rule the token and
// default-source lookups share.
std::optional<std::string> non_empty_utf8_var(const Env& env, const std::string& name);

}  // namespace zefra
