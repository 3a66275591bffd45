// materialize_setup_file: expand references and turn the file records into wire records.
#include <utility>

#include "config/setup_file.h"
#include "expand/expand.h"

namespace zefra {
namespace {

// Expands in place, or returns the expansion's own error.
Result<void> expand_into(std::string& value, const Env& env) {
  auto r = expand_env_in_str(value, env);
  if (auto* err = std::get_if<ExpandError>(&r)) return err->to_error();
  value = std::get<std::string>(std::move(r));
  return {};
}

Result<void> expand_into(std::optional<std::string>& value, const Env& env) {
  if (!value) return {};
  return expand_into(*value, env);
}

Result<void> expand_into(StringMap& map, const Env& env) {
  auto r = expand_env_in_map(map, env);
  if (auto* err = std::get_if<ExpandError>(&r)) return err->to_error();
  map = std::get<StringMap>(std::move(r));
  return {};
}

}  // namespace

Result<LoadedSetup> materialize_setup_file(SetupFile file,
                                           const std::optional<std::filesystem::path>& path,
                                           const Env& env) {
  LoadedSetup out;
  if (file.llm_provider) {
    auto kind = parse_llm_kind(file.llm_provider->kind);
    if (!kind) return std::move(kind).error();
    LlmProviderDraftRequest provider;
    provider.kind = *kind;
    provider.settings = std::move(file.llm_provider->settings);
    provider.secrets = std::move(file.llm_provider->secrets);
    if (auto r = expand_into(provider.settings, env); !r) return std::move(r).error();
    if (auto r = expand_into(provider.secrets, env); !r) return std::move(r).error();
    out.draft.llm_provider = std::move(provider);
  }

  out.draft.gateways.reserve(file.gateways.size());
  for (auto& g : file.gateways) {
    GatewayDraftRequest gateway{std::move(g.id), g.kind, g.enabled, std::move(g.settings),
                                std::move(g.secrets)};
    if (auto r = expand_into(gateway.id, env); !r) return std::move(r).error();
    if (auto r = expand_into(gateway.settings, env); !r) return std::move(r).error();
    if (auto r = expand_into(gateway.secrets, env); !r) return std::move(r).error();
    out.draft.gateways.push_back(std::move(gateway));
  }

  if (file.cloud) {
    if (auto r = expand_into(file.cloud->api_base_url, env); !r) return std::move(r).error();
    if (auto r = expand_into(file.cloud->access_key, env); !r) return std::move(r).error();
    // A cloud section with neither key configures nothing.
    if (file.cloud->api_base_url || file.cloud->access_key) {
      out.cloud =
          CloudConfig{std::move(file.cloud->api_base_url), std::move(file.cloud->access_key)};
    }
  }

  if (auto r = expand_into(file.device_name, env); !r) return std::move(r).error();
  if (auto r = expand_into(file.timezone, env); !r) return std::move(r).error();
  if (auto r = expand_into(file.retry_from_step, env); !r) return std::move(r).error();
  out.draft.device_name = std::move(file.device_name);
  out.draft.timezone = std::move(file.timezone);
  out.retry_from_step = std::move(file.retry_from_step);
  out.wait_timeout_seconds = file.wait_timeout_seconds;
  out.source = path;
  return out;
}

}  // namespace zefra
