// A clock the sim's tests move by hand.
#pragma once

#include <cstdint>

#include "install.h"

namespace sim::fakes {

constexpr std::int64_t kT0 = 1'700'000'000'000;  // ms; a whole second

struct ManualClock {
  std::int64_t now = kT0;
  Clock clock() {
    return [this] { return now; };
  }
};

}  // namespace sim::fakes
