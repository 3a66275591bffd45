#include "qr/draw.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unit/qr/samples.h"

namespace zefra::qr {
namespace {

// The glyphs are the light modules: ▀ light above dark, ▄ dark above light, █ both light,
// a space both dark.
TEST(Draw, TwoModulesACellWithTheQuietZoneAround) {
  const std::vector<std::string> grid = {
      "#.#",
      ".#.",
      "##.",
  };
  struct Case {
    int quiet_zone;
    Palette palette;
    int columns;
    std::vector<std::string> lines;
  };
  const std::string on = "\x1b[37;40m";
  const std::string off = "\x1b[0m";
  const Case cases[] = {
      // Three rows: the last line's lower half is light.
      {0, Palette::plain_on_dark, 3, {"▄▀▄", "▄▄█"}},
      {1, Palette::plain_on_dark, 5, {"█▀█▀█", "█▀ ██", "█████"}},
      {2, Palette::plain_on_dark, 7, {"███████", "██▄▀▄██", "██▄▄███", "███████"}},
      // The same cells, in white on black that the end of each line resets.
      {1, Palette::coloured, 5,
       {on + "█▀█▀█" + off, on + "█▀ ██" + off, on + "█████" + off}},
      // A negative quiet zone is none.
      {-3, Palette::plain_on_dark, 3, {"▄▀▄", "▄▄█"}},
  };
  for (const Case& c : cases) {
    const Drawing drawing = draw(modules_from(grid), c.quiet_zone, c.palette);
    EXPECT_EQ(drawing.lines, c.lines) << "quiet zone " << c.quiet_zone;
    EXPECT_EQ(drawing.columns, c.columns) << "quiet zone " << c.quiet_zone;
    EXPECT_EQ(drawing.rows(), static_cast<int>(c.lines.size())) << "quiet zone " << c.quiet_zone;
  }
}

TEST(Draw, AnEvenNumberOfRowsFillsEveryLine) {
  const Drawing drawing = draw(modules_from({"#.", "##", "..", ".#"}), 0, Palette::plain_on_dark);
  EXPECT_EQ(drawing.lines, (std::vector<std::string>{" ▀", "█▀"}));
}

TEST(Draw, ASymbolIsOnlyHalfBlocksAndSpacesAsWideAsItsColumns) {
  // What an issue file may hold: nothing a login program interprets, no control character
  // but the colour sequences' escape.
  const auto symbol = encode("https://cloud.example.com/claim?code=ZF-K7MQ-4TXP&name=lab");
  ASSERT_TRUE(symbol);
  for (const Palette palette : {Palette::plain_on_dark, Palette::coloured}) {
    const Drawing drawing = draw(symbol->modules, kStandardQuietZone, palette);
    const int side = symbol->modules.width() + 2 * kStandardQuietZone;
    EXPECT_EQ(drawing.columns, side);
    EXPECT_EQ(drawing.rows(), (side + 1) / 2);
    for (std::string line : drawing.lines) {
      if (palette == Palette::coloured) {
        ASSERT_TRUE(line.starts_with("\x1b[37;40m") && line.ends_with("\x1b[0m")) << line;
        line = line.substr(8, line.size() - 12);
      }
      int cells = 0;
      for (std::size_t i = 0; i < line.size(); ++cells) {
        if (line[i] == ' ') {
          ++i;
        } else {
          const std::string glyph = line.substr(i, 3);
          ASSERT_TRUE(glyph == "▀" || glyph == "▄" || glyph == "█") << line;
          i += 3;
        }
      }
      EXPECT_EQ(cells, drawing.columns) << line;
    }
  }
}

}  // namespace
}  // namespace zefra::qr
