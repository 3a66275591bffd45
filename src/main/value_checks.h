// The checks of option values that the parser's own conversions would get wrong or not know:
// each returns the usage error's text, empty for a good value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zefra {

// Plain decimal digits that fit in 64 bits; nothing for anything else.
std::optional<std::uint64_t> parse_u64_decimal(std::string_view text);

std::string u64_error(const std::string& value);
// Any spelling parse_llm_kind accepts.
std::string llm_kind_error(const std::string& value);
// A gateway kind's wire spelling, exactly.
std::string gateway_kind_error(const std::string& value);

}  // namespace zefra
