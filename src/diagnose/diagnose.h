// diagnose: the facts a helper needs about this device and its setup service, and what they
// mean. Collecting reads only; judging is a plain function of the facts.
#pragma once

#include <iosfwd>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/api_base.h"
#include "client/local_api_client.h"
#include "model/records.h"
#include "util/result.h"
#include "util/system_sources.h"

namespace zefra {

// One read of the service: absent when it was not tried (the service was not reachable).
template <class T>
using Reading = std::optional<Result<T>>;

struct DiagnoseFacts {
  std::string version;
  std::optional<std::string> os_name;         // PRETTY_NAME of /etc/os-release
  std::optional<std::string> kernel_release;  // as uname -r gives it
  std::string base_url;
  ApiBaseSource base_url_source = ApiBaseSource::built_in;
  std::string token_source;                // empty: no setup token
  std::optional<bool> clock_synchronized;  // absent: timedatectl could not tell

  Result<void> health = Result<void>();
  long long health_ms = 0;
  Reading<DeviceStatusResponse> status;
  Reading<InstallProgress> progress;  // the one read that carries the setup token
  Reading<std::vector<InstallCheckpointView>> checkpoints;
  Reading<TroubleshootingDiagnosticsResponse> diagnostics;
  Reading<CloudConfig> cloud;
  Reading<std::optional<SetupDraftView>> draft;
};

struct Finding {
  std::string severity;  // "error" or "warning"
  std::string message;   // one line, escaped for the terminal
  std::string hint;      // the next step
};

// The facts outside the service: the OS, the kernel and the clock, through `system`.
void collect_system_facts(DiagnoseFacts& facts, const DefaultSources& system);

// Health first; the other reads only when the service answered it.
void collect_service_facts(DiagnoseFacts& facts, const LocalApiClient& client);

// What the facts mean, in the order a helper should act on them.
std::vector<Finding> findings_of(const DiagnoseFacts& facts);

// "VALUE" from a line PRETTY_NAME=VALUE of os-release text (quotes removed).
std::optional<std::string> os_release_pretty_name(const std::string& text);

// "option", "environment" or "built-in".
std::string_view source_name(ApiBaseSource source);

// The report: the facts, findings last, for people; or the one composed document (--json),
// keys sorted.
void print_report(std::ostream& out, const DiagnoseFacts& facts,
                  const std::vector<Finding>& findings);
nlohmann::ordered_json report_document(const DiagnoseFacts& facts,
                                       const std::vector<Finding>& findings);

}  // namespace zefra
