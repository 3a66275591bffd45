/*
 * Backs waits with the steady clock and a blocking thread sleep, and turns a timeout in seconds
 * into a duration that can be compared with elapsed time.
 */
#include "util/clock.h"

#include <thread>

namespace zefra {
namespace {

class RealWaitClock final : public WaitClock {
 public:
  std::chrono::steady_clock::time_point now() const override {
    return std::chrono::steady_clock::now();
  }
  void sleep_for(std::chrono::milliseconds duration) const override {
    std::this_thread::sleep_for(duration);
  }
};

}  // namespace

const WaitClock& real_wait_clock() {
  static const RealWaitClock clock;  // stateless
  return clock;
}

std::chrono::steady_clock::duration saturated_seconds(std::uint64_t seconds) {
  using Duration = std::chrono::steady_clock::duration;
  constexpr auto kMaxSeconds =
      std::chrono::duration_cast<std::chrono::seconds>(Duration::max()).count();
  // Compared as unsigned before any conversion, since scaling a larger count to clock ticks would
  // overflow. With 64-bit nanosecond ticks the limit is 9223372036 seconds.
  if (seconds >= static_cast<std::uint64_t>(kMaxSeconds)) return Duration::max();
  return std::chrono::duration_cast<Duration>(
      std::chrono::seconds(static_cast<std::chrono::seconds::rep>(seconds)));
}

}  // namespace zefra
