// The service's own request headers, named once: what the client sends and what the request
// trace hides. The simulator spells them itself, on purpose, so that the end-to-end tests show
// the two agree.
#pragma once

#include <string_view>

namespace zefra {

// Carries the setup token, a secret: the trace never shows its value.
inline constexpr std::string_view kSetupTokenHeader = "x-zefra-setup-token";
// Marks a request that changes what the device holds as this program's.
inline constexpr std::string_view kLocalWriteHeader = "x-zefra-local-write";
inline constexpr std::string_view kLocalWriteValue = "setup-cli";

}  // namespace zefra
