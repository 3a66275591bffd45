// Environment expansion on arbitrary text: no crash, and the properties that make it safe
// to run on a setup file hold for every input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "expand/expand.h"
#include "util/env.h"

namespace {

const zefra::Env& fuzz_env() {
  static const zefra::MapEnv env(std::map<std::string, std::string>{{"A", "a"},
                                                                    {"HOME", "/root"},
                                                                    {"EMPTY", ""},
                                                                    {"REF", "${A}"},
                                                                    {"BAD", "\xFF"},
                                                                    {"1X", "digit"},
                                                                    {"lower_case", "lc"}});
  return env;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool has_reference = text.find("${") != std::string_view::npos;

  auto expanded = zefra::expand_env_in_str(text, fuzz_env());
  if (expanded.ok()) {
    // Text without a reference comes out byte for byte.
    if (!has_reference && *expanded != text) std::abort();
  } else {
    if (!has_reference) std::abort();  // only a reference can fail
    if (expanded.error().message().empty()) std::abort();
  }

  // A value holding a reference is never taken for a raw secret.
  if (has_reference && zefra::looks_like_raw_secret(text)) std::abort();

  const zefra::StringMap map{{"k", std::string(text)}, {"${k}", "${A}"}};
  auto expanded_map = zefra::expand_env_in_map(map, fuzz_env());
  if (expanded_map.ok()) {
    if (expanded_map->size() != map.size() || expanded_map->count("${k}") != 1) std::abort();
  }
  return 0;
}
