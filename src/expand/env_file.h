// Env files: NAME=VALUE lines whose values answer the ${NAME} references of a setup file, in
// the convention of `docker --env-file` and systemd's EnvironmentFile=. Read as plain text:
// nothing is expanded and nothing is exported. The values are secrets, so no message ever
// shows one.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace zefra {

// An env file holds a few NAME=VALUE lines; a larger one is refused, so that a path like
// /dev/zero cannot eat all memory.
inline constexpr std::size_t kMaxEnvFileBytes = std::size_t{1} << 20;

struct EnvFileValues {
  std::map<std::string, std::string> values;  // a name given twice: the last line wins
  std::vector<std::string> warnings;          // complete lines for stderr
};

// The file's text, `file` naming it in messages. Blank lines and lines whose first non-blank
// character is # are skipped; "export " before a name is allowed; the name is
// [A-Za-z_][A-Za-z0-9_]* (blanks around it are dropped); the value is everything after the
// first "=", and one pair of matching quotes (" or ') around all of it is removed. A CR before
// each line end and a UTF-8 byte order mark at the start are dropped. A bad line fails with
// "{file} line {n}: ..." and never the value.
Result<std::map<std::string, std::string>> parse_env_file(std::string_view text,
                                                          std::string_view file);

// Reads and parses the file, which must be a regular file; one warning when it is readable by
// group or others.
Result<EnvFileValues> read_env_file(const std::filesystem::path& path);

// The same for a file read already, whose permission bits are `mode`.
Result<EnvFileValues> env_file_values(std::string_view text, const std::filesystem::path& path,
                                      unsigned mode);

}  // namespace zefra
