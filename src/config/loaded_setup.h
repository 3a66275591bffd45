// LoadedSetup: the in-memory setup every command and the wizard work from.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "model/records.h"

namespace zefra {

struct LoadedSetup {
  SetupDraftRequest draft;
  std::optional<CloudConfig> cloud;
  std::optional<std::string> retry_from_step;
  std::optional<std::uint64_t> wait_timeout_seconds;
  std::vector<std::string> warnings;  // complete lines for stderr, in order
  std::optional<std::filesystem::path> source;
};

}  // namespace zefra
