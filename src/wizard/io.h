// What the wizard's routines share: the streams, the terminal and the default sources, plus
// small helpers that turn stream failures into errors.
#pragma once

#include <iosfwd>
#include <string_view>

#include "claim/claim_qr.h"
#include "output/live_progress.h"
#include "util/result.h"

namespace zefra {

class Terminal;
class DefaultSources;

struct WizardIo {
  std::ostream& out;  // questions, answers, reports
  std::istream& in;   // the one reader over standard input
  std::ostream& err;  // progress lines and failure reports
  Terminal& terminal;
  const DefaultSources& sources;
  LiveMode err_mode{};  // how progress lines are drawn on `err`
  ClaimQr claim_qr{};   // whether a claim block is followed by its URL as a QR code (--qr)
};

// The platform's text for the last failed call (errno), or the generic I/O error text.
Error last_io_error();

// Writes `text`; a stream that has gone bad yields the I/O error.
Result<void> write_out(std::ostream& out, std::string_view text);
Result<void> flush_out(std::ostream& out);

// Writes "\n" to end the abandoned question's line and returns the interruption, which main
// turns into status 130. A failure to write that line does not matter any more.
[[nodiscard]] Error end_interrupted(std::ostream& out);

}  // namespace zefra
