// Polling an installation until it reaches a terminal state or the time limit passes.
#include "progress/wait.h"

#include <fmt/core.h>

#include <ostream>

#include "output/live_progress.h"

namespace zefra {
namespace {

WaitOutcome outcome_of(InstallState state) {
  switch (state) {
    case InstallState::completed:
      return WaitOutcome::completed;
    case InstallState::blocked:
      return WaitOutcome::blocked;
    default:
      return WaitOutcome::failed;
  }
}

}  // namespace

std::string_view to_string(WaitOutcome outcome) {
  switch (outcome) {
    case WaitOutcome::completed:
      return "completed";
    case WaitOutcome::blocked:
      return "blocked";
    case WaitOutcome::failed:
      return "failed";
    case WaitOutcome::timeout:
      return "timeout";
  }
  return "timeout";
}

ExitCode exit_code_for(WaitOutcome outcome) {
  switch (outcome) {
    case WaitOutcome::completed:
      return 0;
    case WaitOutcome::blocked:
    case WaitOutcome::failed:
      return 2;
    case WaitOutcome::timeout:
      return 3;
  }
  return 1;
}

Result<WaitResult> wait_for_terminal(const ProgressSource& source, std::uint64_t timeout_seconds,
                                     std::chrono::milliseconds poll_interval,
                                     const OnProgress& on_progress,
                                     const OnLostContact& on_lost_contact, const WaitClock& clock) {
  using TimePoint = std::chrono::steady_clock::time_point;
  const auto limit = saturated_seconds(timeout_seconds);
  const auto start = clock.now();
  // Whether the service is out of reach, and since when the first poll of that outage was sent.
  bool lost = false;
  TimePoint lost_since = start;
  for (;;) {
    const TimePoint sent = clock.now();
    Result<InstallProgress> polled = source();
    if (!polled) {
      if (!polled.error().is_unavailable()) return std::move(polled).error();
      const TimePoint failed = clock.now();
      const bool outage_begins = !lost;
      if (outage_begins) {
        lost = true;
        lost_since = sent;
      }
      if (failed - lost_since >= kLostContactLimit || failed - start >= limit) {
        return std::move(polled).error();
      }
      // Said once per outage, and only when the wait goes on.
      if (outage_begins && on_lost_contact) on_lost_contact(polled.error());
      clock.sleep_for(poll_interval);
      continue;
    }
    lost = false;
    InstallProgress progress = std::move(polled).value();
    on_progress(progress);
    // Terminal before time: a state that ends right at the deadline counts as ended.
    if (is_terminal(progress.state)) {
      const WaitOutcome outcome = outcome_of(progress.state);
      return WaitResult{std::move(progress), outcome};
    }
    if (clock.now() - start >= limit) return WaitResult{std::move(progress), WaitOutcome::timeout};
    clock.sleep_for(poll_interval);
  }
}

void print_progress_line(std::ostream& err, const InstallProgress& progress) {
  const std::string line = progress_line(fields_of(progress)) + "\n";
  try {
    err.write(line.data(), static_cast<std::streamsize>(line.size()));
    err.flush();
  } catch (const std::exception&) {
    // Losing a progress line must never end the wait.
  }
}

std::string lost_contact_warning(const Error& cause) {
  // The error's texts are escaped where they are made, so this stays one line.
  return fmt::format("warning: lost contact with the local service ({}); still waiting",
                     cause.full_text());
}

void print_lost_contact_warning(std::ostream& err, const Error& cause) {
  const std::string line = lost_contact_warning(cause) + "\n";
  try {
    err.write(line.data(), static_cast<std::streamsize>(line.size()));
    err.flush();
  } catch (const std::exception&) {
    // A lost warning must never end the wait.
  }
}

}  // namespace zefra
