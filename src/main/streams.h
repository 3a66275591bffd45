// The streams a command writes to: the result on `out`; warnings, progress and the trace on
// `err`.
#pragma once

#include <iosfwd>

#include "output/live_progress.h"

namespace zefra {

struct Streams {
  std::ostream& out;
  std::ostream& err;
  LiveMode err_mode{};  // how the progress lines on `err` are drawn
};

}  // namespace zefra
