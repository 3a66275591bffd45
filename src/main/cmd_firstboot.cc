#include "main/cmd_firstboot.h"

#include <ostream>
#include <string>
#include <utility>

#include "config/setup_source.h"
#include "firstboot/firstboot.h"
#include "firstboot/locations.h"
#include "install/outcome.h"
#include "main/cli.h"
#include "main/cmd_apply.h"
#include "main/option_texts.h"
#include "util/program.h"

namespace zefra {
namespace {

bool token_from_command_line(const SetupTokenChoice& token) {
  return token.token && token.source.starts_with("--setup-token");
}

// agetty shows the new issue file at once; without agetty, at the next login screen.
void reload_login_screens() { (void)run_program({"agetty", "--reload"}); }

Result<ExitCode> cmd_firstboot(const LocalApiClient& client, const FirstbootOptions& args,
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

}  // namespace

void define_command(Options& o, FirstbootOptions& options) {
  // The defaults are the program's one list of locations, which the unit's conditions are
  // checked against.
  const firstboot::Locations at = firstboot::default_locations();
  options.boot_dirs = at.boot_dirs;
  options.etc_dir = at.etc_dir;
  options.state_dir = at.state_dir;
  options.issue_dir = at.issue_dir;
  std::string boot_default;
  for (const auto& dir : at.boot_dirs) {
    boot_default += (boot_default.empty() ? "" : " ") + dir.string();
  }
  o.paths("--boot-dir", options.boot_dirs, "DIR",
          "Boot partition to look in, once per directory (default " + boot_default + ")")
      .offers(ValueKind::any_file);
  o.path("--etc-dir", options.etc_dir, "DIR",
         "Where the setup is kept on the device (default " + at.etc_dir.string() + ")")
      .offers(ValueKind::any_file);
  o.path("--state-dir", options.state_dir, "DIR",
         "Where firstboot.json is written (default " + at.state_dir.string() + ")")
      .offers(ValueKind::any_file);
  o.path("--issue-dir", options.issue_dir, "DIR",
         "Where the login screen's claim code goes (default " + at.issue_dir.string() + ")")
      .offers(ValueKind::any_file);
  o.path("--env-file", options.env_file, "FILE", std::string(kEnvFileHelp) + " (over setup.env)")
      .offers(ValueKind::any_file);
}

Result<ExitCode> run_command(const Context& context, const FirstbootOptions& options) {
  // The journal is no terminal: plain progress lines, each once.
  return cmd_firstboot(*context.client, options, *context.token,
                       Streams{context.io.out, context.io.err, LiveMode{}}, context.env);
}

}  // namespace zefra
