// Checkpoints as the service lists them, for tests of what is made of them.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "model/records.h"

namespace zefra::testing {

// A checkpoint with a label of no interest and no completion time.
inline InstallCheckpointView checkpoint(std::string name, bool completed) {
  return InstallCheckpointView{std::move(name), "label", completed, std::nullopt};
}

}  // namespace zefra::testing
