// The clock of every wait, for tests: time moves only when the code under test sleeps or the
// test advances it, and every sleep is recorded.
#pragma once

#include <chrono>
#include <vector>

#include "util/clock.h"

namespace zefra::testing {

class FakeClock final : public WaitClock {
 public:
  std::chrono::steady_clock::time_point now() const override { return now_; }
  void sleep_for(std::chrono::milliseconds duration) const override {
    sleeps.push_back(duration);
    now_ += duration;
  }
  // A request or some work "takes" this long.
  void advance(std::chrono::milliseconds duration) { now_ += duration; }

  mutable std::vector<std::chrono::milliseconds> sleeps;

 private:
  mutable std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
};

}  // namespace zefra::testing
