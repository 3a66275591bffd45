// The JSON records exchanged with the local setup service, as plain data.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/kinds.h"
#include "util/result.h"

namespace zefra {

// Settings and secrets: held sorted by key in ascending byte order.
using StringMap = std::map<std::string, std::string>;

enum class InstallState { idle, queued, running, blocked, completed, failed };

// Wire spelling, which is also the display text (the kinds' are in model/kinds.h).
std::string_view to_string(InstallState state);
// Exact (case-sensitive) wire spelling; nothing for anything else.
std::optional<InstallState> install_state_from_wire(std::string_view text);
// Every wire spelling, in declaration order.
std::vector<std::string_view> install_state_names();

bool is_terminal(InstallState state);

// ---- Draft and cloud-configuration family ----

struct GatewayDraftRequest {
  std::string id;
  GatewayKind kind = GatewayKind::telegram;
  bool enabled = true;
  StringMap settings;
  StringMap secrets;
};

struct LlmProviderDraftRequest {
  LlmProviderKind kind = LlmProviderKind::ollama;
  StringMap settings;
  StringMap secrets;
};

struct SetupDraftRequest {
  std::optional<std::string> device_name;
  std::optional<std::string> timezone;
  std::vector<GatewayDraftRequest> gateways;
  std::optional<LlmProviderDraftRequest> llm_provider;
};

struct GatewayDraftView {
  std::string id;
  GatewayKind kind = GatewayKind::telegram;
  bool enabled = false;
  StringMap settings;
  std::vector<std::string> secret_fields;
};

struct LlmProviderDraftView {
  LlmProviderKind kind = LlmProviderKind::ollama;
  StringMap settings;
  std::vector<std::string> secret_fields;
};

struct SetupDraftView {
  std::uint16_t version = 0;
  std::uint64_t updated_at_unix = 0;
  std::optional<std::string> device_name;
  std::optional<std::string> timezone;
  std::vector<GatewayDraftView> gateways;
  std::optional<LlmProviderDraftView> llm_provider;
};

// Camel-case keys on the wire: apiBaseUrl, accessKey.
struct CloudConfig {
  std::optional<std::string> api_base_url;
  std::optional<std::string> access_key;  // secret
};

// ---- Install and status family ----

struct InstallStartRequest {
  std::optional<std::string> retry_from_step;
};

struct InstallProgress {
  InstallState state = InstallState::idle;
  std::string step;
  std::string detail;
  std::uint64_t updated_at_unix = 0;
};

struct InstallStartResponse {
  bool accepted = false;
  InstallProgress progress;
  std::string message;
};

struct DeviceStatusResponse {
  bool staged_draft_present = false;
  InstallProgress install_progress;
  bool setup_token_required = false;
  std::optional<std::string> local_hostname;
};

struct InstallCheckpointView {
  std::string name;
  std::string label;
  bool completed = false;
  std::optional<std::uint64_t> completed_at_unix;
};

struct RecoveryActionResponse {
  bool accepted = false;
  std::string message;
};

struct ErrorResponse {
  std::string error;
};

struct TroubleshootingCloudBridge {
  std::optional<std::string> claim_code;
  std::optional<std::string> claim_state;
  bool already_registered = false;
  std::optional<std::string> last_error;
  std::optional<std::string> device_id;
  std::optional<std::string> device_name;
};

struct TroubleshootingDiagnosticsResponse {
  TroubleshootingCloudBridge cloud_bridge;
};

}  // namespace zefra
