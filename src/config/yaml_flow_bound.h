// How much of a YAML text the library may be given. The library holds every open flow
// collection (`[`, `{`) before it reports the first event, so a text of nothing but brackets
// costs it time and memory in proportion to its length before the reader's depth bound can
// act. A cheap pass over the bytes finds the first bracket that opens more flow collections at
// once than the bound allows; the library is given the text up to and including it, which is
// enough for the reader to report the depth error (or an earlier one) exactly where it would.
#pragma once

#include <cstddef>
#include <string_view>

namespace zefra {

// The length of the prefix of `text` to parse: all of it, or up to and including the flow
// opener that makes more than `max_depth` flow collections open at once. Brackets inside
// quoted, plain and block scalars and comments are text and never counted.
std::size_t yaml_flow_bound(std::string_view text, std::size_t max_depth);

}  // namespace zefra
