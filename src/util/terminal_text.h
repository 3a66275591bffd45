// Text from outside the program (service bodies and fields, file and environment values),
// made safe to show on a terminal as one line.
#pragma once

#include <string>
#include <string_view>

namespace zefra {

// Every control character becomes a visible escape, so nothing in the text can move the
// cursor, end the line or start a terminal command:
//   CR, LF, tab           \r \n \t
//   other C0, ESC, DEL    \xNN      (ESC is \x1b, DEL \x7f)
//   C1, U+0080..U+009F    \uNNNN    (CSI is \u009b)
//   a byte that is not part of valid UTF-8: \xNN, one escape per byte
// Hex digits are lower case. Everything else, backslashes included, is kept as it is: the
// result is for people to read, not to be decoded again, and paths and patterns stay legible.
// The result is always valid UTF-8.
std::string escape_for_terminal(std::string_view text);

}  // namespace zefra
