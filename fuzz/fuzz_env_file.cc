// The env-file reader on arbitrary text: no crash, every name it accepts is usable, every value
// is text of the file, and an error names the file and a line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "expand/env_file.h"

namespace {

bool usable(std::string_view name) {
  if (name.empty() || (name.front() >= '0' && name.front() <= '9')) return false;
  for (char c : name) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = zefra::parse_env_file(text, "f.env");
  if (!parsed.ok()) {
    if (!parsed.error().message().starts_with("f.env line ")) std::abort();
    return 0;
  }
  for (const auto& [name, value] : *parsed) {
    if (!usable(name)) std::abort();
    // Nothing is added or expanded: a value is always a piece of the file.
    if (text.find(value) == std::string_view::npos) std::abort();
  }
  return 0;
}
