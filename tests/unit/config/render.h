// Compact one-line renderings of setup records, so tables of cases can state a whole
// expected result in one string.
#pragma once

#include <string>

#include "config/loaded_setup.h"
#include "config/setup_file.h"

namespace zefra::testing {

// The quotes keep an empty string, shown as '', apart from an absent value, shown as a bare dash.
inline std::string render(const std::optional<std::string>& v) { return v ? "'" + *v + "'" : "-"; }

// Entries appear in the map's iteration order. Values are neither quoted nor escaped, so a comma
// inside a value looks like a separator.
inline std::string render(const StringMap& m) {
  std::string out = "{";
  for (const auto& [k, v] : m) {
    // The opening brace accounts for one character and an entry adds at least "=", so a size above
    // 1 means that an entry came before, even one with an empty key and value.
    if (out.size() > 1) out += ",";
    out += k + "=" + v;
  }
  return out + "}";
}

// Keeps the order of the vector, which lets tests check gateway order. Entries are separated by
// ";" because the maps inside them already use ",".
inline std::string render(const std::vector<GatewayDraftRequest>& gateways) {
  std::string out = "[";
  for (const auto& g : gateways) {
    if (out.size() > 1) out += ";";
    out += g.id + "/" + std::string(to_string(g.kind)) + (g.enabled ? "/on" : "/off") +
           render(g.settings) + render(g.secrets);
  }
  return out + "]";
}

// A section with just one part still shows both places, for example "-,'123:abc'".
inline std::string render(const std::optional<CloudConfig>& c) {
  return c ? render(c->api_base_url) + "," + render(c->access_key) : "-";
}

// The parts both records share, after their LLM provider.
template <class Setup>
std::string render_rest(const Setup& s, const decltype(SetupDraftRequest::gateways)& gateways) {
  // The gateways arrive as an argument because SetupFile holds them directly while LoadedSetup
  // holds them in its draft. The other fields are read from s under the same names in both
  // records.
  return " gw=" + render(gateways) + " cloud=" + render(s.cloud) +
         " retry=" + render(s.retry_from_step) +
         " wait=" + (s.wait_timeout_seconds ? std::to_string(*s.wait_timeout_seconds) : "-");
}

// The provider kind is still free text at this stage, so it is quoted; a LoadedSetup has a
// resolved kind and prints its name without quotes.
inline std::string render(const SetupFile& f) {
  std::string out = "name=" + render(f.device_name) + " tz=" + render(f.timezone) + " llm=";
  out += f.llm_provider ? "'" + f.llm_provider->kind + "'" + render(f.llm_provider->settings) +
                              render(f.llm_provider->secrets)
                        : "-";
  return out + render_rest(f, f.gateways);
}

// Only the number of warnings is rendered, so tests that care about their wording compare the
// vector itself.
inline std::string render(const LoadedSetup& s) {
  const auto& d = s.draft;
  std::string out = "name=" + render(d.device_name) + " tz=" + render(d.timezone) + " llm=";
  out += d.llm_provider ? std::string(to_string(d.llm_provider->kind)) +
                              render(d.llm_provider->settings) + render(d.llm_provider->secrets)
                        : "-";
  out += render_rest(s, d.gateways);
  out += " src=" + (s.source ? s.source->string() : std::string("-"));
  out += " warnings=" + std::to_string(s.warnings.size());
  return out;
}

// "ok: <rendering>" or "error: <message and causes>".
template <class T>
std::string outcome(const Result<T>& r) {
  // For record types from namespace zefra, this call finds just the render overloads declared
  // above it, so a new overload belongs before this template.
  return r ? "ok: " + render(*r) : "error: " + r.error().full_text();
}

}  // namespace zefra::testing
