// Strict decoding of response bodies, compact encoding of request bodies, and the
// echoed form of records for --json output.
//
// Decoding rules: exactly one JSON value; unknown keys skipped; a defined key twice is
// "duplicate field `x`"; a missing required key is "missing field `x`"; unsigned integers
// fit their width and have no fraction or exponent; enums match their exact spelling;
// nothing is half-filled on failure.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/records.h"
#include "util/result.h"

namespace zefra {

// ---- decoding (body bytes -> record); the Error carries the decode message, no cause ----
Result<SetupDraftView> decode_setup_draft_view(std::string_view body);
Result<std::optional<SetupDraftView>> decode_optional_setup_draft_view(std::string_view body);
Result<CloudConfig> decode_cloud_config(std::string_view body);
Result<InstallProgress> decode_install_progress(std::string_view body);
Result<InstallStartResponse> decode_install_start_response(std::string_view body);
Result<DeviceStatusResponse> decode_device_status_response(std::string_view body);
Result<std::vector<InstallCheckpointView>> decode_checkpoints(std::string_view body);
Result<RecoveryActionResponse> decode_recovery_action_response(std::string_view body);
Result<ErrorResponse> decode_error_response(std::string_view body);
Result<TroubleshootingDiagnosticsResponse> decode_diagnostics(std::string_view body);

// ---- encoding request bodies (compact, table key order) ----
std::string encode(const SetupDraftRequest& record);
std::string encode(const CloudConfig& record);
std::string encode(const InstallStartRequest& record);

// ---- echoed records for --json output: every key present, absent values as null ----
nlohmann::ordered_json to_json(const InstallProgress& record);
nlohmann::ordered_json to_json(const InstallStartResponse& record);
nlohmann::ordered_json to_json(const DeviceStatusResponse& record);
nlohmann::ordered_json to_json(const InstallCheckpointView& record);
nlohmann::ordered_json to_json(const std::vector<InstallCheckpointView>& records);
nlohmann::ordered_json to_json(const RecoveryActionResponse& record);

}  // namespace zefra
