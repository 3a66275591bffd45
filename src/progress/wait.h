// Following an installation until it ends or a time limit passes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string_view>

#include "model/records.h"
#include "util/result.h"

namespace zefra {

enum class WaitOutcome { completed, blocked, failed, timeout };

std::string_view to_string(WaitOutcome outcome);  // "completed", ...
ExitCode exit_code_for(WaitOutcome outcome);      // 0, 2, 2, 3

struct WaitResult {
  InstallProgress last;
  WaitOutcome outcome = WaitOutcome::timeout;
};

// Where progress comes from (the install module polls the client through it), and the
// clock/sleep, a seam for tests.
using ProgressSource = std::function<Result<InstallProgress>()>;
using OnProgress = std::function<void(const InstallProgress&)>;

class WaitClock {
 public:
  virtual ~WaitClock() = default;
  virtual std::chrono::steady_clock::time_point now() const = 0;
  virtual void sleep_for(std::chrono::milliseconds duration) const = 0;
};
const WaitClock& real_wait_clock();

inline constexpr std::uint64_t kDefaultWaitTimeoutSeconds = 3600;

// `timeout_seconds` may be any 64-bit value; huge values never overflow (they mean "no
// practical limit"). A timeout of 0 makes exactly one poll.
Result<WaitResult> wait_for_terminal(const ProgressSource& source, std::uint64_t timeout_seconds,
                                     std::chrono::milliseconds poll_interval,
                                     const OnProgress& on_progress,
                                     const WaitClock& clock = real_wait_clock());

// "[state] step — detail\n" on `err`; write failures ignored.
void print_progress_line(std::ostream& err, const InstallProgress& progress);

}  // namespace zefra
