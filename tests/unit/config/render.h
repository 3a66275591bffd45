// Compact one-line renderings of setup records, so tables of cases can state a whole
// expected result in one string.
#pragma once

#include <string>

#include "config/loaded_setup.h"
#include "config/setup_file.h"

namespace zefra::testing {

inline std::string render(const std::optional<std::string>& v) { return v ? "'" + *v + "'" : "-"; }

inline std::string render(const StringMap& m) {
  std::string out = "{";
  for (const auto& [k, v] : m) {
    if (out.size() > 1) out += ",";
    out += k + "=" + v;
  }
  return out + "}";
}

inline std::string render(const SetupFile& f) {
  std::string out = "name=" + render(f.device_name) + " tz=" + render(f.timezone) + " llm=";
  out += f.llm_provider ? "'" + f.llm_provider->kind + "'" + render(f.llm_provider->settings) +
                              render(f.llm_provider->secrets)
                        : "-";
  out += " gw=[";
  for (std::size_t i = 0; i < f.gateways.size(); ++i) {
    const auto& g = f.gateways[i];
    if (i > 0) out += ";";
    out += g.id + "/" + std::string(to_string(g.kind)) + (g.enabled ? "/on" : "/off") +
           render(g.settings) + render(g.secrets);
  }
  out += "] cloud=";
  out += f.cloud ? render(f.cloud->api_base_url) + "," + render(f.cloud->access_key) : "-";
  out += " retry=" + render(f.retry_from_step) + " wait=";
  out += f.wait_timeout_seconds ? std::to_string(*f.wait_timeout_seconds) : "-";
  return out;
}

inline std::string render(const LoadedSetup& s) {
  const auto& d = s.draft;
  std::string out = "name=" + render(d.device_name) + " tz=" + render(d.timezone) + " llm=";
  out += d.llm_provider ? std::string(to_string(d.llm_provider->kind)) +
                              render(d.llm_provider->settings) + render(d.llm_provider->secrets)
                        : "-";
  out += " gw=[";
  for (std::size_t i = 0; i < d.gateways.size(); ++i) {
    const auto& g = d.gateways[i];
    if (i > 0) out += ";";
    out += g.id + "/" + std::string(to_string(g.kind)) + (g.enabled ? "/on" : "/off") +
           render(g.settings) + render(g.secrets);
  }
  out += "] cloud=";
  out += s.cloud ? render(s.cloud->api_base_url) + "," + render(s.cloud->access_key) : "-";
  out += " retry=" + render(s.retry_from_step) + " wait=";
  out += s.wait_timeout_seconds ? std::to_string(*s.wait_timeout_seconds) : "-";
  out += " src=" + (s.source ? s.source->string() : std::string("-"));
  out += " warnings=" + std::to_string(s.warnings.size());
  return out;
}

// "ok: <rendering>" or "error: <message and causes>".
template <class T>
std::string outcome(const Result<T>& r) {
  return r ? "ok: " + render(*r) : "error: " + r.error().full_text();
}

}  // namespace zefra::testing
