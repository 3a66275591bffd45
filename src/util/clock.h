// The monotonic clock and the sleep of every wait, a seam for tests.
#pragma once

#include <chrono>
#include <cstdint>

namespace zefra {

class WaitClock {
 public:
  virtual ~WaitClock() = default;
  virtual std::chrono::steady_clock::time_point now() const = 0;
  virtual void sleep_for(std::chrono::milliseconds duration) const = 0;
};

// steady_clock and a plain blocking sleep: no CPU is used while waiting.
const WaitClock& real_wait_clock();

// Any 64-bit count of seconds as a clock duration; values the clock cannot represent
// saturate to its maximum, which no elapsed time reaches ("no practical limit").
std::chrono::steady_clock::duration saturated_seconds(std::uint64_t seconds);

}  // namespace zefra
