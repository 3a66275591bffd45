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
#include "wizard/wizard.h"

namespace zefra {
namespace {

constexpr std::chrono::seconds kRequestTimeout{30};

}  // namespace

Result<ExitCode> run(int argc, const char* const* argv) {
  const std::size_t help_width = isatty(STDOUT_FILENO) == 1 ? terminal_columns(STDOUT_FILENO) : 0;
  auto parsed = parse_cli(argc, argv, std::cout, std::cerr, help_width);
  if (const ExitCode* status = std::get_if<ExitCode>(&parsed)) return *status;
  Cli cli = std::get<Cli>(std::move(parsed));

  // The token and the client are settled for every subcommand, also for the ones that never
  // contact the service, so a bad token file fails the same way everywhere.
  ZEFRA_TRY_ASSIGN(std::optional<std::string> token,
                   resolve_setup_token(cli.setup_token, cli.setup_token_file));
  LocalApiClient client = LocalApiClient::create(LocalApiClientConfig{
      cli.api_base, std::move(token), kRequestTimeout, cli.service_timeout_seconds});

  const bool json = cli.json;
  if (!cli.command) return run_wizard(std::move(client), json);

  Streams io{std::cout, std::cerr, live_mode(STDERR_FILENO, process_env())};
  const LocalApiClient& api = client;
  return std::visit(
      [&](auto& cmd) -> Result<ExitCode> {
        using C = std::decay_t<decltype(cmd)>;
        if constexpr (std::is_same_v<C, commands::Wizard>) {
          return run_wizard(std::move(client), json);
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
        } else {
          static_assert(std::is_same_v<C, commands::ClearDraft>);
          return cmd_clear_draft(api, cmd.yes, json, io);
        }
      },
      *cli.command);
}

}  // namespace zefra
