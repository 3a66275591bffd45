#include "qr/fit.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "unit/qr/samples.h"

namespace zefra::qr {
namespace {

TEST(RowsTaken, LongLinesWrapAndEveryLineTakesARow) {
  struct Case {
    std::vector<std::string> lines;
    int columns;
    int rows;
  };
  const Case cases[] = {
      {{}, 80, 0},
      {{""}, 80, 1},
      {{std::string(80, 'a')}, 80, 1},
      {{std::string(81, 'a')}, 80, 2},
      {{std::string(160, 'a')}, 80, 2},
      {{std::string(161, 'a')}, 80, 3},
      // Characters, not bytes: "Küche" is six bytes and five cells.
      {{"Küche"}, 5, 1},
      {{"Küche"}, 4, 2},
      {{"zefra claim code: ZF-K7MQ-4TXP", "", std::string(100, 'u')}, 80, 4},
      // No width to wrap at: one row a line.
      {{std::string(100, 'a'), "b"}, 0, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rows_taken(c.lines, c.columns), c.rows)
        << c.lines.size() << " lines on " << c.columns << " columns";
  }
}

TEST(Fits, TheDrawingAndTheOtherRowsWithinTheScreen) {
  struct Case {
    int columns, rows;  // the drawing's
    ScreenSize screen;
    int other_rows;
    bool fits;
  };
  const Case cases[] = {
      {80, 20, {80, 25}, 5, true},    // exactly the screen
      {80, 20, {80, 25}, 6, false},   // one row too many
      {81, 20, {80, 25}, 0, false},   // one column too many
      {41, 21, {80, 25}, 1, true},
      {41, 21, {40, 50}, 1, false},
      {41, 21, {80, 25}, -1, false},  // a nonsense count fits nothing
      {41, 25, {80, 25}, 0, true},
  };
  for (const Case& c : cases) {
    Drawing drawing;
    drawing.columns = c.columns;
    drawing.lines.assign(static_cast<std::size_t>(c.rows), "");
    EXPECT_EQ(fits(drawing, c.screen, c.other_rows), c.fits)
        << c.columns << "x" << c.rows << " on " << c.screen.columns << "x" << c.screen.rows
        << " with " << c.other_rows << " other rows";
  }
}

TEST(DrawToFit, TheWidestQuietZoneThatFitsDownToTheSmallest) {
  // A symbol 17 + 4 * version modules a side is drawn that plus twice the quiet zone wide and
  // half that high, rounded up. 69 bytes take version 4 (33 modules), 154 version 7 (45),
  // 155 version 8 (49), 520 version 15 (77), 521 version 16 (81).
  struct Case {
    std::size_t bytes;
    ScreenSize screen;
    int other_rows;
    std::optional<std::pair<int, int>> drawn;  // columns, rows
  };
  const Case cases[] = {
      {69, kConsoleSize, 1, std::pair{41, 21}},  // the standard quiet zone
      {69, kConsoleSize, 4, std::pair{41, 21}},
      {69, kConsoleSize, 5, std::pair{39, 20}},  // 3
      {69, kConsoleSize, 6, std::pair{37, 19}},  // 2
      {69, kConsoleSize, 7, std::pair{35, 18}},  // 1
      {69, kConsoleSize, 8, std::nullopt},
      {69, {35, 100}, 0, std::pair{35, 18}},
      {69, {34, 100}, 0, std::nullopt},
      {154, kConsoleSize, 1, std::pair{47, 24}},
      {155, kConsoleSize, 1, std::nullopt},
      {520, {80, 41}, 1, std::pair{79, 40}},
      {520, {80, 40}, 1, std::nullopt},
      {521, {80, 1000}, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto symbol = encode(text_of(c.bytes));
    ASSERT_TRUE(symbol);
    for (const Palette palette : {Palette::coloured, Palette::plain_on_dark}) {
      const auto drawing = draw_to_fit(symbol->modules, palette, c.screen, c.other_rows);
      std::optional<std::pair<int, int>> drawn;
      if (drawing) drawn = std::pair{drawing->columns, drawing->rows()};
      EXPECT_EQ(drawn, c.drawn) << c.bytes << " bytes on " << c.screen.columns << "x"
                                << c.screen.rows << " with " << c.other_rows << " other rows";
      if (drawing) {
        const int quiet_zone = (drawing->columns - symbol->modules.width()) / 2;
        EXPECT_EQ(drawing->lines, draw(symbol->modules, quiet_zone, palette).lines);
      }
    }
  }
}

}  // namespace
}  // namespace zefra::qr
