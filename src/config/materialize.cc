// materialize_setup_file: expand references and turn the file records into wire records.
#include <utility>

#include "config/setup_file.h"
#include "expand/expand.h"

namespace zefra {
namespace {

// Expands in place, or returns the expansion's own error.
Result<void> expand_into(std::string& value, const Env& env) {
  ZEFRA_TRY_ASSIGN(value, expand_env_in_str(value, env));
  return {};
}

Result<void> expand_into(std::optional<std::string>& value, const Env& env) {
  if (!value) return {};
  return expand_into(*value, env);
}

Result<void> expand_into(StringMap& map, const Env& env) {
  ZEFRA_TRY_ASSIGN(map, expand_env_in_map(map, env));
  return {};
}

// Secrets: a malformed reference is reported by where it is, never by its text.
Result<void> expand_secrets_into(StringMap& map, std::string_view field, const Env& env) {
  ZEFRA_TRY_ASSIGN(map, expand_secret_map(map, field, env));
  return {};
}

}  // namespace

Result<LoadedSetup> materialize_setup_file(SetupFile file,
                                           const std::optional<std::filesystem::path>& path,
                                           const Env& env) {
  LoadedSetup out;
  if (file.llm_provider) {
    ZEFRA_TRY_ASSIGN(const LlmProviderKind kind, parse_llm_kind(file.llm_provider->kind));
    LlmProviderDraftRequest provider{kind, std::move(file.llm_provider->settings),
                                     std::move(file.llm_provider->secrets)};
    ZEFRA_TRY(expand_into(provider.settings, env));
    ZEFRA_TRY(expand_secrets_into(provider.secrets, "llm_provider.secrets", env));
    out.draft.llm_provider = std::move(provider);
  }

  for (auto& gateway : file.gateways) {
    ZEFRA_TRY(expand_into(gateway.id, env));
    ZEFRA_TRY(expand_into(gateway.settings, env));
    // Named by id, as the raw-secret warning names them.
    ZEFRA_TRY(expand_secrets_into(gateway.secrets, "gateways[" + gateway.id + "].secrets", env));
  }
  out.draft.gateways = std::move(file.gateways);

  if (file.cloud) {
    ZEFRA_TRY(expand_into(file.cloud->api_base_url, env));
    if (file.cloud->access_key) {
      ZEFRA_TRY_ASSIGN(file.cloud->access_key,
                       expand_secret(*file.cloud->access_key, "cloud.access_key", env));
    }
    // A cloud section with neither key configures nothing.
    if (file.cloud->api_base_url || file.cloud->access_key) out.cloud = std::move(file.cloud);
  }

  ZEFRA_TRY(expand_into(file.device_name, env));
  ZEFRA_TRY(expand_into(file.timezone, env));
  ZEFRA_TRY(expand_into(file.retry_from_step, env));
  out.draft.device_name = std::move(file.device_name);
  out.draft.timezone = std::move(file.timezone);
  out.retry_from_step = std::move(file.retry_from_step);
  out.wait_timeout_seconds = file.wait_timeout_seconds;
  out.warnings = std::move(file.warnings);
  out.source = path;
  return out;
}

}  // namespace zefra
