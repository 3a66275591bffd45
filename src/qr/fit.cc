/*
 * Picks the widest border whose drawing leaves room for the surrounding text, whose row count
 * callers pass as a number.
 */
#include "qr/fit.h"

namespace zefra::qr {
namespace {

int characters(const std::string& line) {
  int n = 0;
  for (const char c : line) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;  // not a continuation byte
  }
  return n;
}

}  // namespace

int rows_taken(std::span<const std::string> lines, int columns) {
  int rows = 0;
  for (const std::string& line : lines) {
    const int n = characters(line);
    // Rounds up: at 80 columns, 80 characters take 1 row and 81 take 2; the first test also avoids
    // dividing by zero.
    rows += n == 0 || columns <= 0 ? 1 : (n + columns - 1) / columns;
  }
  return rows;
}

bool fits(const Drawing& drawing, ScreenSize screen, int other_rows) {
  return drawing.columns <= screen.columns && other_rows >= 0 &&
         drawing.rows() <= screen.rows - other_rows;
}

std::optional<Drawing> draw_to_fit(const Modules& modules, Palette palette, ScreenSize screen,
                                   int other_rows) {
  // Each step narrows the drawing by two columns and shortens it by one row.
  for (int quiet_zone = kStandardQuietZone; quiet_zone >= kSmallestQuietZone; --quiet_zone) {
    Drawing drawing = draw(modules, quiet_zone, palette);
    if (fits(drawing, screen, other_rows)) return drawing;
  }
  return std::nullopt;
}

}  // namespace zefra::qr
