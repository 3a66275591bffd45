// UTF-8 helpers that know nothing of the product.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zefra {

bool is_valid_utf8(std::string_view bytes);

// Invalid sequences become U+FFFD, as when reading a body or a command's output as text.
std::string to_lossy_utf8(std::string_view bytes);

// Removes leading and trailing Unicode white space (the White_Space property: tab, line
// feed, carriage return, space, U+0085, U+00A0, U+2000..U+200A, U+3000 and the rest).
// Invalid UTF-8 bytes are never white space.
std::string_view trim_unicode(std::string_view text);
std::string trim_unicode_copy(std::string_view text);

// At most the first `max_chars` characters (code points) of valid UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t max_chars);

// A..Z to a..z; every other byte unchanged.
std::string ascii_lower(std::string_view text);

}  // namespace zefra
