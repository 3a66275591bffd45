#include "main/trace_level.h"

#include <algorithm>
#include <optional>
#include <string>

namespace zefra {
namespace {

// 0, 1 or 2 from the variable's text: someone who sets it to anything but a number wants to
// see something.
int debug_level(const std::optional<std::string>& value) {
  if (!value || value->empty()) return 0;
  if (std::all_of(value->begin(), value->end(), [](char c) { return c >= '0' && c <= '9'; })) {
    const auto first = value->find_first_not_of('0');
    if (first == std::string::npos) return 0;
    return value->size() - first > 1 || (*value)[first] >= '2' ? 2 : 1;
  }
  return 1;
}

}  // namespace

TraceLevel trace_level(int verbose_flags, const Env& env) {
  const int level = std::max(verbose_flags, debug_level(env.get("ZEFRA_SETUP_DEBUG")));
  if (level <= 0) return TraceLevel::off;
  return level == 1 ? TraceLevel::requests : TraceLevel::bodies;
}

}  // namespace zefra
