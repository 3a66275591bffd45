// What a setup holds where nobody says otherwise; the wizard offers these and a starting setup
// file writes them.
#pragma once

namespace zefra {

inline constexpr const char* kFallbackDeviceName = "my-zefra";
inline constexpr const char* kFallbackTimezone = "UTC";
// Where a device registers with zefra Cloud unless the device or the environment says otherwise.
inline constexpr const char* kDefaultCloudApiBase = "https://api.zefra.cloud";

}  // namespace zefra
