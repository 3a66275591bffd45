/*
 * Turns typed answers into a LoadedSetup, checks it locally and shows it before anything is
 * stored. Answers live in local variables until the last yes/no, so a failed write or an
 * interrupted question leaves through ZEFRA_TRY with nothing staged. After that question
 * install::stage runs either way: with the draft alone when declined, with the cloud settings as
 * well when confirmed, and only then is the install started and followed. The two printers share
 * the line helpers but take different types: a draft request holding secret values, and a saved
 * draft's view holding only their names.
 */
#include "wizard/collect.h"

#include <fmt/format.h>

#include <ostream>
#include <string>

#include "config/loaded_setup.h"
#include "config/validate.h"
#include "install/install.h"
#include "install/outcome.h"
#include "util/terminal_text.h"
#include "wizard/constants.h"
#include "wizard/defaults.h"
#include "wizard/prompts.h"
#include "wizard/report.h"

namespace zefra {
namespace {

// Stands in for an absent optional only; a value that is present but empty prints as empty.
constexpr const char* kNoValue = "\u2014";
// Fixed text, so the line shows neither a secret's characters nor its length.
constexpr const char* kMasked = "********";

// A missing draft and a missing key both give nullopt, so callers can chain value_or. A stored
// empty string is returned as it is and does not trigger the fallback.
std::optional<std::string> setting(const std::optional<LlmProviderDraftView>& prefill,
                                   const std::string& key) {
  if (!prefill) return std::nullopt;
  const auto it = prefill->settings.find(key);
  if (it == prefill->settings.end()) return std::nullopt;
  return it->second;
}

Result<void> write_identity_lines(std::ostream& out, const std::optional<std::string>& device_name,
                                  const std::optional<std::string>& timezone) {
  ZEFRA_TRY(write_out(
      out, fmt::format("  Device : {}\n", escape_for_terminal(device_name.value_or(kNoValue)))));
  return write_out(
      out, fmt::format("  Zone   : {}\n", escape_for_terminal(timezone.value_or(kNoValue))));
}

// Prints every setting in clear text, so it must be given the settings map and not the secrets;
// callers pass secret names to write_masked_line instead.
Result<void> write_ai_lines(std::ostream& out, LlmProviderKind kind, const StringMap& settings) {
  ZEFRA_TRY(write_out(out, fmt::format("  AI     : {}\n", to_string(kind))));
  for (const auto& [key, value] : settings) {
    ZEFRA_TRY(write_out(out, fmt::format("          {}: {}\n", escape_for_terminal(key),
                                         escape_for_terminal(value))));
  }
  return {};
}

// Takes the name alone, which keeps the secret's value out of the formatting code.
Result<void> write_masked_line(std::ostream& out, const std::string& key) {
  return write_out(out, fmt::format("          {}: {}\n", escape_for_terminal(key), kMasked));
}

// Loops until the answer is 1, 2 or empty; the caller prints the heading above the options. Typing
// "+2" returns 2, because the parser drops a leading plus, while "3" or "abc" prints the range and
// shows the marker again without repeating the options.
Result<std::size_t> ask_provider_choice(std::ostream& out, std::istream& in,
                                        std::size_t default_choice) {
  ZEFRA_TRY(write_out(out, "   1) Ollama Cloud\n"));
  ZEFRA_TRY(write_out(out, "   2) Local Ollama\n"));
  for (;;) {
    ZEFRA_TRY(write_out(out, fmt::format("> [{}] ", default_choice)));
    // The marker has no line end, so it is flushed to be visible before the read blocks.
    ZEFRA_TRY(flush_out(out));
    ZEFRA_TRY_ASSIGN(const auto answer, read_answer(in));
    if (answer.text.empty()) {
      ZEFRA_TRY(write_out(out, "\n"));
      return default_choice;
    }
    const auto number = parse_unsigned_answer(answer.text);
    if (number && (*number == 1 || *number == 2)) {
      ZEFRA_TRY(write_out(out, "\n"));
      return static_cast<std::size_t>(*number);
    }
    ZEFRA_TRY(write_out(out, fmt::format("  Enter a number {}\u2013{}.\n", 1, 2)));
  }
}

}  // namespace

// Both branches set the same three settings: base_url, provider and default. The hosted one fixes
// the address and insists on a key; the local one asks for the address and accepts no key. The
// kind is the same either way, so the "provider" setting is what tells the two apart when a saved
// draft is loaded again.
Result<LlmProviderDraftRequest> prompt_llm_prefilled(
    std::ostream& out, std::istream& in, Terminal& terminal,
    const std::optional<LlmProviderDraftView>& prefill) {
  // Without a saved provider the suggestion is 1. With one it is 1 only if "provider" equals
  // kHostedProvider: a saved "ollama-cloud" gives 1, while "ollama" or a missing setting gives 2.
  const std::size_t default_choice =
      !prefill || setting(prefill, "provider") == std::optional<std::string>(kHostedProvider) ? 1
                                                                                              : 2;
  ZEFRA_TRY_ASSIGN(const std::size_t choice, ask_provider_choice(out, in, default_choice));

  LlmProviderDraftRequest provider;
  provider.kind = LlmProviderKind::ollama;
  if (choice == 1) {
    provider.settings["base_url"] = kHostedOllamaEndpoint;
    provider.settings["provider"] = kHostedProvider;
    ZEFRA_TRY_ASSIGN(provider.settings["default"],
                     prompt_question(out, in, "Default model",
                                     setting(prefill, "default").value_or(kHostedDefaultModel)));
    // The key is required here: an empty entry returns an error and ends the run instead of asking
    // again.
    ZEFRA_TRY_ASSIGN(provider.secrets["api_key"],
                     prompt_secret(out, in, terminal, "Ollama cloud API key", "", true));
    return provider;
  }

  // The key serves twice, to look up the saved value and to store the new one, so both must use
  // the same spelling.
  struct VisibleRow {
    const char* key;
    const char* question;
    std::string help;
    const char* fallback;
  };
  const VisibleRow rows[] = {
      {"base_url", "Base URL",
       fmt::format("Local: {} \u2014 Cloud: {}", kLocalOllamaV1Url, kHostedOllamaEndpoint),
       kLocalOllamaV1Url},
      {"default", "Default model", "Model name Ollama should run.", kLocalOllamaDefaultModel},
  };
  // The saved value is suggested first and the row's fallback only when the setting is absent.
  for (const auto& row : rows) {
    ZEFRA_TRY(write_out(out, fmt::format("  {}\n", row.help)));
    ZEFRA_TRY_ASSIGN(
        std::string answer,
        prompt_question(out, in, row.question, setting(prefill, row.key).value_or(row.fallback)));
    if (!answer.empty()) provider.settings[row.key] = std::move(answer);
  }
  // A stored key is never offered back: the question always starts empty.
  ZEFRA_TRY(write_out(out, "  Optional. Required for hosted Ollama.\n"));
  ZEFRA_TRY_ASSIGN(std::string key,
                   prompt_secret(out, in, terminal, "API key (cloud only)", "", false));
  // An empty entry adds no map element, so the review shows no api_key line for it.
  if (!key.empty()) provider.secrets["api_key"] = std::move(key);
  provider.settings["provider"] = kLocalProvider;
  return provider;
}

// Reads only the name from each secrets entry. An absent `cloud` means registration was declined
// and prints "skip".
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
      ZEFRA_TRY(write_out(out, fmt::format("          {} ({})\n", escape_for_terminal(gateway.id),
                                           to_string(gateway.kind))));
    }
  }
  if (cloud) {
    ZEFRA_TRY(
        write_out(out, fmt::format("  Cloud  : {}\n",
                                   escape_for_terminal(cloud->api_base_url.value_or(kNoValue)))));
  } else {
    ZEFRA_TRY(write_out(out, "  Cloud  : skip\n"));
  }
  return write_out(out, "\n");
}

// The view lists secret names in secret_fields, so a masked line here means that a value is
// stored, not what it is.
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
      ZEFRA_TRY(write_out(out, fmt::format("          {} ({})\n", escape_for_terminal(gateway.id),
                                           to_string(gateway.kind))));
    }
  }
  if (cloud && cloud->api_base_url) {
    ZEFRA_TRY(
        write_out(out, fmt::format("  Cloud  : {}\n", escape_for_terminal(*cloud->api_base_url))));
  }
  return {};
}

Result<ExitCode> collect_review_install(WizardIo& io, const LocalApiClient& client,
                                        const std::optional<SetupDraftView>& prefill) {
  // Points into `prefill`, which must outlive it; null means that no draft was saved, which the
  // default_* functions accept.
  const SetupDraftView* saved = prefill ? &*prefill : nullptr;

  ZEFRA_TRY_ASSIGN(const std::string device_name,
                   prompt_question(io.out, io.in, "What should I call this device?",
                                   default_device_name(saved, io.sources)));
  ZEFRA_TRY(write_out(io.out, "\u2713 You're connected to your network.\n"));

  ZEFRA_TRY_ASSIGN(std::string timezone, prompt_question(io.out, io.in, "What timezone are you in?",
                                                         default_timezone(saved, io.sources)));

  ZEFRA_TRY(write_out(io.out,
                      "\n"
                      "\u273B Which AI should I use?\n"
                      "   Ollama (local or cloud)\n"
                      "\n"
                      "   Ollama runs entirely on your network or via a hosted endpoint.\n"
                      "\n"));
  ZEFRA_TRY_ASSIGN(
      LlmProviderDraftRequest provider,
      prompt_llm_prefilled(io.out, io.in, io.terminal, saved ? saved->llm_provider : std::nullopt));

  ZEFRA_TRY(write_out(io.out, "\n"));
  ZEFRA_TRY_ASSIGN(
      const bool register_cloud,
      prompt_yes_no(io.out, io.in, "Register with zefra Cloud for remote management?", false));
  // Stays empty unless registration is accepted; the review, the staging and the claim lookup
  // below all read that choice from it.
  std::optional<CloudConfig> cloud;
  if (register_cloud) {
    std::optional<CloudConfig> stored;
    // A failed read counts as nothing stored: the address then comes from the environment or the
    // built-in value, and the access key is asked for.
    if (auto read = client.get_cloud_config()) stored = std::move(read).value();
    CloudConfig wanted;
    // Set in every case, since the function returns a plain string; the dereference below relies
    // on that.
    wanted.api_base_url = default_cloud_api_base(stored, io.sources);
    ZEFRA_TRY(write_out(io.out, fmt::format("  I'll register with: {}\n",
                                            escape_for_terminal(*wanted.api_base_url))));
    // A stored key is reused only when it is present and not empty; otherwise a new one must be
    // typed.
    if (stored && stored->access_key && !stored->access_key->empty()) {
      ZEFRA_TRY(write_out(io.out, "  Using the access key already on this device.\n"));
      wanted.access_key = stored->access_key;
    } else {
      ZEFRA_TRY_ASSIGN(wanted.access_key, prompt_secret(io.out, io.in, io.terminal,
                                                        "Registration access key", "", true));
    }
    cloud = std::move(wanted);
  }

  // The time zone and the provider are moved in and must be read through `draft` from here on. The
  // device name and cloud settings are copied because the claim lookup and the final message still
  // use them.
  LoadedSetup setup;
  setup.draft.device_name = device_name;
  setup.draft.timezone = std::move(timezone);
  setup.draft.llm_provider = std::move(provider);
  setup.cloud = cloud;
  setup.wait_timeout_seconds = kDefaultWaitTimeoutSeconds;
  // Runs before the review, so a setup that fails the check is neither shown nor stored.
  ZEFRA_TRY(validate_client_side(setup));
  const SetupDraftRequest& draft = setup.draft;

  ZEFRA_TRY(write_out(io.out, "\nHere's what I'll set up:\n"));
  ZEFRA_TRY(print_review(io.out, draft, cloud));
  ZEFRA_TRY_ASSIGN(const bool ready, prompt_yes_no(io.out, io.in, "Ready to install?", true));
  if (!ready) {
    // Only the draft is kept for a later run; the cloud settings wait for a confirmed install.
    ZEFRA_TRY(install::stage(client, draft, std::nullopt, install::CloudSending::when_changed));
    ZEFRA_TRY(write_out(
        io.out, "Cancelled. Your draft is saved \u2014 re-run zefra-setup to continue later.\n"));
    ZEFRA_TRY(flush_out(io.out));
    return 0;
  }

  ZEFRA_TRY(write_out(io.out, "\nInstalling\u2026\n"));
  // Staging and starting may take a while; the flush puts the message on screen first.
  ZEFRA_TRY(flush_out(io.out));
  // Must come before the start, so that the install begins with these answers already stored; an
  // error here returns without starting anything.
  ZEFRA_TRY(install::stage(client, draft, cloud, install::CloudSending::when_changed));
  // No step name is passed, which asks for a run from the beginning and not a resume.
  ZEFRA_TRY_ASSIGN(const WaitResult waited, start_and_follow_shown(io, client, std::nullopt));

  const auto claim =
      install::read_claim(client, cloud ? cloud->api_base_url : std::nullopt, device_name);
  return write_report(
      io, waited, claim,
      fmt::format("\u2713 Setup complete for '{}'.\n", escape_for_terminal(device_name)));
}

}  // namespace zefra
