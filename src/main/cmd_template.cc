/*
 * Turns the chosen provider and gateway spellings into kinds and prints a starting setup file for
 * them, as YAML or JSON. No service is called. Unknown kinds and conflicting formats are rejected
 * before anything is printed.
 */
#include "main/cmd_template.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "main/cli.h"
#include "main/option_texts.h"
#include "main/value_checks.h"
#include "output/output.h"
#include "template/setup_template.h"

namespace zefra {
namespace {

Result<ExitCode> cmd_template(const TemplateOptions& args, bool json, Streams io) {
  ZEFRA_TRY_ASSIGN(const LlmProviderKind llm, parse_llm_kind(args.llm));
  std::vector<GatewayKind> gateways;
  // Order and repeats are kept: giving the same gateway twice passes two entries to the template.
  // With no --gateway the list stays empty.
  for (const auto& spelling : args.gateways) {
    const auto kind = gateway_kind_from_wire(spelling);
    if (!kind) return Error("unknown gateway kind '" + spelling + "'");
    gateways.push_back(*kind);
  }
  // An absent format equals neither string, so --json alone passes this test and prints JSON
  // below. Only an explicit --format yaml conflicts with it, while --format json and --json ask
  // for the same thing.
  if (json && args.format == std::optional<std::string>("yaml")) {
    return Error("template --format yaml cannot be printed with --json");
  }
  if (json || args.format == std::optional<std::string>("json")) {
    ZEFRA_TRY(print_json(io.out, setup_template_json(llm, gateways, args.cloud)));
    return 0;
  }
  io.out << setup_template_yaml(llm, gateways, args.cloud) << std::flush;
  return 0;
}

}  // namespace

void define_command(Options& o, TemplateOptions& options) {
  o.text("--llm", options.llm, "LLM", llm_help())
      .offers(ValueKind::llm_kind)
      .required()
      .check(llm_kind_error);
  o.texts("--gateway", options.gateways, "GATEWAY",
          "Gateway kind, once per gateway: " + gateway_kind_choices("|"))
      .offers(ValueKind::gateway_kind)
      .check(gateway_kind_error);
  o.flag("--cloud", options.cloud, "Add registration with zefra Cloud");
  o.text("--format", options.format, "FORMAT", "yaml (default) or json").one_of({"yaml", "json"});
}

Result<ExitCode> run_command(const Context& context, const TemplateOptions& options) {
  return cmd_template(options, context.cli.json, context.io);
}

}  // namespace zefra
