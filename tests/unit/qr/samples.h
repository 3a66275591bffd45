// What the QR tests draw and encode: hand-made grids and texts of a given length.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "qr/qr_code.h"

namespace zefra::qr {

// One string a row, '#' dark and anything else light.
inline Modules modules_from(const std::vector<std::string>& rows) {
  Modules m(rows.empty() ? 0 : static_cast<int>(rows[0].size()), static_cast<int>(rows.size()));
  for (int y = 0; y < m.height(); ++y) {
    for (int x = 0; x < m.width(); ++x) m.set_dark(x, y, rows[y][x] == '#');
  }
  return m;
}

// A claim-URL-like text of exactly n bytes (lower-case letters: byte mode).
inline std::string text_of(std::size_t n) {
  const std::string_view prefix = "https://cloud.example/claim?code=";
  std::string text(prefix.substr(0, std::min(n, prefix.size())));
  text.append(n - text.size(), 'x');
  return text;
}

}  // namespace zefra::qr
