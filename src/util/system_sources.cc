/*
 * Reads real files and runs real commands under one shared size bound, and turns every failure
 * into an absent value, so callers never learn the reason.
 */
#include "util/system_sources.h"

#include "util/program.h"
#include "util/file.h"

namespace zefra {

std::optional<std::string> SystemDefaultSources::read_file(const std::string& path) const {
  auto bytes = zefra::read_file(path, kMaxSystemTextBytes);
  if (!bytes) return std::nullopt;
  return std::move(bytes).value();
}

std::optional<std::string> SystemDefaultSources::run_command(
    const std::vector<std::string>& argv) const {
  return capture_program_output(argv, kMaxSystemTextBytes);
}

}  // namespace zefra
