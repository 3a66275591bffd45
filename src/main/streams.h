// The streams a command writes to: the result on `out`; warnings, progress and the trace on
// `err`.
#pragma once

#include <iosfwd>

#include "claim/claim_qr.h"
#include "output/live_progress.h"

namespace zefra {

struct Streams {
  std::ostream& out;
  std::ostream& err;
  LiveMode err_mode{};  // how the progress lines on `err` are drawn
  // The terminal on `out`, which a QR code under the claim block must fit (--qr); empty when
  // `out` is no terminal.
  TerminalScreen out_terminal{};
};

}  // namespace zefra
