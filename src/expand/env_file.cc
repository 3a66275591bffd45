/*
 * Turns env file text into a map from name to value, line by line, stopping at the first bad line.
 * read_env_file checks the path and reads it, then hands the text and permission bits to
 * env_file_values, which parses and adds the mode warning. A caller that already holds the text
 * can start there. Nothing is kept between calls.
 */
#include "expand/env_file.h"

#include <sys/stat.h>

#include <cerrno>

#include "expand/expand.h"
#include "util/file.h"
#include "util/terminal_text.h"
#include "util/text.h"

namespace zefra {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

bool is_usable_name(std::string_view name) {
  if (name.empty() || (name.front() >= '0' && name.front() <= '9')) return false;
  for (char c : name) {
    if (!is_name_char(c)) return false;
  }
  return true;
}

std::string_view unquoted(std::string_view value) {
  // The size test keeps a lone quote from serving as both ends: "" becomes empty, while a single "
  // or a mixed "a' stays whole.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

}  // namespace

Result<std::map<std::string, std::string>> parse_env_file(std::string_view text,
                                                          std::string_view file) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  const std::string shown_file = escape_for_terminal(file);
  std::map<std::string, std::string> values;
  std::size_t number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // On a last line without a newline, end is npos and end + 1 would wrap to 0, so the loop would
    // never finish.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);

    const auto fault = [&](std::string_view what) {
      return Error(shown_file + " line " + std::to_string(number) + ": " + std::string(what));
    };
    // Tested before comments are skipped, so a bad byte in a # line fails the file too.
    if (!is_valid_utf8(line)) return fault("not valid UTF-8 text");
    std::string_view rest = line;
    while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
    if (rest.empty() || rest.front() == '#') continue;
    // "export NAME=..." as a shell would take it; "export=..." names a variable "export".
    if (rest.starts_with("export") && rest.size() > 6 && is_blank(rest[6])) {
      std::string_view after = rest.substr(6);
      while (!after.empty() && is_blank(after.front())) after.remove_prefix(1);
      // "export A=1" continues as "A=1"; "export =1" is left whole and sets a variable named
      // export.
      if (!after.empty() && after.front() != '=') rest = after;
    }
    const std::size_t equals = rest.find('=');
    if (equals == std::string_view::npos) return fault("not a NAME=VALUE line");
    const std::string_view name = trim_blanks(rest.substr(0, equals));
    if (!is_usable_name(name)) {
      return fault("the name is not usable (letters, digits and _, not starting with a digit)");
    }
    // Blanks after "=" belong to the value, so A= "x" keeps both its leading blank and its quotes.
    values[std::string(name)] = std::string(unquoted(rest.substr(equals + 1)));
  }
  return values;
}

Result<EnvFileValues> read_env_file(const std::filesystem::path& path) {
  const std::string shown = escape_for_terminal(path.string());
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return Error("failed to read env file " + shown, os_error(errno));
  }
  // Checked before reading, since opening a FIFO could block. stat follows symbolic links, so a
  // link to a regular file passes.
  if (!S_ISREG(st.st_mode)) return Error("env file " + shown + " is not a regular file");
  auto text = read_file(path, kMaxEnvFileBytes);
  if (!text) return Error("failed to read env file " + shown, std::move(text).error());
  return env_file_values(*text, path, static_cast<unsigned>(st.st_mode & 07777));
}

Result<EnvFileValues> env_file_values(std::string_view text, const std::filesystem::path& path,
                                      unsigned mode) {
  ZEFRA_TRY_ASSIGN(auto values, parse_env_file(text, path.string()));
  EnvFileValues file{std::move(values), {}};
  // Tests the two read bits only: 0640 gives 0040 and warns, 0600 gives 0. The values are returned
  // either way.
  if ((mode & 0044) != 0) {
    file.warnings.push_back("warning: env file '" + escape_for_terminal(path.string()) +
                            "' is readable by group or others; chmod 600 it");
  }
  return file;
}

}  // namespace zefra
