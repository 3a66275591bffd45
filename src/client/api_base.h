// Where the local setup service is found: the built-in base URL, the variable that overrides
// it, and which of the two (or --api-base) a run used.
#pragma once

namespace zefra {

inline constexpr const char* kDefaultApiBase = "http://127.0.0.1:8081";
// Gives the base URL when --api-base does not.
inline constexpr const char* kApiBaseVariable = "ZEFRA_SETUP_API_BASE";

enum class ApiBaseSource { option, environment, built_in };

}  // namespace zefra
