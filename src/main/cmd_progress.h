// progress: the install progress once, or followed until the installation ends.
#pragma once

#include <cstdint>
#include <optional>

#include "main/command.h"

namespace zefra {

struct ProgressOptions {
  bool follow = false;
  std::optional<std::uint64_t> wait_timeout_seconds;
};

void define_command(Options& o, ProgressOptions& options);
Result<ExitCode> run_command(const Context& context, const ProgressOptions& options);

}  // namespace zefra
