// What Tab offers for the word being completed, worked out by the program from its own
// definition: the shells' scripts hand the command line's words to the hidden entry
// `zefra-setup __complete WORD...` and show what it prints.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/definition.h"

namespace zefra {

struct Candidate {
  std::string word;
  std::string description;  // may be empty
};

struct Completion {
  // File names, which the shell lists itself: those with one of `extensions` (and
  // directories) first, or alone where the shell can; every file when there are none.
  bool files = false;
  std::vector<std::string> extensions;
  std::vector<Candidate> words;  // when not files
};

// `words`: the words after the program's name, the last one being the one completed (none:
// an empty one). `checkpoint_names` is asked only when a checkpoint name is what fits.
Completion complete(const Definition& def, const std::vector<std::string>& words,
                    const std::function<std::vector<std::string>()>& checkpoint_names);

// What __complete prints: the line "words" and one line per candidate ("WORD", a tab and its
// description when it has one), or the one line "files" followed by " EXTENSION" for each.
std::string completion_lines(const Completion& completion);

// The value the words before the last give the option `name` ("--api-base URL" or
// "--api-base=URL"); the last one given.
std::optional<std::string> given_value(const std::vector<std::string>& words,
                                       std::string_view name);

}  // namespace zefra
