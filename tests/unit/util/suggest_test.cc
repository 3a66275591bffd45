#include "util/suggest.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

namespace zefra {
namespace {

TEST(EditDistance, CountsInsertionsDeletionsReplacementsAndSwaps) {
  struct Case {
    std::string_view a, b;
    std::size_t distance;
  };
  const Case cases[] = {
      {"", "", 0},
      {"", "abc", 3},
      {"abc", "", 3},
      {"same", "same", 0},
      {"nmae", "name", 1},
      {"timzone", "timezone", 1},
      {"kind", "knid", 1},
      {"device-name", "device_name", 1},
      {"ca", "abc", 3},  // optimal string alignment: a swapped pair is not edited again
      {"apiBaseUrl", "api_base_url", 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(edit_distance(c.a, c.b), c.distance) << c.a << " / " << c.b;
    EXPECT_EQ(edit_distance(c.b, c.a), c.distance) << "symmetric: " << c.a << " / " << c.b;
  }
}

TEST(ClosestName, OnlyWhenCloseEnough) {
  constexpr std::array<std::string_view, 5> kKnown = {"device_name", "timezone", "gateways",
                                                      "cloud", "id"};
  struct Case {
    std::string_view word;
    std::string_view expected;  // empty: no suggestion
  };
  const Case cases[] = {
      {"device_nmae", "device_name"},
      {"timzone", "timezone"},
      {"gateway", "gateways"},
      {"Cloud", "cloud"},
      {"ix", "id"},  // short words may still be one edit away
      {"xyz", ""},   // one edit allowed, three needed
      {"tmzn", ""},  // one edit allowed for a word of four
      {"extra", ""},
      {"", ""},
      {"device_name", ""},  // a known name is not its own suggestion
  };
  for (const auto& c : cases) {
    const auto got = closest_name(c.word, kKnown);
    EXPECT_EQ(got.value_or(""), c.expected) << c.word;
  }
  // Among equally close names the first listed wins.
  constexpr std::array<std::string_view, 2> kTwins = {"bat", "cat"};
  EXPECT_EQ(closest_name("at", kTwins).value_or(""), "bat");
}

}  // namespace
}  // namespace zefra
