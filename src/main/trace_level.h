// How much of the request trace a run writes.
#pragma once

#include "client/trace.h"
#include "util/env.h"

namespace zefra {

// The trace level of the run: -v once is requests, twice or more also bodies; a higher
// ZEFRA_SETUP_DEBUG wins ("1": requests, "2" and up: bodies, unset, empty or "0": off, any
// other text: requests).
TraceLevel trace_level(int verbose_flags, const Env& env);

}  // namespace zefra
