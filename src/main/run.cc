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
#include "expand/env_file.h"
#include "main/cli.h"
#include "main/commands.h"
#include "util/system_sources.h"
#include "wizard/wizard.h"

namespace zefra {
namespace {

constexpr std::chrono::seconds kRequestTimeout{30};
// Long enough for a device whose local service starts slowly on its first boot.
constexpr std::uint64_t kFirstbootServiceTimeoutSeconds = 600;

bool runs_wizard(const Cli& cli) {
  return !cli.command || std::holds_alternative<commands::Wizard>(*cli.command);
}

bool runs_firstboot(const Cli& cli) {
  return cli.command && std::holds_alternative<commands::Firstboot>(*cli.command);
}

// validate's and apply's --env-file (firstboot reads its own files).
std::optional<std::filesystem::path> env_file_of(const Cli& cli) {
  if (!cli.command) return std::nullopt;
  if (const auto* validate = std::get_if<commands::Validate>(&*cli.command)) {
    return validate->env_file;
  }
  if (const auto* apply = std::get_if<commands::Apply>(&*cli.command)) return apply->env_file;
  return std::nullopt;
}

}  // namespace

Result<ExitCode> run(int argc, const char* const* argv) {
  const std::size_t help_width = isatty(STDOUT_FILENO) == 1 ? terminal_columns(STDOUT_FILENO) : 0;
  auto parsed = parse_cli(argc, argv, process_env(), std::cout, std::cerr, help_width);
  if (const ExitCode* status = std::get_if<ExitCode>(&parsed)) return *status;
  Cli cli = std::get<Cli>(std::move(parsed));

  // The wizard asks its questions on standard input, so the token cannot come from there.
  if (runs_wizard(cli) && cli.setup_token_file &&
      cli.setup_token_file->string() == kStandardInputTokenFile) {
    return Error(
        "the wizard cannot read the setup token from standard input (--setup-token-file -): it "
        "needs standard input for its questions; name a file or set ZEFRA_FERROX_SETUP_TOKEN");
  }

  // The env file's values answer ${NAME} references and may hold the setup token; nothing
  // else reads them. Read first: a bad line fails before anything else happens.
  std::optional<OverlayEnv> file_env;
  if (const auto env_file = env_file_of(cli)) {
    ZEFRA_TRY_ASSIGN(EnvFileValues values, read_env_file(*env_file));
    for (const auto& warning : values.warnings) std::cerr << warning << '\n';
    file_env.emplace(std::move(values.values), process_env());
  }
  const Env& env = file_env ? static_cast<const Env&>(*file_env) : process_env();

  // The token and the client are settled for every subcommand, also for the ones that never
  // contact the service, so a bad token file fails the same way everywhere.
  ZEFRA_TRY_ASSIGN(SetupTokenChoice token,
                   choose_setup_token(cli.setup_token, cli.setup_token_file, env, std::cin));
  if (runs_firstboot(cli) && !cli.service_timeout_given) {
    cli.service_timeout_seconds = kFirstbootServiceTimeoutSeconds;
  }
  const std::string token_source = token.source;

  // Trace lines share stderr with the live progress line of a wait.
  ErrLines err_lines(std::cerr);
  Trace trace{trace_level(cli.verbose, process_env()),
              [&err_lines](std::string_view line) { err_lines.write_line(line); }};
  LocalApiClient client = LocalApiClient::create(
      LocalApiClientConfig{cli.api_base, token.token, kRequestTimeout,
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
          return cmd_validate(api, cmd.file, cmd.push_draft, json, io, env);
        } else if constexpr (std::is_same_v<C, commands::Apply>) {
          return run_apply(api, cmd, json, io, env);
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
        } else if constexpr (std::is_same_v<C, commands::Firstboot>) {
          // The journal is no terminal: plain progress lines, each once.
          return cmd_firstboot(api, cmd, token, Streams{std::cout, std::cerr, LiveMode{}});
        } else {
          static_assert(std::is_same_v<C, commands::Template>);
          return cmd_template(cmd, json, io);
        }
      },
      *cli.command);
}

}  // namespace zefra
