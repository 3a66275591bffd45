// The program's output conventions: one pretty JSON document on stdout with --json, and
// warning lines on stderr.
#pragma once

#include <iosfwd>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "util/result.h"

namespace zefra {

// Two-space indentation, UTF-8 unescaped, then one newline. On an encoding failure nothing
// is written and the failure is returned.
Result<void> print_json(std::ostream& out, const nlohmann::ordered_json& value);

// The same value with the keys of every object, at every depth, in ascending byte order:
// the form of documents a command composes itself.
nlohmann::ordered_json sorted_keys(const nlohmann::ordered_json& value);

// `message` and a newline; write failures are ignored.
void warn_stderr(std::ostream& err, std::string_view message);

}  // namespace zefra
