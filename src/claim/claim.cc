// Claim information from the cloud bridge's diagnostics: the code, a ready-made URL, and the
// text block that tells the user what to do with them.
#include "claim/claim.h"

#include <fmt/core.h>

#include <nlohmann/json.hpp>
#include <ostream>
#include <string_view>

#include "util/terminal_text.h"
#include "util/text.h"

namespace zefra {
namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Query values are percent-encoded so that spaces, '&' or '#' in a code or a device name
// cannot break the link.
std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_unreserved(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string_view strip_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

nlohmann::ordered_json optional_json(const std::optional<std::string>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::string claim_url_from_api_base(const std::string& api_base, const std::string& code,
                                    const std::optional<std::string>& name) {
  // The cloud's API usually lives under /api; the claim page is at the site root.
  std::string_view base = strip_trailing_slashes(trim_unicode(api_base));
  if (base.size() >= 4 && base.ends_with("/api")) {
    base.remove_suffix(4);
    base = strip_trailing_slashes(base);
  }
  std::string url = fmt::format("{}/claim?code={}", base, percent_encode(code));
  if (name) {
    const std::string_view trimmed = trim_unicode(*name);
    if (!trimmed.empty()) url += fmt::format("&name={}", percent_encode(trimmed));
  }
  return url;
}

ClaimHandoff format_claim_handoff(const TroubleshootingDiagnosticsResponse& diagnostics,
                                  const std::optional<std::string>& cloud_api_base_url,
                                  const std::optional<std::string>& device_label) {
  const TroubleshootingCloudBridge& bridge = diagnostics.cloud_bridge;
  ClaimHandoff claim;
  if (bridge.claim_code) {
    std::string code = trim_unicode_copy(*bridge.claim_code);
    if (!code.empty()) claim.claim_code = std::move(code);
  }
  if (claim.claim_code && cloud_api_base_url && !trim_unicode(*cloud_api_base_url).empty()) {
    claim.claim_url = claim_url_from_api_base(*cloud_api_base_url, *claim.claim_code, device_label);
  }
  claim.already_registered = bridge.already_registered;
  claim.claim_state = bridge.claim_state;
  claim.last_error = bridge.last_error;
  return claim;
}

void print_claim_human(std::ostream& out, const ClaimHandoff& claim) {
  // The code, the URL's base and the last error come from the service (or the cloud settings
  // stored there): shown escaped, so none of them can drive the terminal.
  std::string text;
  if (claim.already_registered) {
    text =
        "This device serial is already registered in zefra Cloud.\n"
        "Decommission or reset it from the dashboard, then re-run setup.\n";
  } else if (!claim.claim_code) {
    text =
        "No claim code is available yet.\n"
        "Check cloud registration with: zefra-setup status\n";
    if (claim.last_error) {
      text +=
          fmt::format("  cloud bridge last_error: {}\n", escape_for_terminal(*claim.last_error));
    }
  } else if (!claim.claim_url) {
    text = fmt::format(
        "Claim this agent in zefra Cloud:\n"
        "  Code: {}\n"
        "  Open the dashboard Claim flow and enter the code above.\n"
        "  (No cloud api base URL was configured to build a full claim URL.)\n",
        escape_for_terminal(*claim.claim_code));
  } else {
    // The browser UI address is fixed: it is where the device serves it, whatever API base
    // this run talked to.
    text = fmt::format(
        "Claim this agent in zefra Cloud:\n"
        "  Code: {}\n"
        "  URL:  {}\n"
        "\n"
        "Or open the local browser UI if you prefer:\n"
        "  http://127.0.0.1:8081/\n",
        escape_for_terminal(*claim.claim_code), escape_for_terminal(*claim.claim_url));
  }
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

nlohmann::ordered_json to_json(const ClaimHandoff& claim) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["claim_code"] = optional_json(claim.claim_code);
  o["claim_url"] = optional_json(claim.claim_url);
  o["already_registered"] = claim.already_registered;
  o["claim_state"] = optional_json(claim.claim_state);
  o["last_error"] = optional_json(claim.last_error);
  return o;
}

}  // namespace zefra
