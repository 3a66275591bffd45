// The system's files, environment variables and commands, behind a seam tests can replace:
// what the wizard's suggested answers and diagnose's facts are read from.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "util/env.h"

namespace zefra {

class DefaultSources {
 public:
  virtual ~DefaultSources() = default;
  // The file's bytes; nothing when it cannot be read (for the real files, also when it is
  // larger than kMaxSystemTextBytes).
  virtual std::optional<std::string> read_file(const std::string& path) const = 0;
  virtual const Env& env() const = 0;
  // The command's standard output when it ran and exited with status 0; nothing otherwise
  // (for the real commands, also when it wrote more than kMaxSystemTextBytes).
  virtual std::optional<std::string> run_command(const std::vector<std::string>& argv) const = 0;
};

// The bound of each file and command output read from the system. What is read there is a
// line or a few (a host name, a time zone, os-release, the kernel release, a timedatectl
// answer); anything far larger is no such answer, and is not read into memory whole.
inline constexpr std::size_t kMaxSystemTextBytes = std::size_t{64} << 10;

// The real files, the process environment and the real commands (util/program.h).
class SystemDefaultSources final : public DefaultSources {
 public:
  std::optional<std::string> read_file(const std::string& path) const override;
  const Env& env() const override { return process_env(); }
  std::optional<std::string> run_command(const std::vector<std::string>& argv) const override;
};

}  // namespace zefra
