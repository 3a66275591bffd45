// The install sequence, written once for the commands and the wizard: store the cloud settings
// and the draft, start the install and follow it. Callers decide what to show; the order of
// the requests and which of them are sent is decided here.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "client/local_api_client.h"
#include "model/records.h"
#include "progress/wait.h"
#include "util/result.h"

namespace zefra::install {

// Every wait polls once a second.
inline constexpr std::chrono::seconds kPollInterval{1};

// When cloud settings that a setup carries are sent.
enum class CloudSending {
  // apply and validate --push-draft: whenever there are any.
  whenever_present,
  // The wizard: only when the device holds other settings, or its settings cannot be read,
  // so re-running the wizard with the same answers leaves the registration alone.
  when_changed,
};

// Whether `wanted` must be sent: the stored settings could not be read (nothing), or either
// value differs (two absent values are equal).
bool cloud_settings_differ(const std::optional<CloudConfig>& stored, const CloudConfig& wanted);

// Stores `cloud` (as `sending` says) and then the draft. `on_cloud_saved` runs as soon as the
// cloud settings are stored, before the draft is sent, so what a caller shows for them stays
// shown when the draft fails. A failure ends the sequence; nothing sent is undone.
Result<SetupDraftView> stage(const LocalApiClient& client, const SetupDraftRequest& draft,
                             const std::optional<CloudConfig>& cloud, CloudSending sending,
                             const std::function<void()>& on_cloud_saved = {});

// Starts the install, from the beginning or from a checkpoint. The service's answer is handed
// back as it came, `accepted` included; deciding what a refusal means is the caller's part.
Result<InstallStartResponse> start(const LocalApiClient& client,
                                   std::optional<std::string> retry_from_step);

struct FollowOptions {
  std::uint64_t timeout_seconds = kDefaultWaitTimeoutSeconds;
  OnProgress on_progress{};  // every poll, whether or not anything changed
  // The first failed poll of an outage that the wait rides out (see wait_for_terminal).
  OnLostContact on_lost_contact{};
  const WaitClock* clock = &real_wait_clock();  // a seam for tests
};

// Polls the install until it ends or the time limit passes. A poll that finds the service
// unavailable is tried again for a while; any other failed poll ends the wait with its error.
// Every wait goes through here, so how polls are made is decided in one place.
Result<WaitResult> follow(const LocalApiClient& client, const FollowOptions& options);

// Shows the service's answer to a start; an error (say, output that cannot be written) ends
// the sequence before anything is followed.
using OnStarted = std::function<Result<void>(const InstallStartResponse&)>;

// "install start refused: {message}" when the service answered a start with accepted: false.
inline constexpr const char* kStartRefused = "install start refused: ";

// start, then `on_started` with the answer, then follow. The one sequence behind every
// awaited install, so what an answer means for the wait is decided here: a refused start ends
// it at once with an error, before anything is shown or followed, since there is no install
// of this run to wait for.
Result<WaitResult> start_and_follow(const LocalApiClient& client,
                                    std::optional<std::string> retry_from_step,
                                    const OnStarted& on_started, const FollowOptions& options);

}  // namespace zefra::install
