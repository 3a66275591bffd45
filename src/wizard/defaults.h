// Where the wizard's suggested answers come from when no saved draft supplies them: files,
// environment variables and the time-zone command, behind a seam tests can replace.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/records.h"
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

// The saved draft's name (even empty), else /etc/hostname trimmed, else "my-zefra".
std::string default_device_name(const SetupDraftView* prefill, const DefaultSources& sources);

// The saved draft's zone, else TZ, else /etc/timezone, else the time-zone command, else "UTC".
std::string default_timezone(const SetupDraftView* prefill, const DefaultSources& sources);

// The stored base URL when not empty, else ZEFRA_CLOUD_API_BASE_URL, else the built-in one.
std::string default_cloud_api_base(const std::optional<CloudConfig>& stored,
                                   const DefaultSources& sources);

}  // namespace zefra
