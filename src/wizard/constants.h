// Fixed values of the interactive setup, kept in one place.
#pragma once

#include "config/flags.h"

namespace zefra {

// Ollama's hosted service; its OpenAI-style API lives under /v1.
inline constexpr const char* kHostedOllamaEndpoint = "https://ollama.com/v1";
// Where a device registers with zefra Cloud unless the device or the environment says otherwise.
inline constexpr const char* kDefaultCloudApiBase = "https://api.zefra.cloud";

// The local server's address and model come from config/flags.h (kLocalOllamaV1Url,
// kLocalOllamaDefaultModel), shared with flag-based apply.
inline constexpr const char* kHostedDefaultModel = "kimi-k2.6";
inline constexpr const char* kHostedProvider = "ollama-cloud";
inline constexpr const char* kLocalProvider = "ollama";

inline constexpr const char* kFallbackDeviceName = "my-zefra";
inline constexpr const char* kFallbackTimezone = "UTC";
inline constexpr const char* kHostnameFile = "/etc/hostname";
inline constexpr const char* kTimezoneFile = "/etc/timezone";
inline constexpr const char* kCloudApiBaseVar = "ZEFRA_CLOUD_API_BASE_URL";

}  // namespace zefra
