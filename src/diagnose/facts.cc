// What diagnose finds out: the system's facts through the default sources, the service's
// through read requests only.
#include <chrono>
#include <string>
#include <utility>

#include "diagnose/diagnose.h"
#include "util/text.h"
#include "version.h"

namespace zefra {
namespace {

constexpr const char* kOsReleaseFile = "/etc/os-release";
// What uname -r prints, without running it.
constexpr const char* kKernelReleaseFile = "/proc/sys/kernel/osrelease";

std::optional<std::string> trimmed_text(const std::optional<std::string>& bytes) {
  if (!bytes) return std::nullopt;
  std::string text = trim_unicode_copy(to_lossy_utf8(*bytes));
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

std::optional<std::string> os_release_pretty_name(const std::string& text) {
  static constexpr std::string_view kKey = "PRETTY_NAME=";
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t end = std::min(text.find('\n', begin), text.size());
    std::string_view line(text.data() + begin, end - begin);
    begin = end + 1;
    if (!line.starts_with(kKey)) continue;
    line.remove_prefix(kKey.size());
    line = trim_unicode(line);
    // Shell-style quoting: the value is in double or single quotes, or bare.
    if (line.size() >= 2 && (line.front() == '"' || line.front() == '\'') &&
        line.back() == line.front()) {
      line = line.substr(1, line.size() - 2);
    }
    std::string value;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) ++i;
      value += line[i];
    }
    if (value.empty()) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

void collect_system_facts(DiagnoseFacts& facts, const DefaultSources& system) {
  facts.version = kVersion;
  if (auto text = system.read_file(kOsReleaseFile)) {
    facts.os_name = os_release_pretty_name(to_lossy_utf8(*text));
  }
  facts.kernel_release = trimmed_text(system.read_file(kKernelReleaseFile));
  // No timedatectl (no systemd), or an answer it cannot give: the clock is unknown.
  const auto synced =
      trimmed_text(system.run_command({"timedatectl", "show", "-p", "NTPSynchronized", "--value"}));
  if (synced == std::optional<std::string>("yes")) facts.clock_synchronized = true;
  if (synced == std::optional<std::string>("no")) facts.clock_synchronized = false;
}

void collect_service_facts(DiagnoseFacts& facts, const LocalApiClient& client) {
  facts.base_url = client.base_url();
  const auto started = std::chrono::steady_clock::now();
  facts.health = client.health();
  facts.health_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - started)
                        .count();
  // A service that does not answer its health check would only make every read wait for
  // its time limit.
  if (!facts.health) return;
  facts.status = client.status();
  facts.progress = client.progress();
  facts.checkpoints = client.checkpoints();
  facts.diagnostics = client.diagnostics();
  facts.cloud = client.get_cloud_config();
  facts.draft = client.get_draft();
}

std::string_view source_name(ApiBaseSource source) {
  switch (source) {
    case ApiBaseSource::option:
      return "option";
    case ApiBaseSource::environment:
      return "environment";
    case ApiBaseSource::built_in:
      break;
  }
  return "built-in";
}

}  // namespace zefra
