// Client-side validation: the settings and secrets each LLM and gateway kind needs.
#pragma once

#include "config/loaded_setup.h"
#include "model/records.h"
#include "util/result.h"

namespace zefra {

// The first setting, then secret, that the provider's or an enabled gateway's kind needs
// (model/kinds.h) and that is missing or blank.
Result<void> validate_client_side(const LoadedSetup& setup);

}  // namespace zefra
