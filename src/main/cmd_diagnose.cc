// diagnose: collects the facts, judges them and prints the report (diagnose/).
#include <vector>

#include "diagnose/diagnose.h"
#include "main/commands.h"
#include "output/output.h"

namespace zefra {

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

}  // namespace zefra
