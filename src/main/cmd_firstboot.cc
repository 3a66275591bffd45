// firstboot: the first-boot job (firstboot/firstboot.h) on the real filesystem, with the setup
// converged as apply --converge --json does it, in this process.
#include <ostream>
#include <utility>

#include "config/setup_source.h"
#include "firstboot/firstboot.h"
#include "install/outcome.h"
#include "main/commands.h"
#include "util/command.h"

namespace zefra {
namespace {

bool token_from_command_line(const SetupTokenChoice& token) {
  return token.token && token.source.starts_with("--setup-token");
}

// agetty shows the new issue file at once; without agetty, at the next login screen.
void reload_login_screens() { (void)run_command({"agetty", "--reload"}); }

}  // namespace

Result<ExitCode> cmd_firstboot(const LocalApiClient& client, const commands::Firstboot& args,
                               const SetupTokenChoice& token, Streams io, const Env& env) {
  firstboot::Options options;
  options.at = firstboot::Locations{args.boot_dirs, args.etc_dir, args.state_dir, args.issue_dir};
  options.env_file = args.env_file;

  firstboot::Service service;
  service.converge = [&](const LoadedSetup& loaded, const Env& values_env,
                         std::ostream& err) -> Result<firstboot::ConvergeOutcome> {
    // The env file may hold the setup token; one given on the command line wins.
    std::optional<std::string> chosen = token.token;
    if (!token_from_command_line(token)) {
      ZEFRA_TRY_ASSIGN(chosen, resolve_setup_token(std::nullopt, std::nullopt, values_env));
    }
    const LocalApiClient with_token = client.with_setup_token(std::move(chosen));
    ZEFRA_TRY_ASSIGN(ConvergeResult converged,
                     converge_to_document(with_token, loaded, install::ConvergeOptions{},
                                          std::nullopt, Streams{io.out, err, LiveMode{}}));
    return firstboot::ConvergeOutcome{converged.status, std::move(converged.document),
                                      std::move(converged.action), std::move(converged.outcome),
                                      std::move(converged.claim)};
  };
  // Reads only: GETs, which need no token.
  service.read_claim = [&]() -> Result<ClaimHandoff> {
    ZEFRA_TRY(client.health());
    return install::read_claim_for_saved_setup_or_error(client);
  };
  service.reload_issue = reload_login_screens;

  // Every file first boot opens is held to the bound of a setup file.
  RealFileSystem fs(kMaxSetupFileBytes);
  return firstboot::run(options, fs, env, service, io.out, io.err);
}

}  // namespace zefra
