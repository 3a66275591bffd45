// diagnose's report: the facts, findings last, for people; or one composed JSON document.
#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "diagnose/diagnose.h"
#include "install/outcome.h"
#include "model/codec.h"
#include "output/live_progress.h"
#include "output/output.h"
#include "util/terminal_text.h"
#include "util/text.h"

namespace zefra {
namespace {

using nlohmann::ordered_json;

// Renders the same facts and findings in two forms: print_report writes lines for people,
// report_document builds one JSON value. Printed text is escaped for the terminal, while the JSON
// keeps the facts' own text and uses null for what is unknown. The JSON gives null both for a read
// that failed and for one not tried; the printed report words them differently. Of secrets, both
// show just presence or field names. Nothing here contacts the service, so the facts and findings
// must be complete beforehand.
std::string shown(const std::string& text) { return escape_for_terminal(text); }
// Absent becomes "none"; a present but empty string stays empty.
std::string shown(const std::optional<std::string>& text) {
  return text ? escape_for_terminal(*text) : "none";
}

// Keeps an absent value (null) apart from an empty one ("").
ordered_json optional_json(const std::optional<std::string>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

// Null covers both a read not tried and a failed one; the error text is not placed here but
// reaches the document through the findings. The converter runs only when there is a value.
template <class T, class ToJson>
ordered_json reading_json(const Reading<T>& reading, ToJson to) {
  if (!reading || !reading->ok()) return nullptr;
  return to(reading->value());
}

// The access key's presence only.
std::string_view access_key_state(const CloudConfig& cloud) {
  // An empty key counts as absent, the same as no key.
  return cloud.access_key && !cloud.access_key->empty() ? "set" : "absent";
}

// The key's state is written in place of its value, so the document can be passed on without the
// key.
ordered_json cloud_json(const CloudConfig& cloud) {
  return {{"api_base_url", optional_json(cloud.api_base_url)},
          {"access_key", std::string(access_key_state(cloud))}};
}

ordered_json bridge_json(const TroubleshootingDiagnosticsResponse& diagnostics) {
  const TroubleshootingCloudBridge& b = diagnostics.cloud_bridge;
  return {{"cloud_bridge",
           {{"claim_code", optional_json(b.claim_code)},
            {"claim_state", optional_json(b.claim_state)},
            {"already_registered", b.already_registered},
            {"last_error", optional_json(b.last_error)},
            {"device_id", optional_json(b.device_id)},
            {"device_name", optional_json(b.device_name)}}}};
}

// Starts from an explicit object so that an empty map gives {} and not null.
ordered_json string_map(const StringMap& map) {
  ordered_json object = ordered_json::object();
  for (const auto& [key, value] : map) object[key] = value;
  return object;
}

// The draft view holds secret names only, never values.
ordered_json draft_json(const std::optional<SetupDraftView>& draft) {
  // "present": false means the service answered that no draft is staged; a draft that was not read
  // is null instead, from reading_json.
  if (!draft) return {{"present", false}};
  // An explicit array, so a draft without gateways gives [] and not null.
  ordered_json gateways = ordered_json::array();
  for (const auto& g : draft->gateways) {
    gateways.push_back({{"id", g.id},
                        {"kind", std::string(to_string(g.kind))},
                        {"enabled", g.enabled},
                        {"settings", string_map(g.settings)},
                        {"secret_fields", g.secret_fields}});
  }
  // Stays null when the draft names no provider, so the key is present either way.
  ordered_json llm = nullptr;
  if (draft->llm_provider) {
    llm = {{"kind", std::string(to_string(draft->llm_provider->kind))},
           {"settings", string_map(draft->llm_provider->settings)},
           {"secret_fields", draft->llm_provider->secret_fields}};
  }
  return {{"present", true},
          {"version", draft->version},
          {"updated_at_unix", draft->updated_at_unix},
          {"device_name", optional_json(draft->device_name)},
          {"timezone", optional_json(draft->timezone)},
          {"llm_provider", std::move(llm)},
          {"gateways", std::move(gateways)}};
}

}  // namespace

// Each key is written whatever could be collected, with null for the unknown, so a reader of the
// document can rely on its shape.
ordered_json report_document(const DiagnoseFacts& facts, const std::vector<Finding>& findings) {
  ordered_json doc;
  doc["version"] = facts.version;
  doc["os"] = {{"name", optional_json(facts.os_name)},
               {"kernel_release", optional_json(facts.kernel_release)}};
  // Texts from the command line or the environment may not be UTF-8; the document must be.
  doc["local_api"] = {{"base_url", to_lossy_utf8(facts.base_url)},
                      {"source", std::string(source_name(facts.base_url_source))}};
  // Says whether a token is configured and where it came from; the token is not among the facts.
  doc["setup_token"] = {
      {"configured", !facts.token_source.empty()},
      {"source", facts.token_source.empty() ? ordered_json(nullptr)
                                            : ordered_json(to_lossy_utf8(facts.token_source))}};
  // Three states: true, false, or null when the clock's state is unknown.
  doc["clock"] = {{"synchronized", facts.clock_synchronized ? ordered_json(*facts.clock_synchronized)
                                                            : ordered_json(nullptr)}};
  ordered_json service;
  // Holds the result of the health check, so it is also false for a service that answered with an
  // unsuccessful status.
  service["reachable"] = facts.health.ok();
  // The facts hold a duration for a failed check too, but that measures the failure and not an
  // answer, so it is left out.
  service["health_ms"] = facts.health ? ordered_json(facts.health_ms) : ordered_json(nullptr);
  // The lambdas pick the right to_json for each type; an overloaded name cannot be passed as a
  // template argument by itself.
  service["status"] =
      reading_json(facts.status, [](const DeviceStatusResponse& s) { return to_json(s); });
  service["progress"] =
      reading_json(facts.progress, [](const InstallProgress& p) { return to_json(p); });
  service["checkpoints"] = reading_json(
      facts.checkpoints, [](const std::vector<InstallCheckpointView>& c) { return to_json(c); });
  service["diagnostics"] = reading_json(facts.diagnostics, bridge_json);
  service["cloud"] = reading_json(facts.cloud, cloud_json);
  service["draft"] = reading_json(facts.draft, draft_json);
  doc["service"] = std::move(service);
  // No findings gives [], so readers can loop over the list without a null check.
  ordered_json list = ordered_json::array();
  for (const auto& f : findings) {
    list.push_back({{"severity", f.severity}, {"message", f.message}, {"hint", f.hint}});
  }
  doc["findings"] = std::move(list);
  // The keys were added in the order of the code above; sorting comes last so that it covers the
  // whole document.
  return sorted_keys(doc);
}

namespace {

std::string yes_no(bool value) { return value ? "yes" : "no"; }

// Joins names as owner.field: owner "llm_provider" with fields "a" and "b" gives "llm_provider.a,
// llm_provider.b". The fields are escaped here, the owner must already be. No fields gives an
// empty string, which callers test before adding a separator.
std::string secret_names(const std::string& owner, const std::vector<std::string>& fields) {
  std::string text;
  for (const auto& field : fields) {
    if (!text.empty()) text += ", ";
    text += owner + "." + escape_for_terminal(field);
  }
  return text;
}

void print_draft(std::ostream& out, const std::optional<SetupDraftView>& draft) {
  if (!draft) {
    out << "Staged draft: none\n";
    return;
  }
  // Gathers the names from the provider and from the gateways, for one line at the end.
  std::string secrets;
  std::string llm = "none";
  if (draft->llm_provider) {
    llm = std::string(to_string(draft->llm_provider->kind));
    secrets = secret_names("llm_provider", draft->llm_provider->secret_fields);
  }
  std::string gateways;
  for (const auto& g : draft->gateways) {
    if (!gateways.empty()) gateways += ", ";
    // A disabled gateway is marked inside the brackets, as in "ID (KIND, off)"; an enabled one
    // shows its kind alone.
    gateways += fmt::format("{} ({}{})", shown(g.id), to_string(g.kind), g.enabled ? "" : ", off");
    const std::string names = secret_names("gateway " + shown(g.id), g.secret_fields);
    // Gateways without secrets are skipped, and the separator is added only after earlier names,
    // so no stray comma appears.
    if (!names.empty()) secrets += (secrets.empty() ? "" : ", ") + names;
  }
  out << fmt::format("Staged draft: version {}, device name {}, time zone {}\n", draft->version,
                     shown(draft->device_name), shown(draft->timezone));
  out << fmt::format("  LLM provider: {}; gateways: {}\n", llm,
                     gateways.empty() ? "none" : gateways);
  out << fmt::format("  Secrets held: {}\n", secrets.empty() ? "none" : secrets);
}

// Returns true after printing that there is no value, so the caller skips its own line. Only after
// false may the caller use value().
template <class T>
bool unread(std::ostream& out, const Reading<T>& reading, std::string_view label) {
  if (reading && reading->ok()) return false;
  out << label << ": " << (reading ? "could not be read" : "not read") << '\n';
  return true;
}

}  // namespace

// Writes three blocks parted by blank lines: the local facts, the service, the findings.
void print_report(std::ostream& out, const DiagnoseFacts& facts,
                  const std::vector<Finding>& findings) {
  out << "zefra-setup " << facts.version << '\n';
  // Uses "unknown" and not the "none" that shown() gives for an absent optional, since the system
  // does have a name and a kernel even when they could not be read.
  out << fmt::format("OS: {}; kernel {}\n", facts.os_name ? shown(*facts.os_name) : "unknown",
                     facts.kernel_release ? shown(*facts.kernel_release) : "unknown");
  out << fmt::format("Local API: {} ({})\n", shown(facts.base_url),
                     facts.base_url_source == ApiBaseSource::option ? "from --api-base"
                     : facts.base_url_source == ApiBaseSource::environment
                         ? fmt::format("from {}", kApiBaseVariable)
                         : "built-in default");
  out << "Setup token: "
      << (facts.token_source.empty() ? "none"
                                     : "configured (from " + shown(facts.token_source) + ")")
      << '\n';
  out << "Clock synchronised: "
      << (facts.clock_synchronized ? yes_no(*facts.clock_synchronized) : "unknown") << '\n';

  out << '\n';
  // Tested before the general failure, which would also match: here no request was sent, so "not
  // reachable" would mislead.
  if (!facts.health && facts.health.error().is_not_loopback()) {
    out << "Service: not contacted (its host is not loopback)\n";
  } else if (!facts.health) {
    out << "Service: not reachable\n";
  } else {
    // The readings are printed only in this branch, since they are not tried without a passed
    // health check.
    out << fmt::format("Service: healthy, answered in {} ms\n", facts.health_ms);
    if (!unread(out, facts.status, "Device status")) {
      const DeviceStatusResponse& s = facts.status->value();
      out << fmt::format("Device status: setup token required {}, staged draft {}, host name {}\n",
                         yes_no(s.setup_token_required), yes_no(s.staged_draft_present),
                         shown(s.local_hostname));
    }
    if (!unread(out, facts.progress, "Progress")) {
      out << "Progress: " << progress_line(fields_of(facts.progress->value())) << '\n';
    }
    if (!unread(out, facts.checkpoints, "Checkpoints")) {
      const auto& checkpoints = facts.checkpoints->value();
      // An empty list is finished on the label's own line; otherwise the entries follow, one
      // indented line each.
      out << "Checkpoints:" << (checkpoints.empty() ? " none" : "") << '\n';
      for (const auto& c : checkpoints) {
        out << "  " << install::checkpoint_line(c) << '\n';
      }
    }
    if (!unread(out, facts.diagnostics, "Cloud bridge")) {
      const TroubleshootingCloudBridge& b = facts.diagnostics->value().cloud_bridge;
      out << fmt::format("Cloud bridge: claim state {}, claim code {}, already registered {}",
                         shown(b.claim_state), shown(b.claim_code), yes_no(b.already_registered));
      if (b.last_error) out << ", last error " << shown(*b.last_error);
      out << '\n';
    }
    if (!unread(out, facts.cloud, "Cloud settings")) {
      const CloudConfig& cloud = facts.cloud->value();
      out << fmt::format("Cloud settings: API base URL {}, access key {}\n",
                         shown(cloud.api_base_url), access_key_state(cloud));
    }
    // The reading's value is itself optional: unread() handles a draft that could not be read,
    // print_draft one that does not exist.
    if (!unread(out, facts.draft, "Staged draft")) print_draft(out, facts.draft->value());
  }

  out << '\n';
  // Said outright, so that a reader can tell a report without findings from one that was cut
  // short.
  if (findings.empty()) {
    out << "Findings: none\n";
    return;
  }
  out << "Findings:\n";
  for (const auto& f : findings) {
    // Messages were escaped when the findings were made, so they are written unchanged; new
    // findings must keep to that.
    out << fmt::format("  {}: {}\n    next: {}\n", f.severity, f.message, f.hint);
  }
}

}  // namespace zefra
