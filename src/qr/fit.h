// Whether a drawn QR code fits a screen together with the text around it.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "qr/draw.h"

namespace zefra::qr {

struct ScreenSize {
  int columns = 0;
  int rows = 0;
};

// The Linux console in text mode, and the smallest terminal worth drawing for.
inline constexpr ScreenSize kConsoleSize{80, 25};

// The screen rows that the lines take on a screen `columns` wide: a longer line wraps onto
// the next row, an empty line takes one. Columns count characters (code points).
int rows_taken(std::span<const std::string> lines, int columns);

// The drawing is as wide as the screen at most (a full line does not wrap: the cursor waits
// at its end for the line end), and its rows and `other_rows` (the text above and below it,
// as rows_taken counts them) fit the screen's rows.
bool fits(const Drawing& drawing, ScreenSize screen, int other_rows);

// The drawing with the widest quiet zone, from the standard one down to the smallest that
// decodes, that fits; none when even that one does not.
std::optional<Drawing> draw_to_fit(const Modules& modules, Palette palette, ScreenSize screen,
                                   int other_rows);

}  // namespace zefra::qr
