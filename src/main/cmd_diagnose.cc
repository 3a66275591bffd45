#include "main/cmd_diagnose.h"

#include <string>
#include <vector>

#include "diagnose/diagnose.h"
#include "main/cli.h"
#include "output/output.h"
#include "util/system_sources.h"

namespace zefra {
namespace {

// Where the run's base URL and setup token came from, for diagnose to report.
struct DiagnoseOrigins {
  ApiBaseSource api_base = ApiBaseSource::built_in;
  std::string setup_token;  // SetupTokenChoice::source; empty: no token
};

// Reads only; every failed read becomes a finding. Status 1 when a finding is an error.
// `system` supplies /etc/os-release, the kernel release and timedatectl.
Result<ExitCode> cmd_diagnose(const LocalApiClient& client, const DiagnoseOrigins& origins,
                              bool json, Streams io, const DefaultSources& system) {
  DiagnoseFacts facts;
  facts.base_url_source = origins.api_base;
  facts.token_source = origins.setup_token;
  collect_system_facts(facts, system);
  // Neither collector's result is checked here, so a service that does not answer still leads to a
  // printed report.
  collect_service_facts(facts, client);
  const std::vector<Finding> findings = findings_of(facts);

  if (json) {
    ZEFRA_TRY(print_json(io.out, report_document(facts, findings)));
  } else {
    print_report(io.out, facts, findings);
    io.out.flush();
  }
  // Checked after printing, so the report is complete whatever the status. Findings of other
  // severities alone give 0; one error among them gives 1.
  for (const auto& f : findings) {
    if (f.severity == "error") return 1;
  }
  return 0;
}

}  // namespace

Result<ExitCode> run_command(const Context& context, const DiagnoseOptions&) {
  const SystemDefaultSources system;
  return cmd_diagnose(*context.client,
                      DiagnoseOrigins{context.cli.api_base_source, context.token->source},
                      context.cli.json, context.io, system);
}

}  // namespace zefra
