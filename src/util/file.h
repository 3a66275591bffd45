// Whole-file reading with a size bound, for every file the program reads.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "util/result.h"

namespace zefra {

// The error for an OS error number: "<strerror text> (os error N)".
Error os_error(int err);

// A size bound as messages give it: "1 MiB" for whole mebibytes, else "N bytes".
std::string size_bound_text(std::size_t max_bytes);

// The whole file's bytes. A file larger than `max_bytes` is refused with
// "file is larger than <max_bytes in MiB> MiB" (or "... bytes" below 1 MiB), so a path like
// /dev/zero cannot eat all memory.
Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace zefra
