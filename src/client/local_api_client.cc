#include "client/local_api_client.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "model/codec.h"
#include "util/text.h"

namespace zefra {
namespace {

constexpr const char* kProgressPath = "/api/v1/install/progress";
constexpr std::chrono::seconds kProgressTimeout{300};
constexpr std::chrono::seconds kDefaultTimeout{30};
constexpr const char* kTokenHint =
    "\nIf status reports setup_token_required, pass --setup-token / --setup-token-file or set "
    "ZEFRA_FERROX_SETUP_TOKEN.";

bool is_2xx(int status) { return status >= 200 && status <= 299; }

// Control characters other than tab would split or forge a header line.
bool is_header_safe(std::string_view value) {
  for (char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if ((b <= 8) || (b >= 10 && b <= 31) || b == 127) return false;
  }
  return true;
}

Error invalid_token_error() {
  return Error("invalid setup token header value",
               Error("header value contains a control character"));
}

std::string os_error_text(int err) { return std::generic_category().message(err); }

// The whole file as bytes; the error is the operating system's own wording.
Result<std::string> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error(os_error_text(errno));
  std::string data;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return Error(os_error_text(err));
    }
    data.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

template <class T, class Decode>
Result<T> decode_or_wrap(const std::string& what, const std::string& body, Decode decode) {
  auto record = decode(body);
  if (!record) return Error(what, std::move(record).error());
  return std::move(record).value();
}

}  // namespace

Result<std::optional<std::string>> resolve_setup_token(
    const std::optional<std::string>& explicit_token,
    const std::optional<std::filesystem::path>& token_file, const Env& env) {
  if (explicit_token && !explicit_token->empty()) return explicit_token;

  if (token_file) {
    const std::string failure = "failed to read setup token file " + token_file->string();
    auto data = read_whole_file(*token_file);
    if (!data) return Error(failure, std::move(data).error());
    if (!is_valid_utf8(*data)) return Error(failure, Error("stream did not contain valid UTF-8"));
    std::string token = trim_unicode_copy(*data);
    if (!token.empty()) return std::optional<std::string>(std::move(token));
  }

  for (const char* name : {"ZEFRA_FERROX_SETUP_TOKEN", "ZEFRA_SETUP_TOKEN"}) {
    if (auto value = non_empty_utf8_var(env, name)) return value;
  }
  return std::optional<std::string>();
}

Result<HttpResponse> map_error(HttpResponse response) {
  if (is_2xx(response.status)) return response;
  const std::string text = to_lossy_utf8(response.body);
  auto decoded = decode_error_response(text);
  const std::string& detail = decoded ? decoded->error : text;
  std::string message = "local-api returned " + status_with_reason(response.status) + ": " + detail;
  if (response.status == 401 || response.status == 403) message += kTokenHint;
  return Error(std::move(message));
}

Result<LocalApiClient> LocalApiClient::create(LocalApiClientConfig config) {
  std::string base = std::move(config.base_url);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return LocalApiClient(std::move(base), std::move(config.setup_token), config.timeout);
}

Result<LocalApiClient> LocalApiClient::with_setup_token(std::optional<std::string> token) const {
  return create(LocalApiClientConfig{base_url_, std::move(token), kDefaultTimeout});
}

Result<HeaderList> LocalApiClient::write_headers() const {
  HeaderList headers{{"x-zefra-local-write", "setup-cli"}, {"content-type", "application/json"}};
  if (setup_token_) {
    if (!is_header_safe(*setup_token_)) return invalid_token_error();
    headers.emplace_back("x-zefra-setup-token", *setup_token_);
  }
  return headers;
}

namespace {

// GET with no extra headers: transport error, then status, then decoding, each named by path.
template <class T, class Decode>
Result<T> read_op(const std::string& base, const std::string& path,
                  std::chrono::milliseconds timeout, Decode decode) {
  auto response = http_request("GET", base + path, {}, nullptr, timeout);
  if (!response) return Error("GET " + path + " failed", std::move(response).error());
  auto mapped = map_error(std::move(response).value());
  if (!mapped) return std::move(mapped).error();
  return decode_or_wrap<T>("decode GET " + path, mapped->body, decode);
}

template <class T, class Decode>
Result<T> write_op(const LocalApiClient& client, const std::string& method, const std::string& path,
                   const std::string& body, std::chrono::milliseconds timeout, Decode decode) {
  auto headers = client.write_headers();
  if (!headers) return std::move(headers).error();
  auto response = http_request(method, client.base_url() + path, *headers, &body, timeout);
  if (!response) return Error(method + " " + path + " failed", std::move(response).error());
  auto mapped = map_error(std::move(response).value());
  if (!mapped) return std::move(mapped).error();
  return decode_or_wrap<T>("decode " + method + " " + path, mapped->body, decode);
}

}  // namespace

Result<void> LocalApiClient::health() const {
  auto response = http_request("GET", base_url_ + "/healthz", {}, nullptr, timeout_);
  if (!response) return Error("GET /healthz failed", std::move(response).error());
  if (!is_2xx(response->status)) {
    return Error("healthz returned " + status_with_reason(response->status));
  }
  return {};
}

Result<DeviceStatusResponse> LocalApiClient::status() const {
  return read_op<DeviceStatusResponse>(base_url_, "/api/v1/device/status", timeout_,
                                       decode_device_status_response);
}

// Progress is polled while an install runs, so it gets a longer limit of its own and
// words its errors with the cause inside the message.
Result<InstallProgress> LocalApiClient::progress() const {
  const std::string failed = std::string("GET ") + kProgressPath + " failed: ";
  HeaderList headers{{"x-zefra-local-write", "setup-cli"}};
  if (setup_token_) {
    if (!is_header_safe(*setup_token_)) return Error(failed + "invalid setup token header value");
    headers.emplace_back("x-zefra-setup-token", *setup_token_);
  }
  auto response =
      http_request("GET", base_url_ + kProgressPath, headers, nullptr,
                   std::chrono::duration_cast<std::chrono::milliseconds>(kProgressTimeout));
  if (!response) return Error(failed + response.error().full_text());
  const std::string text = to_lossy_utf8(response->body);
  if (!is_2xx(response->status)) {
    return Error("local-api returned " + status_with_reason(response->status) + ": " +
                 std::string(first_chars(trim_unicode(text), 500)));
  }
  auto decoded = decode_install_progress(text);
  if (!decoded) return Error("failed to parse progress response: " + decoded.error().full_text());
  return std::move(decoded).value();
}

Result<std::vector<InstallCheckpointView>> LocalApiClient::checkpoints() const {
  return read_op<std::vector<InstallCheckpointView>>(base_url_, "/api/v1/install/checkpoints",
                                                     timeout_, decode_checkpoints);
}

Result<std::optional<SetupDraftView>> LocalApiClient::get_draft() const {
  return read_op<std::optional<SetupDraftView>>(base_url_, "/api/v1/setup/draft", timeout_,
                                                decode_optional_setup_draft_view);
}

Result<SetupDraftView> LocalApiClient::put_draft(const SetupDraftRequest& draft) const {
  return write_op<SetupDraftView>(*this, "PUT", "/api/v1/setup/draft", encode(draft), timeout_,
                                  decode_setup_draft_view);
}

Result<RecoveryActionResponse> LocalApiClient::clear_draft() const {
  return write_op<RecoveryActionResponse>(*this, "POST", "/api/v1/recovery/clear-staged-config",
                                          "{}", timeout_, decode_recovery_action_response);
}

Result<InstallStartResponse> LocalApiClient::start(const InstallStartRequest& request) const {
  return write_op<InstallStartResponse>(*this, "POST", "/api/v1/install/start", encode(request),
                                        timeout_, decode_install_start_response);
}

Result<TroubleshootingDiagnosticsResponse> LocalApiClient::diagnostics() const {
  return read_op<TroubleshootingDiagnosticsResponse>(
      base_url_, "/api/v1/troubleshooting/diagnostics", timeout_, decode_diagnostics);
}

Result<CloudConfig> LocalApiClient::get_cloud_config() const {
  return read_op<CloudConfig>(base_url_, "/api/v1/cloud/config", timeout_, decode_cloud_config);
}

Result<CloudConfig> LocalApiClient::put_cloud_config(const CloudConfig& config) const {
  return write_op<CloudConfig>(*this, "PUT", "/api/v1/cloud/config", encode(config), timeout_,
                               decode_cloud_config);
}

}  // namespace zefra
