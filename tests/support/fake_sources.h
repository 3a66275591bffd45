// The files, environment and commands the wizard's defaults and diagnose read, for tests:
// whatever the test puts in, and a record of each command run.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "util/env.h"
#include "util/system_sources.h"

namespace zefra::testing {

class FakeSources final : public DefaultSources {
 public:
  std::map<std::string, std::string> files;
  MapEnv vars;
  std::optional<std::string> command_output;  // what every command prints; nothing: it failed
  mutable std::vector<std::vector<std::string>> commands_run;

  std::optional<std::string> read_file(const std::string& path) const override {
    const auto it = files.find(path);
    if (it == files.end()) return std::nullopt;
    return it->second;
  }
  const Env& env() const override { return vars; }
  std::optional<std::string> run_command(const std::vector<std::string>& argv) const override {
    commands_run.push_back(argv);
    return command_output;
  }
};

}  // namespace zefra::testing
