// Claim information: the code and URL a user needs to attach the device to a cloud account.
#pragma once

#include <iosfwd>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "model/records.h"

namespace zefra {

struct ClaimHandoff {
  std::optional<std::string> claim_code;
  std::optional<std::string> claim_url;
  bool already_registered = false;
  std::optional<std::string> claim_state;
  std::optional<std::string> last_error;
};

ClaimHandoff format_claim_handoff(const TroubleshootingDiagnosticsResponse& diagnostics,
                                  const std::optional<std::string>& cloud_api_base_url,
                                  const std::optional<std::string>& device_label);

// "{base}/claim?code={code}[&name={name}]" with code and name percent-encoded (RFC 3986
// unreserved characters stay).
std::string claim_url_from_api_base(const std::string& api_base, const std::string& code,
                                    const std::optional<std::string>& name);

// One of the four claim blocks; the service's texts in it are escaped for the terminal.
void print_claim_human(std::ostream& out, const ClaimHandoff& claim);

// Record key order: claim_code, claim_url, already_registered, claim_state, last_error.
nlohmann::ordered_json to_json(const ClaimHandoff& claim);

}  // namespace zefra
