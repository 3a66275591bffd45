// LocalApiClient: the program's only way to talk to the local setup service.
#pragma once

#include <chrono>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/api_base.h"
#include "client/http.h"
#include "client/trace.h"
#include "model/records.h"
#include "util/clock.h"
#include "util/env.h"
#include "util/result.h"

namespace zefra {

struct LocalApiClientConfig {
  std::string base_url;
  std::optional<std::string> setup_token;
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  // How long health() keeps probing a service that does not answer yet (no answer, or a 5xx),
  // once a second: a device's service may still be starting. 0: one probe.
  std::uint64_t service_timeout_seconds = 0;
  const WaitClock* clock = nullptr;  // the clock and sleep of those probes; nullptr: the real one
};

// The requests that change what the device holds, as "METHOD path": what a plan lists.
inline constexpr std::string_view kPutCloudConfigRequest = "PUT /api/v1/cloud/config";
inline constexpr std::string_view kPutDraftRequest = "PUT /api/v1/setup/draft";
inline constexpr std::string_view kStartRequest = "POST /api/v1/install/start";

// The token file named "-": the first line of standard input.
inline constexpr const char* kStandardInputTokenFile = "-";

// The chosen setup token and where it came from.
struct SetupTokenChoice {
  std::optional<std::string> token;
  // "--setup-token", "--setup-token-file PATH", "--setup-token-file - (standard input)" or the
  // environment variable's name; empty when there is no token.
  std::string source;
};

// Chooses the setup token: explicit (non-empty) > token file (trimmed, non-empty) >
// ZEFRA_FERROX_SETUP_TOKEN > ZEFRA_SETUP_TOKEN > none. A token file named "-" is the first
// line of `standard_input`, under the file's size limit and checks.
Result<SetupTokenChoice> choose_setup_token(const std::optional<std::string>& explicit_token,
                                            const std::optional<std::filesystem::path>& token_file,
                                            const Env& env, std::istream& standard_input);

// choose_setup_token's token, for callers that never name standard input.
Result<std::optional<std::string>> resolve_setup_token(
    const std::optional<std::string>& explicit_token,
    const std::optional<std::filesystem::path>& token_file, const Env& env = process_env());

// A non-2xx response becomes "local-api returned <status>: <detail>" (with the setup-token
// hint for 401/403); a 2xx response passes through.
Result<HttpResponse> map_error(HttpResponse response);

class LocalApiClient {
 public:
  // `new`: strips trailing '/' from the base URL. A base URL that cannot be used fails the
  // first request, before anything is sent.
  // `trace` receives the request trace; off unless asked for.
  static LocalApiClient create(LocalApiClientConfig config, Trace trace = {});

  LocalApiClient(LocalApiClient&&) = default;
  LocalApiClient& operator=(LocalApiClient&&) = default;
  LocalApiClient(const LocalApiClient&) = delete;
  LocalApiClient& operator=(const LocalApiClient&) = delete;

  const std::string& base_url() const { return base_url_; }
  const std::optional<std::string>& setup_token() const { return setup_token_; }
  // The time limit of each ordinary request (the progress poll has its own).
  std::chrono::milliseconds timeout() const { return timeout_; }

  const Trace& trace() const { return trace_; }

  // A new client: same base URL, time limits, clock and trace, the given token.
  LocalApiClient with_setup_token(std::optional<std::string> token) const;

  // x-zefra-local-write, content-type, and x-zefra-setup-token when a token is held.
  Result<HeaderList> write_headers() const;

  // GET /healthz, tried again once a second while the service does not answer yet, for up
  // to the configured service timeout; then the last error.
  Result<void> health() const;
  Result<DeviceStatusResponse> status() const;
  Result<InstallProgress> progress() const;
  Result<std::vector<InstallCheckpointView>> checkpoints() const;
  Result<std::optional<SetupDraftView>> get_draft() const;
  Result<SetupDraftView> put_draft(const SetupDraftRequest& draft) const;
  Result<RecoveryActionResponse> clear_draft() const;
  Result<InstallStartResponse> start(const InstallStartRequest& request) const;
  Result<TroubleshootingDiagnosticsResponse> diagnostics() const;
  Result<CloudConfig> get_cloud_config() const;
  Result<CloudConfig> put_cloud_config(const CloudConfig& config) const;

 private:
  LocalApiClient(LocalApiClientConfig config, Trace trace)
      : base_url_(std::move(config.base_url)),
        setup_token_(std::move(config.setup_token)),
        timeout_(config.timeout),
        service_timeout_seconds_(config.service_timeout_seconds),
        clock_(config.clock ? config.clock : &real_wait_clock()),
        trace_(std::move(trace)) {}

  std::string base_url_;
  std::optional<std::string> setup_token_;
  std::chrono::milliseconds timeout_;
  std::uint64_t service_timeout_seconds_;
  const WaitClock* clock_;
  Trace trace_;
};

}  // namespace zefra
