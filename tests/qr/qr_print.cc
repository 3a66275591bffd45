// Prints what a terminal of a given size shows of a claim with its QR code: the claim block,
// then the code drawn as large as fits above the next prompt. tests/qr/decode_drawn.py reads
// the URL back from an image of that screen.
// Usage: qr_print PALETTE COLUMNSxROWS API_BASE CODE [DEVICE_NAME]
//   PALETTE  coloured or plain_on_dark
#include <cstdio>
#include <iostream>
#include <map>
#include <optional>
#include <string>

#include "claim/claim.h"
#include "qr/draw.h"
#include "qr/fit.h"
#include "qr/qr_code.h"

int main(int argc, char** argv) {
  using zefra::qr::Palette;
  const std::map<std::string, Palette> palettes = {{"coloured", Palette::coloured},
                                                   {"plain_on_dark", Palette::plain_on_dark}};
  zefra::qr::ScreenSize screen;
  if (argc < 5 || argc > 6 || !palettes.contains(argv[1]) ||
      std::sscanf(argv[2], "%dx%d", &screen.columns, &screen.rows) != 2) {
    std::cerr << "usage: qr_print PALETTE COLUMNSxROWS API_BASE CODE [DEVICE_NAME]\n";
    return 2;
  }
  zefra::ClaimHandoff claim;
  claim.claim_code = argv[4];
  claim.claim_url = zefra::claim_url_from_api_base(
      argv[3], argv[4], argc == 6 ? std::optional<std::string>(argv[5]) : std::nullopt);

  const auto symbol = zefra::qr::encode(*claim.claim_url);
  if (!symbol) {
    std::cerr << "qr_print: " << symbol.error().full_text() << "\n";
    return 1;
  }
  // The one row below the code is the shell's next prompt.
  const auto drawing = zefra::qr::draw_to_fit(symbol->modules, palettes.at(argv[1]), screen, 1);
  if (!drawing) {
    std::cerr << "qr_print: a version " << symbol->version << " code does not fit " << argv[2]
              << "\n";
    return 1;
  }
  zefra::print_claim_human(std::cout, claim);
  for (const std::string& line : drawing->lines) std::cout << line << "\n";
  // What the size was, on stderr: stdout is only what the terminal shows.
  std::cerr << "version " << symbol->version << ", " << drawing->columns << " columns x "
            << drawing->rows() << " rows, quiet zone "
            << (drawing->columns - symbol->modules.width()) / 2 << "\n";
  return 0;
}
