/*
 * Checks option values given as text; the functions ending in _error return an empty string for a
 * good value and the message to show otherwise.
 */
#include "main/value_checks.h"

#include <charconv>
#include <system_error>

#include "model/kinds.h"

namespace zefra {

// The parser's own integer conversion would also take signs, leading blanks, hex and octal,
// and saturates on overflow.
std::optional<std::uint64_t> parse_u64_decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits alone can still overflow: 18446744073709551615 is accepted, while 18446744073709551616
  // makes from_chars report an error. Leading zeros are fine, so "007" gives 7.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string u64_error(const std::string& value) {
  if (parse_u64_decimal(value)) return {};
  return "Value " + value + " is not a non-negative decimal integer that fits in 64 bits";
}

std::string llm_kind_error(const std::string& value) {
  // The message comes from parse_llm_kind itself, so the wording stays the same wherever that
  // parser's error is shown.
  if (auto kind = parse_llm_kind(value); !kind) return kind.error().message();
  return {};
}

std::string gateway_kind_error(const std::string& value) {
  if (gateway_kind_from_wire(value)) return {};
  return "unknown gateway kind '" + value + "' (expected " + gateway_kind_choices("|") + ")";
}

}  // namespace zefra
