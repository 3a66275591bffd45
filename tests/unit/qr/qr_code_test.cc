#include "qr/qr_code.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "unit/qr/samples.h"

namespace zefra::qr {
namespace {

TEST(Encode, SmallestVersionThenTheStrongestCorrectionItCarries) {
  // Byte-mode capacities of the QR standard: version 1 holds 17/14/11/7 bytes at L/M/Q/H,
  // version 2 32/26/20/14, version 3 53/42/32/24, version 4 78/62/46/34, version 5 106/84,
  // version 7 154 at L, version 8 192/152, version 13 425, version 15 520, version 40 2953.
  struct Case {
    std::size_t bytes;
    int version;
    Ecc ecc;
  };
  const Case cases[] = {
      {1, 1, Ecc::high},       {7, 1, Ecc::high},        {8, 1, Ecc::quartile},
      {11, 1, Ecc::quartile},  {12, 1, Ecc::medium},     {14, 1, Ecc::medium},
      {15, 1, Ecc::low},       {17, 1, Ecc::low},        {18, 2, Ecc::quartile},
      {20, 2, Ecc::quartile},  {21, 2, Ecc::medium},     {26, 2, Ecc::medium},
      {27, 2, Ecc::low},       {32, 2, Ecc::low},        {33, 3, Ecc::medium},
      {42, 3, Ecc::medium},    {43, 3, Ecc::low},        {53, 3, Ecc::low},
      {54, 4, Ecc::medium},    {62, 4, Ecc::medium},     {63, 4, Ecc::low},
      {78, 4, Ecc::low},       {79, 5, Ecc::medium},     {84, 5, Ecc::medium},
      {85, 5, Ecc::low},       {106, 5, Ecc::low},       {154, 7, Ecc::low},
      {155, 8, Ecc::low},   {425, 13, Ecc::low},      {426, 14, Ecc::low},
      {520, 15, Ecc::low},     {521, 16, Ecc::low},      {2953, 40, Ecc::low},
  };
  for (const Case& c : cases) {
    const auto symbol = encode(text_of(c.bytes));
    ASSERT_TRUE(symbol) << c.bytes << " bytes: " << symbol.error().full_text();
    EXPECT_EQ(symbol->version, c.version) << c.bytes << " bytes";
    EXPECT_EQ(symbol->ecc, c.ecc) << c.bytes << " bytes";
    EXPECT_EQ(symbol->modules.width(), 17 + 4 * c.version) << c.bytes << " bytes";
    EXPECT_EQ(symbol->modules.height(), symbol->modules.width()) << c.bytes << " bytes";
  }
}

TEST(Encode, TextBeyondTheLargestSymbolIsAnError) {
  const auto symbol = encode(text_of(2954));
  ASSERT_FALSE(symbol);
  EXPECT_EQ(symbol.error().full_text(), "a QR code holds at most 2953 bytes; the text has 2954");
}

// The 32 format words of the standard (level and mask, with their BCH bits and the fixed
// mask applied), most significant bit first.
const std::map<std::string, Ecc>& format_words() {
  static const auto* words = [] {
    auto* w = new std::map<std::string, Ecc>;
    const std::pair<Ecc, const char*> rows[] = {
        {Ecc::low, "111011111000100 111001011110011 111110110101010 111100010011101 "
                   "110011000101111 110001100011000 110110001000001 110100101110110"},
        {Ecc::medium, "101010000010010 101000100100101 101111001111100 101101101001011 "
                      "100010111111001 100000011001110 100111110010111 100101010100000"},
        {Ecc::quartile, "011010101011111 011000001101000 011111100110001 011101000000110 "
                        "010010010110100 010000110000011 010111011011010 010101111101101"},
        {Ecc::high, "001011010001001 001001110111110 001110011100111 001100111010000 "
                    "000011101100010 000001001010101 000110100001100 000100000111011"},
    };
    for (const auto& [ecc, list] : rows) {
      const std::string all = list;
      for (std::size_t i = 0; i < all.size(); i += 16) (*w)[all.substr(i, 15)] = ecc;
    }
    return w;
  }();
  return *words;
}

// A 15-bit word read from the modules at `at(i)` for bit i (0 is the least significant).
template <class At>
std::string read_word(const Modules& m, At at) {
  std::string word(15, '0');
  for (int i = 0; i < 15; ++i) {
    const auto [x, y] = at(i);
    if (m.dark(x, y)) word[14 - i] = '1';
  }
  return word;
}

bool is_finder(const Modules& m, int left, int top) {
  for (int y = -1; y <= 7; ++y) {
    for (int x = -1; x <= 7; ++x) {
      const int ring = std::max(std::abs(2 * x - 6), std::abs(2 * y - 6)) / 2;  // 0 at centre
      const bool dark = ring != 2 && ring != 4;  // the separator (ring 4) is light too
      if (left + x < 0 || top + y < 0 || left + x >= m.width() || top + y >= m.height()) continue;
      if (m.dark(left + x, top + y) != dark) return false;
    }
  }
  return true;
}

TEST(Encode, TheModulesAreTheSymbolTheStandardDescribes) {
  // Read as a reader finds them: the finder patterns at three corners with x to the right and
  // y down, dark as dark, and the format information (both copies) naming the level chosen.
  for (const std::size_t bytes : {10, 45, 64, 118, 154, 425}) {
    const auto symbol = encode(text_of(bytes));
    ASSERT_TRUE(symbol);
    const Modules& m = symbol->modules;
    const int n = m.width();
    EXPECT_TRUE(is_finder(m, 0, 0)) << bytes;
    EXPECT_TRUE(is_finder(m, n - 7, 0)) << bytes;
    EXPECT_TRUE(is_finder(m, 0, n - 7)) << bytes;
    EXPECT_FALSE(is_finder(m, n - 7, n - 7)) << bytes;
    for (int i = 8; i < n - 8; ++i) {
      EXPECT_EQ(m.dark(i, 6), i % 2 == 0) << bytes << ": timing row at x " << i;
      EXPECT_EQ(m.dark(6, i), i % 2 == 0) << bytes << ": timing column at y " << i;
    }
    EXPECT_TRUE(m.dark(8, n - 8)) << bytes << ": the dark module";

    const std::string first = read_word(m, [](int i) {
      if (i <= 5) return std::pair{8, i};
      if (i <= 7) return std::pair{8, i + 1};
      if (i == 8) return std::pair{7, 8};
      return std::pair{14 - i, 8};
    });
    const std::string second = read_word(m, [n](int i) {
      return i < 8 ? std::pair{n - 1 - i, 8} : std::pair{8, n - 15 + i};
    });
    EXPECT_EQ(first, second) << bytes;
    ASSERT_TRUE(format_words().contains(first)) << bytes << ": " << first;
    EXPECT_EQ(format_words().at(first), symbol->ecc) << bytes;
  }
}

}  // namespace
}  // namespace zefra::qr
