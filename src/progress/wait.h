// Following an installation until it ends or a time limit passes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string_view>

#include "model/records.h"
#include "util/clock.h"
#include "util/result.h"

namespace zefra {

enum class WaitOutcome { completed, blocked, failed, timeout };

std::string_view to_string(WaitOutcome outcome);  // "completed", ...
ExitCode exit_code_for(WaitOutcome outcome);      // 0, 2, 2, 3

struct WaitResult {
  InstallProgress last;
  WaitOutcome outcome = WaitOutcome::timeout;
};

// Where progress comes from (the install module polls the client through it); the clock and
// sleep are util's WaitClock, a seam for tests.
using ProgressSource = std::function<Result<InstallProgress>()>;
using OnProgress = std::function<void(const InstallProgress&)>;
// Called with the first failed poll of an outage that the wait rides out.
using OnLostContact = std::function<void(const Error& cause)>;

inline constexpr std::uint64_t kDefaultWaitTimeoutSeconds = 3600;

// How long a wait rides out polls that find the service unavailable (Error::is_unavailable:
// no answer, or a 5xx) before it gives up with the last of their errors. Installing may well
// restart the service, and a proxy in front of it answers 502/503 meanwhile.
inline constexpr std::chrono::seconds kLostContactLimit{60};

// `timeout_seconds` may be any 64-bit value; huge values never overflow (they mean "no
// practical limit"). A timeout of 0 makes exactly one poll.
//
// A poll that finds the service unavailable is tried again at `poll_interval`; the first of a
// run of them is passed to `on_lost_contact` (again after a good answer). The wait ends with
// the last such error once kLostContactLimit has passed without a good answer, or when its
// own time limit has passed. Any other failed poll ends the wait with its error at once.
Result<WaitResult> wait_for_terminal(const ProgressSource& source, std::uint64_t timeout_seconds,
                                     std::chrono::milliseconds poll_interval,
                                     const OnProgress& on_progress,
                                     const OnLostContact& on_lost_contact = {},
                                     const WaitClock& clock = real_wait_clock());

// "[state] step — detail\n" on `err`; write failures ignored.
void print_progress_line(std::ostream& err, const InstallProgress& progress);

// "warning: lost contact with the local service ({cause}); still waiting\n" on `err`; write
// failures ignored.
// The one-line warning for the first failed poll of an outage, without a line end.
std::string lost_contact_warning(const Error& cause);
void print_lost_contact_warning(std::ostream& err, const Error& cause);

}  // namespace zefra
