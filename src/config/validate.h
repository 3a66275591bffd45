// Client-side validation: the settings and secrets each LLM and gateway kind needs.
#pragma once

#include "config/loaded_setup.h"
#include "util/result.h"

namespace zefra {

Result<void> validate_client_side(const LoadedSetup& setup);

}  // namespace zefra
