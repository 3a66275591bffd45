/*
 * Sends the requests of an install in a fixed order and stops at the first that fails. stage
 * stores the settings and the draft, while start_and_follow starts the install and polls it
 * through follow. Neither calls the other, so a caller with a new draft runs stage first. They
 * share nothing but the client passed in.
 */
#include "install/install.h"

#include <utility>

#include "util/terminal_text.h"
#include "util/text.h"

namespace zefra::install {

bool cloud_settings_differ(const std::optional<CloudConfig>& stored, const CloudConfig& wanted) {
  if (!stored) return true;
  // Optionals are compared, so an absent key differs from a stored one: settings without a key are
  // still sent to replace settings that have one.
  return stored->api_base_url != wanted.api_base_url || stored->access_key != wanted.access_key;
}

namespace {

bool should_send(const LocalApiClient& client, const CloudConfig& cloud, CloudSending sending) {
  // Returns before the read, so this mode costs no extra request.
  if (sending == CloudSending::whenever_present) return true;
  // A failed read counts as "nothing stored": the settings are then sent.
  std::optional<CloudConfig> stored;
  if (auto read = client.get_cloud_config()) stored = std::move(read).value();
  return cloud_settings_differ(stored, cloud);
}

}  // namespace

Result<SetupDraftView> stage(const LocalApiClient& client, const SetupDraftRequest& draft,
                             const std::optional<CloudConfig>& cloud, CloudSending sending,
                             const std::function<void()>& on_cloud_saved) {
  if (cloud && should_send(client, *cloud, sending)) {
    // The service's copy of the settings is not needed.
    ZEFRA_TRY(client.put_cloud_config(*cloud));
    // The default callback is empty, and calling an empty std::function throws.
    if (on_cloud_saved) on_cloud_saved();
  }
  return client.put_draft(draft);
}

Result<InstallStartResponse> start(const LocalApiClient& client,
                                   std::optional<std::string> retry_from_step) {
  return client.start(InstallStartRequest{std::move(retry_from_step)});
}

Result<WaitResult> follow(const LocalApiClient& client, const FollowOptions& options) {
  // Stands in for an absent on_progress, so the wait gets a callable either way. A null clock is
  // likewise replaced by the real one.
  const OnProgress ignore = [](const InstallProgress&) {};
  return wait_for_terminal([&client] { return client.progress(); }, options.timeout_seconds,
                           kPollInterval, options.on_progress ? options.on_progress : ignore,
                           options.on_lost_contact,
                           options.clock ? *options.clock : real_wait_clock());
}

namespace {

Error start_refused(const InstallStartResponse& refused) {
  // A blank message would leave the user with nothing to go on.
  const std::string reason = trim_unicode(refused.message).empty()
                                 ? std::string("the local service gave no reason")
                                 : escape_for_terminal(refused.message);
  // Trimming only tests for blankness; the message shown is the untrimmed one, escaped.
  return Error(kStartRefused + reason);
}

}  // namespace

Result<WaitResult> start_and_follow(const LocalApiClient& client,
                                    std::optional<std::string> retry_from_step,
                                    const OnStarted& on_started, const FollowOptions& options) {
  ZEFRA_TRY_ASSIGN(const InstallStartResponse started, start(client, std::move(retry_from_step)));
  // A refusal arrives as a successful result, which the macro above lets through, so it needs its
  // own check.
  if (!started.accepted) return start_refused(started);
  if (on_started) ZEFRA_TRY(on_started(started));
  return follow(client, options);
}

}  // namespace zefra::install
