// What a terminal shows of a claim URL's QR code, for the tests that expect one under a block.
#pragma once

#include <string>

#include "qr/draw.h"
#include "qr/fit.h"
#include "qr/qr_code.h"

namespace zefra::testing {

// The code of `url` as the qr module fits it to `size` above one prompt row, a line each.
inline std::string drawn_qr(const std::string& url, qr::ScreenSize size = qr::kConsoleSize) {
  const auto drawing = qr::draw_to_fit(qr::encode(url)->modules, qr::Palette::coloured, size, 1);
  std::string text;
  for (const auto& line : drawing->lines) text += line + "\n";
  return text;
}

}  // namespace zefra::testing
