// Injected faults (POST /__sim/fault): rules that replace, delay or drop the answers to
// matching requests, each for a number of requests or until a reset.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"

namespace sim {

struct Fault {
  std::string path;
  std::optional<std::string> method;  // upper case; none: any method
  bool unlimited = false;             // count 0: every matching request until a reset
  std::uint64_t remaining = 1;
  std::optional<int> status;
  std::optional<std::string> body;
  std::int64_t delay_ms = 0;
  bool close = false;
};

// A fault rule from its JSON form; std::invalid_argument names what is wrong.
Fault fault_from_json(const Json& body);

// Rules wait in order; a request takes the first rule that matches it, which is used up
// after `count` requests.
class FaultQueue {
 public:
  void add(Fault fault) { faults_.push_back(std::move(fault)); }
  std::optional<Fault> take(std::string_view method, std::string_view path);
  void clear() { faults_.clear(); }

 private:
  std::vector<Fault> faults_;
};

}  // namespace sim
