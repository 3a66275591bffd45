// firstboot: the first-boot job (firstboot/firstboot.h) on the real filesystem, with the setup
// converged as apply --converge --json does it, in this process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "main/command.h"

namespace zefra {

// Set the device up from a setup file left for first boot.
struct FirstbootOptions {
  std::vector<std::filesystem::path> boot_dirs;
  std::filesystem::path etc_dir;
  std::filesystem::path state_dir;
  std::filesystem::path issue_dir;
  std::optional<std::filesystem::path> env_file;

  // Long enough for a device whose local service starts slowly on its first boot.
  static constexpr std::uint64_t kDefaultServiceTimeoutSeconds = 600;
};

void define_command(Options& o, FirstbootOptions& options);
Result<ExitCode> run_command(const Context& context, const FirstbootOptions& options);

}  // namespace zefra
