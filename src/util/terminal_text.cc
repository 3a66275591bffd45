/*
 * Walks the text once, copying what is printable and replacing control characters and invalid
 * bytes with visible escapes. ASCII is settled byte by byte, while a longer sequence is validated
 * whole before it is copied or escaped.
 */
#include "util/terminal_text.h"

#include "util/text.h"

namespace zefra {
namespace {

// How many bytes a sequence starting with `lead` claims; 0 for a byte that cannot start one.
std::size_t sequence_length(unsigned char lead) {
  // C0 and C1 are left out because they could only start overlong forms; leads above F4 would
  // exceed U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// "\\x" or "\\u00" and two lower-case hex digits.
void append_escape(std::string& out, std::string_view prefix, unsigned char byte) {
  constexpr char kDigits[] = "0123456789abcdef";
  out += prefix;
  out.push_back(kDigits[byte >> 4]);
  out.push_back(kDigits[byte & 0x0F]);
}

}  // namespace

std::string escape_for_terminal(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      switch (byte) {
        case '\r':
          out += "\\r";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          if (byte < 0x20 || byte == 0x7F) {
            append_escape(out, "\\x", byte);
          } else {
            out.push_back(static_cast<char>(byte));
          }
      }
      ++i;
      continue;
    }
    const std::size_t length = sequence_length(byte);
    // Only the lead is escaped, and the scan resumes at the next byte: E2 82 41 gives \xe2, \x82
    // and then A, so valid text after a broken sequence survives.
    if (length == 0 || i + length > text.size() || !is_valid_utf8(text.substr(i, length))) {
      append_escape(out, "\\x", byte);
      ++i;
      continue;
    }
    const auto second = static_cast<unsigned char>(text[i + 1]);
    if (byte == 0xC2 && second <= 0x9F) {
      append_escape(out, "\\u00", second);  // C2 80..9F is U+0080..U+009F
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

}  // namespace zefra
