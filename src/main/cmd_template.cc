// template: a starting setup file for the chosen kinds, YAML with a comment on every key or
// JSON (written by the template module).
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "main/commands.h"
#include "output/output.h"
#include "template/setup_template.h"

namespace zefra {

Result<ExitCode> cmd_template(const commands::Template& args, bool json, Streams io) {
  ZEFRA_TRY_ASSIGN(const LlmProviderKind llm, parse_llm_kind(args.llm));
  std::vector<GatewayKind> gateways;
  for (const auto& spelling : args.gateways) {
    const auto kind = gateway_kind_from_wire(spelling);
    if (!kind) return Error("unknown gateway kind '" + spelling + "'");
    gateways.push_back(*kind);
  }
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

}  // namespace zefra
