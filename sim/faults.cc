/*
 * Turns a JSON fault rule into a checked Fault and hands queued rules out to requests. Parsing
 * throws on the first problem, so a caller gets a complete rule or none. Taking a rule returns a
 * copy and counts down the queued one, which leaves the queue with its last use.
 */
#include "faults.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace sim {
namespace {

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

}  // namespace

Fault fault_from_json(const Json& body) {
  if (!body.is_object()) throw std::invalid_argument("fault must be an object");
  for (const auto& item : body.items()) {
    static constexpr std::string_view kKeys[] = {"path", "method",   "count", "status",
                                                 "body", "delay_ms", "close"};
    // Rejecting unknown keys makes a misspelt field an error instead of a rule that quietly does
    // less.
    if (std::find(std::begin(kKeys), std::end(kKeys), item.key()) == std::end(kKeys)) {
      throw std::invalid_argument("fault: unknown field `" + item.key() + "`");
    }
  }
  Fault fault;
  const auto path = body.find("path");
  if (path == body.end() || !path->is_string() || path->get<std::string>().empty()) {
    throw std::invalid_argument("fault: `path` must be a non-empty string");
  }
  fault.path = path->get<std::string>();
  // A null `method`, `status` or `body` counts as absent; a null `count`, `delay_ms` or `close`
  // fails its type check.
  if (const auto it = body.find("method"); it != body.end() && !it->is_null()) {
    if (!it->is_string()) throw std::invalid_argument("fault: `method` must be a string");
    // take() compares methods exactly, so "post" has to be stored as "POST".
    fault.method = upper(it->get<std::string>());
  }
  if (const auto it = body.find("count"); it != body.end()) {
    if (!it->is_number_unsigned()) {
      throw std::invalid_argument("fault: `count` must be an unsigned integer");
    }
    fault.remaining = it->get<std::uint64_t>();
    fault.unlimited = fault.remaining == 0;
  }
  if (const auto it = body.find("status"); it != body.end() && !it->is_null()) {
    // The range is checked on 64 bits before the value is narrowed to int.
    if (!it->is_number_integer() || it->get<std::int64_t>() < 100 ||
        it->get<std::int64_t>() > 599) {
      throw std::invalid_argument("fault: `status` must be an integer from 100 to 599");
    }
    fault.status = it->get<int>();
  }
  if (const auto it = body.find("body"); it != body.end() && !it->is_null()) {
    if (!it->is_string()) throw std::invalid_argument("fault: `body` must be a string");
    fault.body = it->get<std::string>();
  }
  if (const auto it = body.find("delay_ms"); it != body.end()) {
    if (!it->is_number_unsigned()) {
      throw std::invalid_argument("fault: `delay_ms` must be an unsigned integer");
    }
    // Caps the delay at 3,600,000 ms, one hour; taking the minimum first also makes the signed
    // cast fit.
    fault.delay_ms =
        static_cast<std::int64_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(), 3'600'000));
  }
  if (const auto it = body.find("close"); it != body.end()) {
    if (!it->is_boolean()) throw std::invalid_argument("fault: `close` must be a boolean");
    fault.close = it->get<bool>();
  }
  return fault;
}

std::optional<Fault> FaultQueue::take(std::string_view method, std::string_view path) {
  const auto it = std::find_if(faults_.begin(), faults_.end(), [&](const Fault& f) {
    return f.path == path && (!f.method || *f.method == method);
  });
  if (it == faults_.end()) return std::nullopt;
  Fault taken = *it;
  // With `count` 2 the first match leaves 1 and the second erases the rule. Unlimited rules skip
  // the decrement, since their `remaining` is 0 and would wrap around.
  if (!it->unlimited && --it->remaining == 0) faults_.erase(it);
  return taken;
}

}  // namespace sim
