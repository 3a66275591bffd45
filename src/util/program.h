// Other programs, as this one runs them: never through a shell, with standard input and
// standard error on /dev/null (input stays with the user; their chatter would land on the
// user's screen).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace zefra {

// Runs argv[0] (looked up in PATH), its standard output on /dev/null, and waits for it. True
// when it ran and exited with status 0.
bool run_program(const std::vector<std::string>& argv);

// The same, collecting its standard output. Nothing when it cannot start, does not exit 0 or
// writes more than `max_output_bytes` (it is not read further, and dies of a broken pipe).
std::optional<std::string> capture_program_output(const std::vector<std::string>& argv,
                                                  std::size_t max_output_bytes);

}  // namespace zefra
