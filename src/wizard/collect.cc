#include "wizard/collect.h"

#include <fmt/format.h>

#include <ostream>
#include <string>

#include "config/loaded_setup.h"
#include "config/validate.h"
#include "wizard/constants.h"
#include "wizard/defaults.h"
#include "wizard/prompts.h"
#include "wizard/report.h"

namespace zefra {
namespace {

constexpr const char* kNoValue = "\u2014";
constexpr const char* kMasked = "********";

std::optional<std::string> setting(const std::optional<LlmProviderDraftView>& prefill,
                                   const std::string& key) {
  if (!prefill) return std::nullopt;
  const auto it = prefill->settings.find(key);
  if (it == prefill->settings.end()) return std::nullopt;
  return it->second;
}

Result<void> write_identity_lines(std::ostream& out, const std::optional<std::string>& device_name,
                                  const std::optional<std::string>& timezone) {
  ZEFRA_TRY(write_out(out, fmt::format("  Device : {}\n", device_name.value_or(kNoValue))));
  return write_out(out, fmt::format("  Zone   : {}\n", timezone.value_or(kNoValue)));
}

Result<void> write_ai_lines(std::ostream& out, LlmProviderKind kind, const StringMap& settings) {
  ZEFRA_TRY(write_out(out, fmt::format("  AI     : {}\n", to_string(kind))));
  for (const auto& [key, value] : settings) {
    ZEFRA_TRY(write_out(out, fmt::format("          {}: {}\n", key, value)));
  }
  return {};
}

Result<void> write_masked_line(std::ostream& out, const std::string& key) {
  return write_out(out, fmt::format("          {}: {}\n", key, kMasked));
}

Result<std::size_t> ask_provider_choice(std::ostream& out, std::istream& in,
                                        std::size_t default_choice) {
  ZEFRA_TRY(write_out(out, "   1) Ollama Cloud\n"));
  ZEFRA_TRY(write_out(out, "   2) Local Ollama\n"));
  for (;;) {
    ZEFRA_TRY(write_out(out, fmt::format("> [{}] ", default_choice)));
    ZEFRA_TRY(flush_out(out));
    auto answer = read_answer(in);
    if (!answer) return std::move(answer).error();
    if (answer->text.empty()) {
      ZEFRA_TRY(write_out(out, "\n"));
      return default_choice;
    }
    const auto number = parse_unsigned_answer(answer->text);
    if (number && (*number == 1 || *number == 2)) {
      ZEFRA_TRY(write_out(out, "\n"));
      return static_cast<std::size_t>(*number);
    }
    ZEFRA_TRY(write_out(out, fmt::format("  Enter a number {}\u2013{}.\n", 1, 2)));
  }
}

}  // namespace

bool cloud_settings_differ(const std::optional<CloudConfig>& stored, const CloudConfig& wanted) {
  if (!stored) return true;
  return stored->api_base_url != wanted.api_base_url || stored->access_key != wanted.access_key;
}

Result<LlmProviderDraftRequest> prompt_llm_prefilled(
    std::ostream& out, std::istream& in, Terminal& terminal,
    const std::optional<LlmProviderDraftView>& prefill) {
  const std::size_t default_choice =
      !prefill || setting(prefill, "provider") == std::optional<std::string>(kHostedProvider) ? 1
                                                                                              : 2;
  auto choice = ask_provider_choice(out, in, default_choice);
  if (!choice) return std::move(choice).error();

  LlmProviderDraftRequest provider;
  provider.kind = LlmProviderKind::ollama;
  if (*choice == 1) {
    provider.settings["base_url"] = kHostedOllamaEndpoint;
    provider.settings["provider"] = kHostedProvider;
    auto model = prompt_question(out, in, "Default model",
                                 setting(prefill, "default").value_or(kHostedDefaultModel));
    if (!model) return std::move(model).error();
    provider.settings["default"] = std::move(*model);
    auto key = prompt_secret(out, in, terminal, "Ollama cloud API key", "", true);
    if (!key) return std::move(key).error();
    provider.secrets["api_key"] = std::move(*key);
    return provider;
  }

  struct VisibleRow {
    const char* key;
    const char* question;
    std::string help;
    const char* fallback;
  };
  const VisibleRow rows[] = {
      {"base_url", "Base URL",
       fmt::format("Local: {} \u2014 Cloud: {}", kLocalOllamaBaseUrl, kHostedOllamaEndpoint),
       kLocalOllamaBaseUrl},
      {"default", "Default model", "Model name Ollama should run.", kLocalDefaultModel},
  };
  for (const auto& row : rows) {
    ZEFRA_TRY(write_out(out, fmt::format("  {}\n", row.help)));
    auto answer =
        prompt_question(out, in, row.question, setting(prefill, row.key).value_or(row.fallback));
    if (!answer) return std::move(answer).error();
    if (!answer->empty()) provider.settings[row.key] = std::move(*answer);
  }
  // A stored key is never offered back: the question always starts empty.
  ZEFRA_TRY(write_out(out, "  Optional. Required for hosted Ollama.\n"));
  auto key = prompt_secret(out, in, terminal, "API key (cloud only)", "", false);
  if (!key) return std::move(key).error();
  if (!key->empty()) provider.secrets["api_key"] = std::move(*key);
  provider.settings["provider"] = kLocalProvider;
  return provider;
}

Result<void> print_review(std::ostream& out, const SetupDraftRequest& draft,
                          const std::optional<CloudConfig>& cloud) {
  ZEFRA_TRY(write_identity_lines(out, draft.device_name, draft.timezone));
  if (draft.llm_provider) {
    ZEFRA_TRY(write_ai_lines(out, draft.llm_provider->kind, draft.llm_provider->settings));
    for (const auto& secret : draft.llm_provider->secrets) {
      ZEFRA_TRY(write_masked_line(out, secret.first));
    }
  }
  if (draft.gateways.empty()) {
    ZEFRA_TRY(write_out(out, "  Msgs   : none\n"));
  } else {
    ZEFRA_TRY(write_out(out, "  Msgs   :\n"));
    for (const auto& gateway : draft.gateways) {
      ZEFRA_TRY(
          write_out(out, fmt::format("          {} ({})\n", gateway.id, to_string(gateway.kind))));
    }
  }
  if (cloud) {
    ZEFRA_TRY(
        write_out(out, fmt::format("  Cloud  : {}\n", cloud->api_base_url.value_or(kNoValue))));
  } else {
    ZEFRA_TRY(write_out(out, "  Cloud  : skip\n"));
  }
  return write_out(out, "\n");
}

Result<void> print_draft_summary(std::ostream& out, const SetupDraftView& draft,
                                 const std::optional<CloudConfig>& cloud) {
  ZEFRA_TRY(write_identity_lines(out, draft.device_name, draft.timezone));
  if (draft.llm_provider) {
    ZEFRA_TRY(write_ai_lines(out, draft.llm_provider->kind, draft.llm_provider->settings));
    for (const auto& name : draft.llm_provider->secret_fields) {
      ZEFRA_TRY(write_masked_line(out, name));
    }
  }
  if (draft.gateways.empty()) {
    ZEFRA_TRY(write_out(out, "  Msgs   : none\n"));
  } else {
    ZEFRA_TRY(write_out(out, "  Msgs   :\n"));
    for (const auto& gateway : draft.gateways) {
      if (!gateway.enabled) continue;
      ZEFRA_TRY(
          write_out(out, fmt::format("          {} ({})\n", gateway.id, to_string(gateway.kind))));
    }
  }
  if (cloud && cloud->api_base_url) {
    ZEFRA_TRY(write_out(out, fmt::format("  Cloud  : {}\n", *cloud->api_base_url)));
  }
  return {};
}

Result<ExitCode> collect_review_install(WizardIo& io, const LocalApiClient& client,
                                        const std::optional<SetupDraftView>& prefill) {
  const SetupDraftView* saved = prefill ? &*prefill : nullptr;

  auto device_name = prompt_question(io.out, io.in, "What should I call this device?",
                                     default_device_name(saved, io.sources));
  if (!device_name) return std::move(device_name).error();
  ZEFRA_TRY(write_out(io.out, "\u2713 You're connected to your network.\n"));

  auto timezone = prompt_question(io.out, io.in, "What timezone are you in?",
                                  default_timezone(saved, io.sources));
  if (!timezone) return std::move(timezone).error();

  ZEFRA_TRY(write_out(io.out,
                      "\n"
                      "\u273B Which AI should I use?\n"
                      "   Ollama (local or cloud)\n"
                      "\n"
                      "   Ollama runs entirely on your network or via a hosted endpoint.\n"
                      "\n"));
  auto provider =
      prompt_llm_prefilled(io.out, io.in, io.terminal, saved ? saved->llm_provider : std::nullopt);
  if (!provider) return std::move(provider).error();

  ZEFRA_TRY(write_out(io.out, "\n"));
  auto register_cloud =
      prompt_yes_no(io.out, io.in, "Register with zefra Cloud for remote management?", false);
  if (!register_cloud) return std::move(register_cloud).error();
  std::optional<CloudConfig> cloud;
  if (*register_cloud) {
    std::optional<CloudConfig> stored;
    if (auto read = client.get_cloud_config()) stored = std::move(*read);
    CloudConfig wanted;
    wanted.api_base_url = default_cloud_api_base(stored, io.sources);
    ZEFRA_TRY(write_out(io.out, fmt::format("  I'll register with: {}\n", *wanted.api_base_url)));
    if (stored && stored->access_key && !stored->access_key->empty()) {
      ZEFRA_TRY(write_out(io.out, "  Using the access key already on this device.\n"));
      wanted.access_key = stored->access_key;
    } else {
      auto key = prompt_secret(io.out, io.in, io.terminal, "Registration access key", "", true);
      if (!key) return std::move(key).error();
      wanted.access_key = std::move(*key);
    }
    cloud = std::move(wanted);
  }

  LoadedSetup setup;
  setup.draft.device_name = *device_name;
  setup.draft.timezone = *timezone;
  setup.draft.llm_provider = std::move(*provider);
  setup.cloud = cloud;
  setup.wait_timeout_seconds = kWaitTimeoutSeconds;
  ZEFRA_TRY(validate_client_side(setup));
  const SetupDraftRequest& draft = setup.draft;

  ZEFRA_TRY(write_out(io.out, "\nHere's what I'll set up:\n"));
  ZEFRA_TRY(print_review(io.out, draft, cloud));
  auto ready = prompt_yes_no(io.out, io.in, "Ready to install?", true);
  if (!ready) return std::move(ready).error();
  if (!*ready) {
    if (auto stored = client.put_draft(draft); !stored) return std::move(stored).error();
    ZEFRA_TRY(write_out(
        io.out, "Cancelled. Your draft is saved \u2014 re-run zefra-setup to continue later.\n"));
    ZEFRA_TRY(flush_out(io.out));
    return 0;
  }

  ZEFRA_TRY(write_out(io.out, "\nInstalling\u2026\n"));
  ZEFRA_TRY(flush_out(io.out));
  if (cloud) {
    std::optional<CloudConfig> stored;
    if (auto read = client.get_cloud_config()) stored = std::move(*read);
    if (cloud_settings_differ(stored, *cloud)) {
      if (auto sent = client.put_cloud_config(*cloud); !sent) return std::move(sent).error();
    }
  }
  if (auto stored = client.put_draft(draft); !stored) return std::move(stored).error();
  auto started = client.start(InstallStartRequest{});
  if (!started) return std::move(started).error();
  ZEFRA_TRY(write_out(io.out, fmt::format("{}\n", started->message)));
  write_progress_line(io, started->progress);
  auto waited = wait_for_install(io, client);
  if (!waited) return std::move(waited).error();

  std::optional<CloudConfig> cloud_now;
  if (auto read = client.get_cloud_config()) cloud_now = std::move(*read);
  std::optional<TroubleshootingDiagnosticsResponse> diagnostics;
  if (auto read = client.diagnostics()) diagnostics = std::move(*read);
  std::optional<std::string> claim_base;
  if (cloud_now && cloud_now->api_base_url) {
    claim_base = cloud_now->api_base_url;
  } else if (cloud) {
    claim_base = cloud->api_base_url;
  }
  const auto claim = claim_from(diagnostics, claim_base, *device_name);
  return write_report(io, *waited, claim,
                      fmt::format("\u2713 Setup complete for '{}'.\n", *device_name));
}

}  // namespace zefra
