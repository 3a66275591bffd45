/*
 * Compares a setup with what a device holds and records the differences as Change entries, sending
 * nothing. setup_changes runs helpers that append to one shared vector, so the order of its calls
 * is the order of the output. Plain values are listed only when they differ, secrets even when the
 * device already holds them. change_line then renders one entry as text, and planned_writes works
 * apart from the comparison, from the action alone and whether there are cloud settings.
 */
#include "install/plan.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "client/local_api_client.h"
#include "util/terminal_text.h"

namespace zefra::install {
namespace {

using Names = std::vector<std::string>;

// Absent and empty are different values here: nothing against an empty string is a change, nothing
// against nothing is not.
void add_value(std::vector<Change>& out, std::string path, const std::optional<std::string>& from,
               const std::optional<std::string>& to) {
  if (from != to) out.push_back({std::move(path), from, to, Change::Form::value});
}

void add_settings(std::vector<Change>& out, const std::string& prefix, const StringMap& from,
                  const StringMap& to) {
  // The union of both key sets, so dropped keys are seen as well as new ones, each once and in
  // sorted order. From {a:1, b:2} to {b:3, c:4} gives a: 1 to none, b: 2 to 3, c: none to 4.
  std::set<std::string> keys;
  for (const auto& [key, value] : from) keys.insert(key);
  for (const auto& [key, value] : to) keys.insert(key);
  const auto lookup = [](const StringMap& map, const std::string& key) {
    const auto it = map.find(key);
    return it == map.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  // Keys with equal values on both sides are dropped inside add_value.
  for (const auto& key : keys) add_value(out, prefix + key, lookup(from, key), lookup(to, key));
}

bool holds(const Names& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::optional<std::string> held(bool is_held) {
  return is_held ? std::optional<std::string>(kSecretSet) : std::nullopt;
}

// Every secret of the setup is "set", whatever the device holds: its value cannot be compared.
void add_secrets(std::vector<Change>& out, const std::string& prefix, const Names& stored,
                 const StringMap& wanted) {
  // Stored names {a, b} against wanted {b, c} give a removed, b set and c set, with `from` empty
  // for c alone.
  std::set<std::string> names(stored.begin(), stored.end());
  for (const auto& [name, value] : wanted) names.insert(name);
  for (const auto& name : names) {
    // Only the name counts: a wanted secret with an empty value is still reported as set.
    const bool kept = wanted.count(name) != 0;
    out.push_back({prefix + name, held(holds(stored, name)),
                   std::string(kept ? kSecretSet : kSecretRemoved), Change::Form::secret});
  }
}

// A template because the wanted and stored providers are different types that both have a kind.
std::optional<std::string> kind_of(const auto& provider) {
  if (!provider) return std::nullopt;
  return std::string(to_string(provider->kind));
}

// An absent side is passed on as empty collections. With no provider wanted, the stored settings
// go to none and the stored secrets to removed; with none on either side nothing is added.
void add_llm(std::vector<Change>& out, const std::optional<LlmProviderDraftRequest>& wanted,
             const std::optional<LlmProviderDraftView>& stored) {
  add_value(out, "llm_provider.kind", kind_of(stored), kind_of(wanted));
  add_settings(out, "llm_provider.settings.", stored ? stored->settings : StringMap{},
               wanted ? wanted->settings : StringMap{});
  add_secrets(out, "llm_provider.secrets.", stored ? stored->secret_fields : Names{},
              wanted ? wanted->secrets : StringMap{});
}

std::string labelled(const std::string& id, GatewayKind kind) {
  return fmt::format("{} ({})", id, to_string(kind));
}

std::string bool_text(bool value) { return value ? "true" : "false"; }

void add_gateways(std::vector<Change>& out, const std::vector<GatewayDraftRequest>& wanted,
                  const std::vector<GatewayDraftView>& stored) {
  const auto stored_with = [&stored](const std::string& id) {
    return std::find_if(stored.begin(), stored.end(),
                        [&id](const GatewayDraftView& g) { return g.id == id; });
  };
  // Wanted gateways come first, in the setup's order; removed ones follow in the device's order.
  for (const auto& gateway : wanted) {
    const auto it = stored_with(gateway.id);
    if (it == stored.end()) {
      // A new gateway is a single entry, without its settings or secrets. The loop must move on
      // here, since the code below dereferences the iterator.
      out.push_back(
          {"gateways", std::nullopt, labelled(gateway.id, gateway.kind), Change::Form::added});
      continue;
    }
    const std::string prefix = "gateways." + gateway.id + ".";
    // Gateways are matched by id alone, so a new kind under an old id is a changed value, not a
    // removal and an addition.
    add_value(out, prefix + "kind", std::string(to_string(it->kind)),
              std::string(to_string(gateway.kind)));
    add_value(out, prefix + "enabled", bool_text(it->enabled), bool_text(gateway.enabled));
    add_settings(out, prefix + "settings.", it->settings, gateway.settings);
    add_secrets(out, prefix + "secrets.", it->secret_fields, gateway.secrets);
  }
  for (const auto& gateway : stored) {
    const bool kept = std::any_of(wanted.begin(), wanted.end(),
                                  [&gateway](const auto& g) { return g.id == gateway.id; });
    if (!kept) {
      out.push_back(
          {"gateways", labelled(gateway.id, gateway.kind), std::nullopt, Change::Form::removed});
    }
  }
}

// Storing cloud settings replaces what the device holds.
void add_cloud(std::vector<Change>& out, const CloudConfig& wanted,
               const std::optional<CloudConfig>& stored) {
  // A setup that has cloud settings but no URL therefore shows the stored URL going to none.
  add_value(out, "cloud.api_base_url", stored ? stored->api_base_url : std::nullopt,
            wanted.api_base_url);
  const bool stored_key = stored && stored->access_key.has_value();
  // With no key on either side there is no entry; without this test, a key that never existed
  // would be listed as removed.
  if (wanted.access_key || stored_key) {
    out.push_back({"cloud.access_key", held(stored_key),
                   std::string(wanted.access_key ? kSecretSet : kSecretRemoved),
                   Change::Form::secret});
  }
}

}  // namespace

std::vector<Change> setup_changes(const SetupDraftRequest& draft,
                                  const std::optional<CloudConfig>& cloud,
                                  const std::optional<SetupDraftView>& stored,
                                  const std::optional<CloudConfig>& stored_cloud) {
  std::vector<Change> out;
  // With no stored draft, each stored value counts as absent, so whatever the setup carries shows
  // up as new.
  add_value(out, "device_name", stored ? stored->device_name : std::nullopt, draft.device_name);
  add_value(out, "timezone", stored ? stored->timezone : std::nullopt, draft.timezone);
  add_llm(out, draft.llm_provider, stored ? stored->llm_provider : std::nullopt);
  add_gateways(out, draft.gateways, stored ? stored->gateways : std::vector<GatewayDraftView>{});
  // A setup without cloud settings sends none, so the device keeps its own and no change is
  // listed.
  if (cloud) add_cloud(out, *cloud, stored_cloud);
  return out;
}

std::vector<std::string_view> planned_writes(Action action, bool has_cloud) {
  // Follow and none give an empty list even when has_cloud is true. Resume gives the same list as
  // apply, draft included.
  if (!writes(action)) return {};
  std::vector<std::string_view> requests;
  if (has_cloud) requests.push_back(kPutCloudConfigRequest);
  requests.push_back(kPutDraftRequest);
  requests.push_back(kStartRequest);
  return requests;
}

std::string change_line(const Change& change) {
  const auto shown = [](const std::optional<std::string>& value) {
    return value ? escape_for_terminal(*value) : std::string("(none)");
  };
  // Paths contain gateway ids and setting names taken from the setup or the service, so they need
  // escaping too.
  const std::string path = escape_for_terminal(change.path);
  switch (change.form) {
    case Change::Form::value:
      return fmt::format("{}: {} \u2192 {}", path, shown(change.from), shown(change.to));
    case Change::Form::secret:
      // `from` is not shown, so a secret being replaced and one being added read the same.
      return fmt::format("{}: {}", path, shown(change.to));
    case Change::Form::added:
      return fmt::format("{}: + {}", path, shown(change.to));
    case Change::Form::removed:
      return fmt::format("{}: - {}", path, shown(change.from));
  }
  // Only a form outside the enum gets here.
  return path;
}

}  // namespace zefra::install
