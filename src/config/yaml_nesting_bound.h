// How much of a YAML text the library may be given. The library holds every open flow
// collection (`[`, `{`) before it reports the first event, so a text of nothing but brackets
// costs it time and memory in proportion to its length before the reader's depth bound can
// act. A cheap pass over the bytes finds the first bracket that opens more flow collections at
// once than the bound allows (or indicator that opens more block collections); the library is
// given the text up to and including it, which is enough for the reader to report the depth
// error (or an earlier one) exactly where it would.
#pragma once

#include <cstddef>
#include <string_view>

namespace zefra {

// The length of the prefix of `text` to parse: all of it, or up to and including the opener
// that makes more than `max_depth` flow collections, or more than `max_depth` block ones, open
// at once. Both counts are never more than the reader's depth there, so a file the reader
// accepts is never cut. Brackets inside quoted, plain and block scalars and comments are text.
std::size_t yaml_nesting_bound(std::string_view text, std::size_t max_depth);

}  // namespace zefra
