// A QR symbol drawn as terminal text: two modules a character, one above the other, with the
// half-block characters.
#pragma once

#include <string>
#include <vector>

#include "qr/qr_code.h"

namespace zefra::qr {

// A reader needs a light border around the symbol; the standard asks for four modules.
inline constexpr int kStandardQuietZone = 4;
// The narrowest border that still decoded, for a screen too small for the standard one:
// measured with zbarimg on drawings as tests/qr renders them, one module read at every font
// size from 8 to 24 pixels on light and dark backgrounds; no border failed on a dark one.
inline constexpr int kSmallestQuietZone = 1;

// The glyphs are the light modules and the cells' background the dark ones: where a font's
// block glyphs do not quite fill their cells, a dark seam through light modules still
// decoded at every size, a light seam through the finder patterns at few.
enum class Palette {
  // White on black cells (SGR 37 and 40, reset at the end of each line): dark on light
  // whatever the terminal's own colours, which are unknown (a symbol drawn the wrong way
  // round is inverted, and many readers refuse that).
  coloured,
  // No escape sequences, the terminal's own colours: right only on a dark background, such
  // as the Linux console's light grey on black.
  plain_on_dark,
};

struct Drawing {
  std::vector<std::string> lines;  // without line ends
  int columns = 0;                 // the width of each line, in character cells
  int rows() const { return static_cast<int>(lines.size()); }
};

// The modules with `quiet_zone` light modules around them; each line holds two rows of
// modules, so the drawing is width + 2 * quiet_zone cells wide and half as many rows high,
// rounded up (the last line's lower half, if the rows are odd, is light: more quiet zone).
// Only U+2580, U+2584, U+2588, spaces and, when coloured, the SGR sequences: no backslash,
// nothing that a login program reading an issue file interprets.
Drawing draw(const Modules& modules, int quiet_zone, Palette palette);

}  // namespace zefra::qr
