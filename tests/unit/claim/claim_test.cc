#include "claim/claim.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

namespace zefra {
namespace {

TEST(ClaimUrl, BaseIsNormalisedAndQueryValuesPercentEncoded) {
  struct Case {
    std::string base;
    std::string code;
    std::optional<std::string> name;
    std::string url;
  };
  const std::string same = "https://cloud.example/claim?code=AB12";
  const Case cases[] = {
      // Spaces, trailing slashes and a trailing /api part make no difference.
      {"https://cloud.example", "AB12", std::nullopt, same},
      {"  https://cloud.example/// \n", "AB12", std::nullopt, same},
      {"https://cloud.example/api", "AB12", std::nullopt, same},
      {"https://cloud.example/api/", "AB12", std::nullopt, same},
      {"https://cloud.example//api//", "AB12", std::nullopt, same},
      {"\xC2\xA0https://cloud.example/api\xE3\x80\x80", "AB12", std::nullopt, same},
      // Only one exact, lower-case /api is removed.
      {"https://cloud.example/API", "AB12", std::nullopt,
       "https://cloud.example/API/claim?code=AB12"},
      {"https://cloud.example/api/api", "AB12", std::nullopt,
       "https://cloud.example/api/claim?code=AB12"},
      {"https://cloud.example/myapi", "AB12", std::nullopt,
       "https://cloud.example/myapi/claim?code=AB12"},
      {"https://cloud.example/v1/api", "AB12", std::nullopt,
       "https://cloud.example/v1/claim?code=AB12"},
      {"/api", "AB12", std::nullopt, "/claim?code=AB12"},
      {"api", "AB12", std::nullopt, "api/claim?code=AB12"},
      // The name: trimmed, left out when blank, percent-encoded byte by byte.
      {"https://c", "AB12", std::string("kitchen"), "https://c/claim?code=AB12&name=kitchen"},
      {"https://c", "AB12", std::string("   "), "https://c/claim?code=AB12"},
      {"https://c", "AB12", std::string(""), "https://c/claim?code=AB12"},
      {"https://c", "AB12", std::string("  living room  "),
       "https://c/claim?code=AB12&name=living%20room"},
      {"https://c", "AB12", std::string("a&b#c=d/e?f+g%"),
       "https://c/claim?code=AB12&name=a%26b%23c%3Dd%2Fe%3Ff%2Bg%25"},
      {"https://c", "AB12", std::string("Z\xC3\xBCri-1_2.3~"),
       "https://c/claim?code=AB12&name=Z%C3%BCri-1_2.3~"},
      {"https://c", "A B&C", std::nullopt, "https://c/claim?code=A%20B%26C"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(claim_url_from_api_base(c.base, c.code, c.name), c.url)
        << "base '" << c.base << "' name '" << c.name.value_or("<none>") << "'";
  }
}

TroubleshootingDiagnosticsResponse bridge(std::optional<std::string> code, bool registered = false,
                                          std::optional<std::string> last_error = std::nullopt) {
  TroubleshootingDiagnosticsResponse d;
  d.cloud_bridge.claim_code = std::move(code);
  d.cloud_bridge.already_registered = registered;
  d.cloud_bridge.claim_state = "pending";
  d.cloud_bridge.last_error = std::move(last_error);
  d.cloud_bridge.device_id = "dev-1";
  d.cloud_bridge.device_name = "ignored";
  return d;
}

TEST(FormatClaimHandoff, TrimsTheCodeAndBuildsAUrlOnlyWithABase) {
  struct Case {
    const char* what;
    TroubleshootingDiagnosticsResponse diagnostics;
    std::optional<std::string> base;
    std::optional<std::string> label;
    std::string json;  // compact, record order
  };
  const Case cases[] = {
      {"code and base", bridge(" AB12\n"), std::string("https://c/api"), std::string("pi"),
       R"({"claim_code":"AB12","claim_url":"https://c/claim?code=AB12&name=pi",)"
       R"("already_registered":false,"claim_state":"pending","last_error":null})"},
      {"blank code", bridge("   "), std::string("https://c"), std::nullopt,
       R"({"claim_code":null,"claim_url":null,"already_registered":false,)"
       R"("claim_state":"pending","last_error":null})"},
      {"no code", bridge(std::nullopt, false, std::string("dns")), std::string("https://c"),
       std::nullopt,
       R"({"claim_code":null,"claim_url":null,"already_registered":false,)"
       R"("claim_state":"pending","last_error":"dns"})"},
      {"blank base", bridge("AB12"), std::string(" \t "), std::nullopt,
       R"({"claim_code":"AB12","claim_url":null,"already_registered":false,)"
       R"("claim_state":"pending","last_error":null})"},
      {"no base", bridge("AB12"), std::nullopt, std::string("pi"),
       R"({"claim_code":"AB12","claim_url":null,"already_registered":false,)"
       R"("claim_state":"pending","last_error":null})"},
      {"registered keeps code and url", bridge("AB12", true), std::string("https://c"),
       std::nullopt,
       R"({"claim_code":"AB12","claim_url":"https://c/claim?code=AB12",)"
       R"("already_registered":true,"claim_state":"pending","last_error":null})"},
  };
  for (const auto& c : cases) {
    const ClaimHandoff claim = format_claim_handoff(c.diagnostics, c.base, c.label);
    EXPECT_EQ(to_json(claim).dump(), c.json) << c.what;
  }
}

TEST(PrintClaimHuman, WritesTheFirstMatchingBlock) {
  struct Case {
    const char* what;
    ClaimHandoff claim;
    std::string text;
  };
  const Case cases[] = {
      {"registered wins over everything",
       {std::string("AB12"), std::string("https://c/claim?code=AB12"), true, std::nullopt,
        std::string("boom")},
       "This device serial is already registered in zefra Cloud.\n"
       "Decommission or reset it from the dashboard, then re-run setup.\n"},
      {"no code",
       {std::nullopt, std::nullopt, false, std::string("pending"), std::nullopt},
       "No claim code is available yet.\n"
       "Check cloud registration with: zefra-setup status\n"},
      {"no code with last error",
       {std::nullopt, std::nullopt, false, std::nullopt, std::string("bridge offline")},
       "No claim code is available yet.\n"
       "Check cloud registration with: zefra-setup status\n"
       "  cloud bridge last_error: bridge offline\n"},
      {"code without url",
       {std::string("AB12"), std::nullopt, false, std::nullopt, std::nullopt},
       "Claim this agent in zefra Cloud:\n"
       "  Code: AB12\n"
       "  Open the dashboard Claim flow and enter the code above.\n"
       "  (No cloud api base URL was configured to build a full claim URL.)\n"},
      {"code and url",
       {std::string("AB12"), std::string("https://c/claim?code=AB12"), false,
        std::string("pending"), std::string("ignored here")},
       "Claim this agent in zefra Cloud:\n"
       "  Code: AB12\n"
       "  URL:  https://c/claim?code=AB12\n"
       "\n"
       "Or open the local browser UI if you prefer:\n"
       "  http://127.0.0.1:8081/\n"},
      // The service's texts are shown escaped; each stays on its line.
      {"code with control characters",
       {std::string("AB\x1b]0;x\x07"
                    "12\r"),
        std::nullopt, false, std::nullopt, std::nullopt},
       "Claim this agent in zefra Cloud:\n"
       "  Code: AB\\x1b]0;x\\x0712\\r\n"
       "  Open the dashboard Claim flow and enter the code above.\n"
       "  (No cloud api base URL was configured to build a full claim URL.)\n"},
      {"url with control characters",
       {std::string("AB12"), std::string("https://c\n/claim?code=AB12"), false, std::nullopt,
        std::nullopt},
       "Claim this agent in zefra Cloud:\n"
       "  Code: AB12\n"
       "  URL:  https://c\\n/claim?code=AB12\n"
       "\n"
       "Or open the local browser UI if you prefer:\n"
       "  http://127.0.0.1:8081/\n"},
      {"last error with a line break",
       {std::nullopt, std::nullopt, false, std::nullopt, std::string("dns\nfake line\x1b[2J")},
       "No claim code is available yet.\n"
       "Check cloud registration with: zefra-setup status\n"
       "  cloud bridge last_error: dns\\nfake line\\x1b[2J\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    print_claim_human(out, c.claim);
    EXPECT_EQ(out.str(), c.text) << c.what;
  }
}

}  // namespace
}  // namespace zefra
