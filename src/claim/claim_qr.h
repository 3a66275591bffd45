// The claim URL as a QR code under the claim block, for a phone to open. Drawn only when asked
// for (--qr), without --json, on a terminal; scripts and pipes get the block alone.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string_view>

#include "claim/claim.h"
#include "qr/fit.h"

namespace zefra {

// Standard output's terminal and its size at the moment of asking (a wait may end in a window
// resized since it began); none when standard output is not a terminal that can draw it.
using TerminalScreen = std::function<std::optional<qr::ScreenSize>()>;

struct ClaimQr {
  bool asked = false;       // --qr
  bool json = false;        // --json: no block is printed, so nothing is drawn either
  TerminalScreen terminal;  // empty: standard output is no terminal
};

// The screen a code would be drawn on, whatever the block: asked for, no --json, a terminal.
std::optional<qr::ScreenSize> claim_qr_screen(const ClaimQr& qr);

// Whether the block of `claim` is followed by the code: asked for, no --json, a terminal, and
// a block that shows the URL (a registered device's block shows none, even when it has one).
bool draws_claim_qr(const ClaimQr& qr, const ClaimHandoff& claim);

// The URL as a QR code, as large as fits `screen` above the next prompt, each line ending in
// "\n". When even the smallest drawing does not fit, one warning line on `err` with the size it
// needs instead, and nothing on `out`.
void print_claim_qr(std::ostream& out, std::ostream& err, std::string_view url,
                    qr::ScreenSize screen);

// print_claim_human, then the code when draws_claim_qr.
void print_claim(std::ostream& out, std::ostream& err, const ClaimHandoff& claim,
                 const ClaimQr& qr);

}  // namespace zefra
