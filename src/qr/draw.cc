#include "qr/draw.h"

#include <string_view>

namespace zefra::qr {
namespace {

constexpr std::string_view kUpperHalf = "\u2580";
constexpr std::string_view kLowerHalf = "\u2584";
constexpr std::string_view kFullBlock = "\u2588";
constexpr std::string_view kWhiteOnBlack = "\x1b[37;40m";
constexpr std::string_view kReset = "\x1b[0m";

// The glyph of a cell whose upper and lower halves are light modules (true) or dark ones.
std::string_view glyph(bool upper_light, bool lower_light) {
  if (upper_light && lower_light) return kFullBlock;
  if (upper_light) return kUpperHalf;
  if (lower_light) return kLowerHalf;
  return " ";
}

}  // namespace

Drawing draw(const Modules& modules, int quiet_zone, Palette palette) {
  const int q = quiet_zone < 0 ? 0 : quiet_zone;
  const int width = modules.width() + 2 * q;
  const int height = modules.height() + 2 * q;
  // Outside the grid, the quiet zone included, every module is light.
  const auto light = [&](int x, int y) { return !modules.dark(x - q, y - q); };

  Drawing out;
  out.columns = width;
  for (int y = 0; y < height; y += 2) {
    std::string line;
    if (palette == Palette::coloured) line += kWhiteOnBlack;
    for (int x = 0; x < width; ++x) line += glyph(light(x, y), light(x, y + 1));
    // Reset before the line end, so that no terminal fills a new line with the black.
    if (palette == Palette::coloured) line += kReset;
    out.lines.push_back(std::move(line));
  }
  return out;
}

}  // namespace zefra::qr
