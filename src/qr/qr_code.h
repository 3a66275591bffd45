// A text as a QR code symbol: its grid of dark and light modules.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace zefra::qr {

// How much of the symbol may be lost and still read: about 7, 15, 25 and 30 %.
enum class Ecc { low, medium, quartile, high };

// A grid of modules, row by row; a new grid is all light.
class Modules {
 public:
  Modules(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }
  // Outside the grid every module is light, as in the quiet zone around a symbol.
  bool dark(int x, int y) const;
  void set_dark(int x, int y, bool dark);

 private:
  int width_;
  int height_;
  std::vector<std::uint8_t> dark_;
};

struct Symbol {
  int version = 0;  // 1..40: 17 + 4 * version modules a side
  Ecc ecc = Ecc::low;
  Modules modules{0, 0};
};

// The text's bytes in the smallest symbol that holds them, with the strongest error
// correction that symbol can carry: the size is what decides whether the code fits a screen,
// and within one size more correction costs nothing and helps a camera through glare and
// moiré. Fails only when the text is longer than the largest symbol holds (2,953 bytes).
Result<Symbol> encode(std::string_view text);

}  // namespace zefra::qr
