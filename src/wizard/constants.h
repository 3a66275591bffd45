// Fixed values of the interactive setup, kept in one place.
#pragma once

#include "config/flags.h"
#include "config/setup_defaults.h"

namespace zefra {

// Ollama's hosted service; its OpenAI-style API lives under /v1.
inline constexpr const char* kHostedOllamaEndpoint = "https://ollama.com/v1";

// The local server's address and model come from model/kinds.h (kLocalOllamaV1Url,
// kLocalOllamaDefaultModel), shared with flag-based apply.
inline constexpr const char* kHostedDefaultModel = "kimi-k2.6";
inline constexpr const char* kHostedProvider = "ollama-cloud";
inline constexpr const char* kLocalProvider = "ollama";

// The fallback device name, time zone and cloud API come from config/setup_defaults.h, shared
// with the starting setup files.
inline constexpr const char* kHostnameFile = "/etc/hostname";
inline constexpr const char* kTimezoneFile = "/etc/timezone";
inline constexpr const char* kCloudApiBaseVar = "ZEFRA_CLOUD_API_BASE_URL";

}  // namespace zefra
