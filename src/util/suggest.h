// "Did you mean ...?": the known name closest to a misspelt one.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace zefra {

// Edits (insert, delete, replace one byte, or swap two neighbours) that turn `a` into `b`.
std::size_t edit_distance(std::string_view a, std::string_view b);

// The candidate closest to `word`, when it is close enough to be what was meant: at most a
// third of the word's length away (and at least one edit is always allowed). The first of
// equally close candidates wins; an exact match is no suggestion.
std::optional<std::string_view> closest_name(std::string_view word,
                                             std::span<const std::string_view> candidates);

}  // namespace zefra
