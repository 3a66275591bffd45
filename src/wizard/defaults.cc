/*
 * Finds one suggested answer per question by trying sources in a fixed order and returning the
 * first usable one. Each chain ends in a built-in constant, so a failed source is passed over and
 * never reported as an error.
 */
#include "wizard/defaults.h"

#include "util/text.h"
#include "wizard/constants.h"

namespace zefra {
namespace {

// A file's text when it is readable, valid UTF-8 and not blank; trimmed.
std::optional<std::string> trimmed_file_text(const DefaultSources& sources,
                                             const std::string& path) {
  const auto bytes = sources.read_file(path);
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  std::string text = trim_unicode_copy(*bytes);
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

std::string default_device_name(const SetupDraftView* prefill, const DefaultSources& sources) {
  // A saved empty name is returned too; the question then shows no suggestion and insists on an
  // answer.
  if (prefill != nullptr && prefill->device_name) return *prefill->device_name;
  if (auto name = trimmed_file_text(sources, kHostnameFile)) return *name;
  return kFallbackDeviceName;
}

std::string default_timezone(const SetupDraftView* prefill, const DefaultSources& sources) {
  if (prefill != nullptr && prefill->timezone) return *prefill->timezone;
  if (auto tz = non_empty_utf8_var(sources.env(), "TZ")) return *tz;
  if (auto zone = trimmed_file_text(sources, kTimezoneFile)) return *zone;
  if (auto output = sources.run_command({"timedatectl", "show", "-p", "Timezone", "--value"})) {
    // Unlike file contents, invalid UTF-8 in the command's output is converted and does not rule
    // the source out.
    std::string zone = trim_unicode_copy(to_lossy_utf8(*output));
    if (!zone.empty()) return zone;
  }
  return kFallbackTimezone;
}

std::string default_cloud_api_base(const std::optional<CloudConfig>& stored,
                                   const DefaultSources& sources) {
  // An empty stored address counts as absent, unlike a saved empty device name.
  if (stored && stored->api_base_url && !stored->api_base_url->empty()) {
    return *stored->api_base_url;
  }
  if (auto base = non_empty_utf8_var(sources.env(), kCloudApiBaseVar)) return *base;
  return kDefaultCloudApiBase;
}

}  // namespace zefra
