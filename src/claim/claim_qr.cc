#include "claim/claim_qr.h"

#include <fmt/format.h>

#include <ostream>

#include "qr/draw.h"
#include "qr/qr_code.h"

namespace zefra {
namespace {

// The shell's next prompt, below the code: a code whose top has scrolled away does not scan.
constexpr int kPromptRows = 1;
// White on black cells read right on a light and on a dark terminal alike; the terminal's own
// colours, unknown here, would invert the code on one of them.
constexpr qr::Palette kPalette = qr::Palette::coloured;

// The block print_claim_human writes for `claim` is the one with the URL in it.
bool shows_url(const ClaimHandoff& claim) {
  return !claim.already_registered && claim.claim_code && claim.claim_url;
}

// The screen to draw the code on, when it is drawn.
std::optional<qr::ScreenSize> screen_for(const ClaimQr& qr, const ClaimHandoff& claim) {
  if (!shows_url(claim)) return std::nullopt;
  return claim_qr_screen(qr);
}

}  // namespace

std::optional<qr::ScreenSize> claim_qr_screen(const ClaimQr& qr) {
  if (!qr.asked || qr.json || !qr.terminal) return std::nullopt;
  return qr.terminal();
}

bool draws_claim_qr(const ClaimQr& qr, const ClaimHandoff& claim) {
  return screen_for(qr, claim).has_value();
}

void print_claim_qr(std::ostream& out, std::ostream& err, std::string_view url,
                    qr::ScreenSize screen) {
  const Result<qr::Symbol> symbol = qr::encode(url);
  if (!symbol.ok()) {
    err << "warning: the claim URL is too long for a QR code\n" << std::flush;
    return;
  }
  const auto drawing = qr::draw_to_fit(symbol->modules, kPalette, screen, kPromptRows);
  if (!drawing) {
    const qr::Drawing smallest = qr::draw(symbol->modules, qr::kSmallestQuietZone, kPalette);
    err << fmt::format(
               "warning: the terminal is too small for the QR code: it needs {} columns and {} "
               "rows, this one has {} and {}\n",
               smallest.columns, smallest.rows() + kPromptRows, screen.columns, screen.rows)
        << std::flush;
    return;
  }
  std::string text;
  for (const std::string& line : drawing->lines) text.append(line).append("\n");
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

void print_claim(std::ostream& out, std::ostream& err, const ClaimHandoff& claim,
                 const ClaimQr& qr) {
  print_claim_human(out, claim);
  const std::optional<qr::ScreenSize> screen = screen_for(qr, claim);
  if (!screen) return;
  // The warning follows the block on the screen, not ahead of what stdout still buffers.
  out.flush();
  print_claim_qr(out, err, *claim.claim_url, *screen);
}

}  // namespace zefra
