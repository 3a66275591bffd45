// UTF-8 helpers that know nothing of the product.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zefra {

bool is_valid_utf8(std::string_view bytes);

// The offset of the first byte that does not belong to a valid UTF-8 sequence, if any.
std::optional<std::size_t> first_invalid_utf8(std::string_view bytes);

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
// a..z to A..Z; every other byte unchanged.
std::string ascii_upper(std::string_view text);

// The words with `separator` between each two of them.
template <class Words>
std::string join(const Words& words, std::string_view separator) {
  std::string out;
  bool first = true;
  for (const auto& word : words) {
    if (!first) out += separator;
    out += word;
    first = false;
  }
  return out;
}

// At most `max_chars` characters of the text, with "…" appended when it was cut, so that a
// value quoted in a message stays short.
std::string clip(std::string_view text, std::size_t max_chars = 40);

// A 1-based line and column; columns count bytes.
struct TextPosition {
  std::size_t line = 1;
  std::size_t column = 1;
};

// " at line L column C", the way messages about a text say where something is.
std::string at_position(TextPosition position);

// The line starts of a text, found once, so that many byte offsets can be placed cheaply.
class LineIndex {
 public:
  explicit LineIndex(std::string_view text);
  // The position of the byte at `offset` (offsets past the end continue the last line).
  TextPosition position(std::size_t offset) const;

 private:
  std::vector<std::size_t> starts_;
};

}  // namespace zefra
