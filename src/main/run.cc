// run: parse the command line, choose the setup token, build the one client, dispatch.
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "client/local_api_client.h"
#include "main/cli.h"
#include "main/commands.h"
#include "wizard/defaults.h"
#include "wizard/wizard.h"

namespace zefra {
namespace {

constexpr std::chrono::seconds kRequestTimeout{30};

bool runs_wizard(const Cli& cli) {
  return !cli.command || std::holds_alternative<commands::Wizard>(*cli.command);
}

}  // namespace

Result<ExitCode> run(int argc, const char* const* argv) {
  const std::size_t help_width = isatty(STDOUT_FILENO) == 1 ? terminal_columns(STDOUT_FILENO) : 0;
  auto parsed = parse_cli(argc, argv, std::cout, std::cerr, help_width);
  if (const ExitCode* status = std::get_if<ExitCode>(&parsed)) return *status;
  Cli cli = std::get<Cli>(std::move(parsed));

  // The wizard asks its questions on standard input, so the token cannot come from there.
  if (runs_wizard(cli) && cli.setup_token_file &&
      cli.setup_token_file->string() == kStandardInputTokenFile) {
    return Error(
        "the wizard cannot read the setup token from standard input (--setup-token-file -): it "
        "needs standard input for its questions; name a file or set ZEFRA_FERROX_SETUP_TOKEN");
  }

  // The token and the client are settled for every subcommand, also for the ones that never
  // contact the service, so a bad token file fails the same way everywhere.
  ZEFRA_TRY_ASSIGN(SetupTokenChoice token, choose_setup_token(cli.setup_token, cli.setup_token_file,
                                                              process_env(), std::cin));
  const std::string token_source = token.source;

  // Trace lines share stderr with the live progress line of a wait.
  ErrLines err_lines(std::cerr);
  Trace trace{trace_level(cli.verbose, process_env()),
              [&err_lines](std::string_view line) { err_lines.write_line(line); }};
  LocalApiClient client = LocalApiClient::create(
      LocalApiClientConfig{cli.api_base, std::move(token.token), kRequestTimeout,
                           cli.service_timeout_seconds},
      std::move(trace));

  const bool json = cli.json;
  if (!cli.command) return run_wizard(std::move(client), json, &err_lines);

  LiveMode err_mode = live_mode(STDERR_FILENO, process_env());
  err_mode.shared = &err_lines;
  Streams io{std::cout, std::cerr, err_mode};
  const LocalApiClient& api = client;
  return std::visit(
      [&](auto& cmd) -> Result<ExitCode> {
        using C = std::decay_t<decltype(cmd)>;
        if constexpr (std::is_same_v<C, commands::Wizard>) {
          return run_wizard(std::move(client), json, &err_lines);
        } else if constexpr (std::is_same_v<C, commands::Status>) {
          return cmd_status(api, json, io);
        } else if constexpr (std::is_same_v<C, commands::Validate>) {
          return cmd_validate(api, cmd.file, cmd.push_draft, json, io);
        } else if constexpr (std::is_same_v<C, commands::Apply>) {
          return run_apply(api, cmd, json, io);
        } else if constexpr (std::is_same_v<C, commands::Progress>) {
          return cmd_progress(api, cmd.follow, cmd.wait_timeout_seconds, json, io);
        } else if constexpr (std::is_same_v<C, commands::Checkpoints>) {
          return cmd_checkpoints(api, json, io);
        } else if constexpr (std::is_same_v<C, commands::Resume>) {
          return cmd_resume(api, cmd.from, cmd.wait, cmd.wait_timeout_seconds, json, io);
        } else if constexpr (std::is_same_v<C, commands::ClearDraft>) {
          return cmd_clear_draft(api, cmd.yes, json, io);
        } else if constexpr (std::is_same_v<C, commands::Diagnose>) {
          const SystemDefaultSources system;
          return cmd_diagnose(api, DiagnoseOrigins{cli.api_base_source, token_source}, json, io,
                              system);
        } else {
          static_assert(std::is_same_v<C, commands::Template>);
          return cmd_template(cmd, json, io);
        }
      },
      *cli.command);
}

}  // namespace zefra
