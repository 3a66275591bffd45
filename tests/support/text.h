// Texts put together from parts in tests.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace zefra::testing {

// The parts one after the other. g++ 14 at -O2 takes `std::string(n, c) + "..."` for a write
// past the end of the string (-Warray-bounds, a false positive); appending views, after one
// reservation, says the same without it.
inline std::string cat(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (const std::string_view part : parts) size += part.size();
  std::string text;
  text.reserve(size);
  for (const std::string_view part : parts) text.append(part);
  return text;
}

}  // namespace zefra::testing
