/*
 * Validates, repairs, trims and cuts UTF-8 text, changes ASCII case and finds line positions. The
 * UTF-8 functions rest on decode_one: they advance by the length it returns and each answers a 0
 * in its own way, by reporting the offset, inserting a replacement character, ending the trim or
 * counting the byte as one character. LineIndex works on bytes alone, storing the line starts once
 * and searching them for each offset.
 */
#include "util/text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace zefra {
namespace {

// Decodes one UTF-8 sequence at `i`; returns its length, or 0 when invalid.
std::size_t decode_one(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len;
  // The smallest code point that needs this length. E0 80 80 decodes to 0, below 0x800, and is
  // refused as overlong.
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
    min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    min = 0x10000;
  } else {
    return 0;
  }
  // Comes before the loop so that a sequence cut off by the end of the text is not read past it.
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  // Surrogates D800..DFFF are not characters in UTF-8, and an F4 lead can still reach beyond
  // 10FFFF.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) { return !first_invalid_utf8(bytes).has_value(); }

std::optional<std::size_t> first_invalid_utf8(std::string_view bytes) {
  char32_t cp;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = decode_one(bytes, i, cp);
    if (n == 0) return i;
    i += n;
  }
  return std::nullopt;
}

std::string to_lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  char32_t cp;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = decode_one(bytes, i, cp);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Skip the maximal invalid prefix one byte at a time, as a lossy decoder does.
      ++i;
      // Continuation bytes after a bad byte share its one U+FFFD: E2 82 41 becomes U+FFFD and then
      // A.
      while (i < bytes.size() && (static_cast<unsigned char>(bytes[i]) & 0xC0) == 0x80 &&
             decode_one(bytes, i, cp) == 0) {
        ++i;
      }
      continue;
    }
    out.append(bytes.substr(i, n));
    i += n;
  }
  return out;
}

std::string_view trim_unicode(std::string_view text) {
  char32_t cp;
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t n = decode_one(text, begin, cp);
    if (n == 0 || !is_white_space(cp)) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last sequence.
    std::size_t start = end - 1;
    // Goes back over continuation bytes, at most to four bytes before the end, the longest
    // sequence there is.
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 &&
           end - start < 4) {
      --start;
    }
    const std::size_t n = decode_one(text, start, cp);
    // The sequence must finish exactly at the end. For a space followed by a stray 80, start lands
    // on the space but n is 1, so trimming stops and both bytes stay.
    if (n == 0 || start + n != end || !is_white_space(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string trim_unicode_copy(std::string_view text) { return std::string(trim_unicode(text)); }

std::string_view first_chars(std::string_view text, std::size_t max_chars) {
  std::size_t i = 0;
  std::size_t count = 0;
  char32_t cp;
  while (i < text.size() && count < max_chars) {
    std::size_t n = decode_one(text, i, cp);
    // An invalid byte counts as one character, which also keeps the loop moving.
    if (n == 0) n = 1;
    i += n;
    ++count;
  }
  return text.substr(0, i);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string clip(std::string_view text, std::size_t max_chars) {
  const std::string_view head = first_chars(text, max_chars);
  // The ellipsis comes on top of the limit: "abcdef" clipped to 3 gives "abc…", four characters.
  return head.size() < text.size() ? std::string(head) + "\xE2\x80\xA6" : std::string(head);
}

std::string at_position(TextPosition position) {
  return " at line " + std::to_string(position.line) + " column " + std::to_string(position.column);
}

LineIndex::LineIndex(std::string_view text) {
  starts_.push_back(0);
  for (const char *p = text.data(), *end = text.data() + text.size();
       (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) !=
       nullptr;) {
    ++p;
    // A final line feed opens one more, empty line, whose start equals the text's size.
    starts_.push_back(static_cast<std::size_t>(p - text.data()));
  }
}

TextPosition LineIndex::position(std::size_t offset) const {
  // The last line that starts at or before the offset.
  const auto after = std::upper_bound(starts_.begin(), starts_.end(), offset);
  const auto line = static_cast<std::size_t>(after - starts_.begin());
  return {line, offset - starts_[line - 1] + 1};
}

}  // namespace zefra
