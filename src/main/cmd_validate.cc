/*
 * Checks a setup file and, when asked, stages it on the service as a draft. cmd_validate loads the
 * file, prints its warnings and validates it, then hands the result to report_offline or
 * push_setup. Only the push path makes service calls, so a plain check works with no service
 * running. Each path ends in its own JSON document or a short text.
 */
#include "main/cmd_validate.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <ostream>
#include <utility>

#include "config/setup_file.h"
#include "config/validate.h"
#include "install/install.h"
#include "main/cli.h"
#include "main/option_texts.h"
#include "output/output.h"
#include "util/terminal_text.h"

namespace zefra {
namespace {

using nlohmann::ordered_json;

// Keeps a missing value in the document as null instead of dropping its key.
ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

// Both documents go through here, so their keys come out sorted whatever order the callers assign
// them in.
Result<ExitCode> print_document(std::ostream& out, const ordered_json& doc) {
  ZEFRA_TRY(print_json(out, sorted_keys(doc)));
  return 0;
}

// Validation guarantees an LLM provider, so the summary can name its kind.
Result<ExitCode> report_offline(const LoadedSetup& loaded, bool json, Streams io) {
  const auto& draft = loaded.draft;
  const std::string llm_kind(to_string(draft.llm_provider->kind));
  if (json) {
    ordered_json doc;
    doc["device_name"] = optional_text(draft.device_name);
    doc["gateway_count"] = draft.gateways.size();
    doc["llm_kind"] = llm_kind;
    doc["pushed"] = false;
    doc["valid"] = true;
    return print_document(io.out, doc);
  }
  io.out << "Config valid.\n";
  // The name comes from the file (or the environment): shown escaped.
  if (draft.device_name) {
    io.out << fmt::format("  device_name: {}\n", escape_for_terminal(*draft.device_name));
  }
  io.out << fmt::format("  llm: {}\n", llm_kind);
  io.out << fmt::format("  gateways: {}\n", draft.gateways.size());
  return 0;
}

// Health is asked for first, so a service that fails it is sent no draft.
Result<ExitCode> push_setup(const LocalApiClient& client, const LoadedSetup& loaded, bool json,
                            Streams io) {
  ZEFRA_TRY(client.health());
  // Staged only: the install is not started.
  ZEFRA_TRY_ASSIGN(
      const SetupDraftView view,
      install::stage(client, loaded.draft, loaded.cloud, install::CloudSending::whenever_present));
  // Name and version come from the view the service returned, not from the file. This document
  // carries draft_version where the offline one has gateway_count and llm_kind; pushed tells the
  // two apart.
  if (json) {
    ordered_json doc;
    doc["device_name"] = optional_text(view.device_name);
    doc["draft_version"] = view.version;
    doc["pushed"] = true;
    doc["valid"] = true;
    return print_document(io.out, doc);
  }
  io.out << fmt::format("Config valid. Draft pushed (version {}).\n", view.version);
  return 0;
}

Result<ExitCode> cmd_validate(const LocalApiClient& client, const std::filesystem::path& file,
                              bool push_draft, bool json, Streams io, const Env& env) {
  ZEFRA_TRY_ASSIGN(const LoadedSetup loaded, load_setup_file(file, env));
  // Warnings are printed before validation, so they appear even when the file is then rejected,
  // and they go to the error stream, which keeps the JSON on standard output parseable.
  for (const auto& warning : loaded.warnings) warn_stderr(io.err, warning);
  // Must stay ahead of both branches: report_offline dereferences the LLM provider without testing
  // it, and push_setup would otherwise stage a setup that had not been checked.
  ZEFRA_TRY(validate_client_side(loaded));
  if (!push_draft) return report_offline(loaded, json, io);
  return push_setup(client, loaded, json, io);
}

}  // namespace

void define_command(Options& o, ValidateOptions& options) {
  o.path("--file", options.file, "FILE", "Setup file to check (YAML or JSON)")
      .offers(ValueKind::setup_file)
      .required();
  o.flag("--push-draft", options.push_draft,
         "Also PUT the draft to local-api without starting install");
  o.path("--env-file", options.env_file, "FILE", kEnvFileHelp).offers(ValueKind::any_file);
}

Result<ExitCode> run_command(const Context& context, const ValidateOptions& options) {
  return cmd_validate(*context.client, options.file, options.push_draft, context.cli.json,
                      context.io, context.env);
}

}  // namespace zefra
