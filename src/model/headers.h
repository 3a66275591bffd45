// The service's own request headers, named once: what the client sends, what the request trace
// hides, and what a stand-in for the service checks.
#pragma once

#include <string_view>

namespace zefra {

// Carries the setup token, a secret: the trace never shows its value.
inline constexpr std::string_view kSetupTokenHeader = "x-zefra-setup-token";
// Marks a request that changes what the device holds as this program's.
inline constexpr std::string_view kLocalWriteHeader = "x-zefra-local-write";
inline constexpr std::string_view kLocalWriteValue = "setup-cli";

}  // namespace zefra
