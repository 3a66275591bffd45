// load_from_flags: a small setup (one LLM provider, optional cloud) from apply's flags.
#include "config/flags.h"

#include "util/terminal_text.h"
#include "util/text.h"

namespace zefra {
namespace {

// The variable's value, even when empty; nothing when unset or not UTF-8.
std::optional<std::string> read_var(const Env& env, const std::string& name) {
  auto value = env.get(name);
  if (!value || !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

// Builds the provider draft from the flags that matter for `kind`, or returns an error naming what
// is missing. `flags` is a mutable reference because some cases move the model and base URL out of
// it; those moves come after the checks, so a failing call leaves the flags whole.
Result<LlmProviderDraftRequest> provider_from_flags(LlmProviderKind kind, SetupFlags& flags,
                                                    const Env& env) {
  LlmProviderDraftRequest p;
  p.kind = kind;
  switch (kind) {
    case LlmProviderKind::ollama:
      p.settings["base_url"] = flags.base_url.value_or(kLocalOllamaRootUrl);
      // --ollama-default wins over --model: with `--model a --ollama-default b` the setting is
      // "b", with only `--model a` it is "a", and with neither it is the built-in default.
      p.settings["default"] = flags.ollama_default ? *flags.ollama_default
                                                   : flags.model.value_or(kLocalOllamaDefaultModel);
      return p;
    case LlmProviderKind::open_ai:
    case LlmProviderKind::google: {
      if (!flags.model) return Error("--model is required for " + std::string(to_string(kind)));
      // Without --api-key-env the variable name is derived from the kind, and the error below
      // shows the name that was actually looked up.
      const std::string var = flags.api_key_env.value_or(
          secret_variable(info_of(kind).variable_stem, "api_key"));
      auto key = read_var(env, var);
      if (!key) {
        return Error("environment variable '" + escape_for_terminal(var) +
                     "' is not set (use --api-key-env)");
      }
      p.settings["model"] = std::move(*flags.model);
      p.secrets["api_key"] = std::move(*key);
      return p;
    }
    case LlmProviderKind::azure_open_ai: {
      // Its settings have no flags.
      std::string needs;
      for (const KindSetting& setting : info_of(kind).settings) {
        // The separator goes in front of each key but the first, so keys `a` and `b` give "a/b".
        needs += (needs.empty() ? "" : "/") + std::string(setting.key);
      }
      return Error(std::string(to_string(kind)) + " flag apply requires --file in v1 (needs " +
                   needs + ")");
    }
    case LlmProviderKind::open_ai_compatible: {
      if (!flags.model) return Error("--model is required for " + std::string(to_string(kind)));
      if (!flags.base_url) return Error("--base-url is required for " + std::string(to_string(kind)));
      // The key is optional for this kind: without --api-key-env no variable is looked up and
      // `secrets` gets no api_key entry. Once a variable is named, failing to read it is an error
      // rather than a setup without a key.
      if (flags.api_key_env) {
        auto key = read_var(env, *flags.api_key_env);
        if (!key) {
          return Error("environment variable '" + escape_for_terminal(*flags.api_key_env) +
                       "' is not set");
        }
        p.secrets["api_key"] = std::move(*key);
      }
      p.settings["model"] = std::move(*flags.model);
      p.settings["base_url"] = std::move(*flags.base_url);
      return p;
    }
  }
  // Each case above returns, so this is reached only when `kind` holds a value outside the listed
  // enumerators.
  return Error("unsupported LLM provider kind");
}

}  // namespace

bool conflicts_with_file(const SetupFlags& flags) {
  // These test whether a flag was given, not what it holds, so an empty `--model ""` counts as a
  // conflict too.
  return flags.device_name || flags.llm || flags.model || flags.api_key_env;
}

std::vector<std::string_view> ignored_with_file(const SetupFlags& flags) {
  std::vector<std::string_view> ignored;
  if (flags.timezone) ignored.emplace_back("--timezone");
  if (flags.base_url) ignored.emplace_back("--base-url");
  if (flags.ollama_default) ignored.emplace_back("--ollama-default");
  if (flags.no_gateway) ignored.emplace_back("--no-gateway");
  if (flags.cloud_api_base_url) ignored.emplace_back("--cloud-api-base-url");
  if (flags.cloud_access_key_env) ignored.emplace_back("--cloud-access-key-env");
  return ignored;
}

std::optional<std::string> ignored_with_file_warning(const SetupFlags& flags) {
  const std::vector<std::string_view> ignored = ignored_with_file(flags);
  if (ignored.empty()) return std::nullopt;
  std::string line = "warning: ignored with --file:";
  for (std::size_t i = 0; i < ignored.size(); ++i) {
    line += i == 0 ? " " : ", ";
    line += ignored[i];
  }
  return line;
}

Result<LoadedSetup> load_from_flags(SetupFlags flags, const Env& env) {
  if (!flags.llm) return Error("--llm is required when not using --file");
  // Resolved before the other flags are looked at, so a bad --llm is reported ahead of a missing
  // model or variable.
  ZEFRA_TRY_ASSIGN(const LlmProviderKind kind, parse_llm_kind(*flags.llm));
  // May move the model and base URL out of `flags`, so nothing below should read those two.
  ZEFRA_TRY_ASSIGN(LlmProviderDraftRequest provider, provider_from_flags(kind, flags, env));

  LoadedSetup out;
  // Either flag alone creates the cloud section. With only the base URL, no variable is read and
  // the access key stays unset; with only the key variable, the base URL stays unset.
  if (flags.cloud_api_base_url || flags.cloud_access_key_env) {
    CloudConfig cloud;
    if (flags.cloud_access_key_env) {
      auto key = read_var(env, *flags.cloud_access_key_env);
      if (!key) {
        return Error("environment variable '" + escape_for_terminal(*flags.cloud_access_key_env) +
                     "' is not set for cloud access key");
      }
      cloud.access_key = std::move(*key);
    }
    cloud.api_base_url = std::move(flags.cloud_api_base_url);
    out.cloud = std::move(cloud);
  }

  // Values are taken as given: no trimming and no reference expansion.
  out.draft.device_name = std::move(flags.device_name);
  out.draft.timezone = std::move(flags.timezone);
  out.draft.llm_provider = std::move(provider);
  out.retry_from_step = std::move(flags.retry_from_step);
  out.wait_timeout_seconds = flags.wait_timeout_seconds;
  return out;
}

}  // namespace zefra
