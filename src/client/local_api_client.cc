#include "client/local_api_client.h"

#include <algorithm>
#include <istream>
#include <sstream>
#include <string_view>

#include "client/headers.h"
#include "model/codec.h"
#include "util/file.h"
#include "util/terminal_text.h"
#include "util/text.h"

namespace zefra {
namespace {

using namespace std::chrono_literals;

// Far above any real token; stops a path like /dev/zero from eating all memory.
constexpr std::size_t kMaxTokenFileBytes = 1u << 20;
// The poll waits on an install that may be busy, so it gets a longer limit of its own.
constexpr std::chrono::milliseconds kPollTimeout = 300s;
// How often a service that does not answer yet is probed again.
constexpr std::chrono::milliseconds kServiceProbeInterval = 1s;
// How much of an unsuccessful poll answer is kept (characters, after trimming).
constexpr std::size_t kPollDetailChars = 500;
constexpr const char* kTokenHint =
    "\nIf status reports setup_token_required, pass --setup-token / --setup-token-file or set "
    "ZEFRA_FERROX_SETUP_TOKEN.";

bool is_2xx(int status) { return status >= 200 && status <= 299; }
bool is_5xx(int status) { return status >= 500 && status <= 599; }
// What a service that wants a setup token answers without a valid one.
bool is_refusal(int status) { return status == 401 || status == 403; }

// Texts that come from the service or the transport go into messages escaped, so an error is
// always one line and nothing in it can drive the terminal. A chain of causes becomes one
// escaped message; main prints it the same way.
Error escaped(const Error& error) { return Error(escape_for_terminal(error.full_text())); }

// The one check of the token before it goes into a header, where a control character would
// split or forge the header line.
Result<void> add_setup_token(HeaderList& headers, const std::optional<std::string>& token) {
  if (!token) return {};
  if (!is_valid_header_value(*token)) {
    return Error("invalid setup token header value",
                 Error("header value contains a control character"));
  }
  headers.emplace_back(kSetupTokenHeader, *token);
  return {};
}

// The token file's errors name the operating system's error without its number.
Error without_os_error_number(const Error& error) {
  std::string text = error.message();
  const auto at = text.rfind(" (os error ");
  if (at != std::string::npos && text.back() == ')') text.resize(at);
  return Error(std::move(text));
}

}  // namespace

namespace {

// The first line of `in` (without its line end), bounded like a token file.
Result<std::string> read_first_line(std::istream& in) {
  std::string line;
  char c = 0;
  while (in.get(c) && c != '\n') {
    line += c;
    if (line.size() > kMaxTokenFileBytes) {
      return Error("first line is longer than " + size_bound_text(kMaxTokenFileBytes));
    }
  }
  if (in.bad()) return Error("standard input could not be read");
  return line;
}

}  // namespace

Result<SetupTokenChoice> choose_setup_token(const std::optional<std::string>& explicit_token,
                                            const std::optional<std::filesystem::path>& token_file,
                                            const Env& env, std::istream& standard_input) {
  if (explicit_token && !explicit_token->empty()) {
    return SetupTokenChoice{explicit_token, "--setup-token"};
  }

  if (token_file) {
    const bool from_stdin = token_file->string() == kStandardInputTokenFile;
    const std::string failure = "failed to read setup token file " + token_file->string();
    auto data = from_stdin ? read_first_line(standard_input) : read_file(*token_file, kMaxTokenFileBytes);
    if (!data) return Error(failure, without_os_error_number(data.error()));
    if (!is_valid_utf8(*data)) return Error(failure, Error("stream did not contain valid UTF-8"));
    std::string token = trim_unicode_copy(*data);
    if (!token.empty()) {
      return SetupTokenChoice{std::move(token),
                              from_stdin ? "--setup-token-file - (standard input)"
                                         : "--setup-token-file " + token_file->string()};
    }
  }

  for (const char* name : {"ZEFRA_FERROX_SETUP_TOKEN", "ZEFRA_SETUP_TOKEN"}) {
    if (auto value = non_empty_utf8_var(env, name)) return SetupTokenChoice{std::move(value), name};
  }
  return SetupTokenChoice{};
}

Result<std::optional<std::string>> resolve_setup_token(
    const std::optional<std::string>& explicit_token,
    const std::optional<std::filesystem::path>& token_file, const Env& env) {
  std::istringstream no_input;
  ZEFRA_TRY_ASSIGN(SetupTokenChoice choice,
                   choose_setup_token(explicit_token, token_file, env, no_input));
  return std::move(choice.token);
}

Result<HttpResponse> map_error(HttpResponse response) {
  if (is_2xx(response.status)) return response;
  const std::string text = to_lossy_utf8(response.body);
  auto decoded = decode_error_response(text);
  const std::string detail = escape_for_terminal(decoded ? decoded->error : text);
  std::string message = "local-api returned " + status_with_reason(response.status) + ": " + detail;
  // The hint's line break is the program's own; only the service's detail is escaped.
  if (is_refusal(response.status)) {
    return Error::unauthorized(Error(std::move(message) + kTokenHint));
  }
  if (is_5xx(response.status)) return Error::unavailable(Error(std::move(message)));
  return Error(std::move(message));
}

LocalApiClient LocalApiClient::create(LocalApiClientConfig config, Trace trace) {
  while (!config.base_url.empty() && config.base_url.back() == '/') config.base_url.pop_back();
  return LocalApiClient(std::move(config), std::move(trace));
}

LocalApiClient LocalApiClient::with_setup_token(std::optional<std::string> token) const {
  return create(LocalApiClientConfig{base_url_, std::move(token), timeout_,
                                     service_timeout_seconds_, clock_},
                trace_);
}

Result<HeaderList> LocalApiClient::write_headers() const {
  HeaderList headers{{std::string(kLocalWriteHeader), std::string(kLocalWriteValue)},
                     {"content-type", "application/json"}};
  ZEFRA_TRY(add_setup_token(headers, setup_token_));
  return headers;
}

namespace {

// What sets one operation apart from the others. Reads send no extra headers and writes send
// the write headers; both name the path in their errors and attach the underlying error as
// the cause. The health check only looks at the status. The progress poll is the odd one
// out: a longer limit, a header pair of its own, the underlying text inside its messages, the
// answer read as lossy text, an unsuccessful body trimmed and cut instead of decoded as an
// error record.
struct Operation {
  enum class Kind { read, write, health, poll };
  Kind kind;
  std::string_view method;
  std::string_view path;

  std::string name() const { return std::string(method) + " " + std::string(path); }
};

using Kind = Operation::Kind;

// "GET /path failed", with the cause attached or, for the poll, inside the message.
Error request_failed(const Operation& op, const Error& cause) {
  if (op.kind == Kind::poll) return Error(op.name() + " failed: " + escaped(cause).message());
  return Error(op.name() + " failed", escaped(cause));
}

// No answer came: the service is down, restarting or dropped the connection, which a caller
// that waits may ride out.
Error transport_failed(const Operation& op, const Error& cause) {
  return Error::unavailable(request_failed(op, cause));
}

Error decode_failed(const Operation& op, const Error& cause) {
  if (op.kind == Kind::poll)
    return Error("failed to parse progress response: " + escaped(cause).message());
  return Error("decode " + op.name(), escaped(cause));
}

Error unsuccessful(const Operation& op, HttpResponse response) {
  switch (op.kind) {
    case Kind::health: {
      std::string message = "healthz returned " + status_with_reason(response.status);
      if (is_5xx(response.status)) return Error::unavailable(Error(std::move(message)));
      return Error(std::move(message));
    }
    case Kind::poll: {
      // Cut first, then escape: the limit counts the service's characters.
      std::string message = "local-api returned " + status_with_reason(response.status) + ": " +
                            escape_for_terminal(first_chars(
                                trim_unicode(to_lossy_utf8(response.body)), kPollDetailChars));
      if (is_refusal(response.status)) return Error::unauthorized(Error(std::move(message)));
      if (is_5xx(response.status)) return Error::unavailable(Error(std::move(message)));
      return Error(std::move(message));
    }
    case Kind::read:
    case Kind::write:
      break;
  }
  return map_error(std::move(response)).error();
}

// The writes a plan names are spelt once, in the header.
constexpr std::string_view method_of(std::string_view request) {
  return request.substr(0, request.find(' '));
}
constexpr std::string_view path_of(std::string_view request) {
  return request.substr(request.find(' ') + 1);
}

constexpr Operation kHealth{Kind::health, "GET", "/healthz"};
constexpr Operation kStatus{Kind::read, "GET", "/api/v1/device/status"};
constexpr Operation kProgress{Kind::poll, "GET", "/api/v1/install/progress"};
constexpr Operation kCheckpoints{Kind::read, "GET", "/api/v1/install/checkpoints"};
constexpr Operation kGetDraft{Kind::read, "GET", "/api/v1/setup/draft"};
constexpr Operation kPutDraft{Kind::write, method_of(kPutDraftRequest), path_of(kPutDraftRequest)};
constexpr Operation kClearDraft{Kind::write, "POST", "/api/v1/recovery/clear-staged-config"};
constexpr Operation kStart{Kind::write, method_of(kStartRequest), path_of(kStartRequest)};
constexpr Operation kDiagnostics{Kind::read, "GET", "/api/v1/troubleshooting/diagnostics"};
constexpr Operation kGetCloud{Kind::read, "GET", "/api/v1/cloud/config"};
constexpr Operation kPutCloud{Kind::write, method_of(kPutCloudConfigRequest),
                              path_of(kPutCloudConfigRequest)};

// The one request path: one request and its answer, shaped and worded by the operation; the
// body of a 2xx answer.
Result<std::string> exchange(const LocalApiClient& client, const Operation& op,
                             const std::string* body) {
  HeaderList headers;
  if (op.kind == Kind::write) {
    ZEFRA_TRY_ASSIGN(headers, client.write_headers());
  } else if (op.kind == Kind::poll) {
    headers.emplace_back(kLocalWriteHeader, kLocalWriteValue);
    // The poll names the refusal inside its own message, without the cause.
    if (auto added = add_setup_token(headers, client.setup_token()); !added) {
      return request_failed(op, Error(added.error().message()));
    }
  }

  // A base URL that cannot take a path fails like a transport failure, before anything is sent.
  if (auto usable = check_base_url(client.base_url()); !usable) {
    return request_failed(op, usable.error());
  }
  trace_request(client.trace(), op.method, op.path, headers, body);
  const auto sent = std::chrono::steady_clock::now();
  auto response =
      http_request(std::string(op.method), client.base_url() + std::string(op.path), headers, body,
                   op.kind == Kind::poll ? kPollTimeout : client.timeout());
  trace_answer(client.trace(), response, std::chrono::steady_clock::now() - sent);
  if (!response) {
    // A refused host is no outage: nothing went out, and waiting would not change that.
    if (response.error().is_not_loopback()) {
      return Error::not_loopback(request_failed(op, response.error()));
    }
    return transport_failed(op, response.error());
  }
  if (!is_2xx(response->status)) return unsuccessful(op, std::move(response).value());
  if (op.kind == Kind::poll) return to_lossy_utf8(response->body);
  return std::move(response->body);
}

template <class T, class Decode>
Result<T> call(const LocalApiClient& client, const Operation& op, const std::string* body,
               Decode decode) {
  ZEFRA_TRY_ASSIGN(const std::string text, exchange(client, op, body));
  auto record = decode(text);
  if (!record) return decode_failed(op, std::move(record).error());
  return std::move(record).value();
}

}  // namespace

Result<void> LocalApiClient::health() const {
  const auto limit = saturated_seconds(service_timeout_seconds_);
  const auto start = clock_->now();
  for (;;) {
    auto probed = exchange(*this, kHealth, nullptr);
    if (probed) return {};
    const auto waited = clock_->now() - start;
    if (!probed.error().is_unavailable() || waited >= limit) return std::move(probed).error();
    clock_->sleep_for(std::min<std::chrono::milliseconds>(
        kServiceProbeInterval, std::chrono::ceil<std::chrono::milliseconds>(limit - waited)));
  }
}

Result<DeviceStatusResponse> LocalApiClient::status() const {
  return call<DeviceStatusResponse>(*this, kStatus, nullptr, decode_device_status_response);
}

Result<InstallProgress> LocalApiClient::progress() const {
  return call<InstallProgress>(*this, kProgress, nullptr, decode_install_progress);
}

Result<std::vector<InstallCheckpointView>> LocalApiClient::checkpoints() const {
  return call<std::vector<InstallCheckpointView>>(*this, kCheckpoints, nullptr, decode_checkpoints);
}

Result<std::optional<SetupDraftView>> LocalApiClient::get_draft() const {
  return call<std::optional<SetupDraftView>>(*this, kGetDraft, nullptr,
                                             decode_optional_setup_draft_view);
}

Result<SetupDraftView> LocalApiClient::put_draft(const SetupDraftRequest& draft) const {
  const std::string body = encode(draft);
  return call<SetupDraftView>(*this, kPutDraft, &body, decode_setup_draft_view);
}

Result<RecoveryActionResponse> LocalApiClient::clear_draft() const {
  const std::string body = "{}";
  return call<RecoveryActionResponse>(*this, kClearDraft, &body, decode_recovery_action_response);
}

Result<InstallStartResponse> LocalApiClient::start(const InstallStartRequest& request) const {
  const std::string body = encode(request);
  return call<InstallStartResponse>(*this, kStart, &body, decode_install_start_response);
}

Result<TroubleshootingDiagnosticsResponse> LocalApiClient::diagnostics() const {
  return call<TroubleshootingDiagnosticsResponse>(*this, kDiagnostics, nullptr, decode_diagnostics);
}

Result<CloudConfig> LocalApiClient::get_cloud_config() const {
  return call<CloudConfig>(*this, kGetCloud, nullptr, decode_cloud_config);
}

Result<CloudConfig> LocalApiClient::put_cloud_config(const CloudConfig& config) const {
  const std::string body = encode(config);
  return call<CloudConfig>(*this, kPutCloud, &body, decode_cloud_config);
}

}  // namespace zefra
