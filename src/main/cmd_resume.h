// resume: restart a blocked or failed install from a checkpoint, optionally following it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "main/command.h"

namespace zefra {

struct ResumeOptions {
  std::string from;
  bool wait = false;
  std::optional<std::uint64_t> wait_timeout_seconds;
  bool qr = false;
};

void define_command(Options& o, ResumeOptions& options);
Result<ExitCode> run_command(const Context& context, const ResumeOptions& options);

}  // namespace zefra
