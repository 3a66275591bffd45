// The system's files, environment variables and commands, behind a seam tests can replace:
// what the wizard's suggested answers and diagnose's facts are read from.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "util/env.h"

namespace zefra {

class DefaultSources {
 public:
  virtual ~DefaultSources() = default;
  // The file's bytes; nothing when it cannot be read.
  virtual std::optional<std::string> read_file(const std::string& path) const = 0;
  virtual const Env& env() const = 0;
  // The command's standard output when it ran and exited with status 0; nothing otherwise.
  virtual std::optional<std::string> run_command(const std::vector<std::string>& argv) const = 0;
};

// The real files, the process environment and the real commands.
class SystemDefaultSources final : public DefaultSources {
 public:
  std::optional<std::string> read_file(const std::string& path) const override;
  const Env& env() const override { return process_env(); }
  std::optional<std::string> run_command(const std::vector<std::string>& argv) const override;
};

// Runs argv[0] (looked up in PATH) with no shell, standard input and standard error on
// /dev/null, and collects its standard output. Nothing when it cannot start or does not exit 0.
std::optional<std::string> run_command_capture(const std::vector<std::string>& argv);

}  // namespace zefra
