// The wizard's suggested answers when no saved draft supplies them, read from the system
// through the DefaultSources seam.
#pragma once

#include <optional>
#include <string>

#include "model/records.h"
#include "util/system_sources.h"

namespace zefra {

// The saved draft's name (even empty), else /etc/hostname trimmed, else "my-zefra".
std::string default_device_name(const SetupDraftView* prefill, const DefaultSources& sources);

// The saved draft's zone, else TZ, else /etc/timezone, else the time-zone command, else "UTC".
std::string default_timezone(const SetupDraftView* prefill, const DefaultSources& sources);

// The stored base URL when not empty, else ZEFRA_CLOUD_API_BASE_URL, else the built-in one.
std::string default_cloud_api_base(const std::optional<CloudConfig>& stored,
                                   const DefaultSources& sources);

}  // namespace zefra
