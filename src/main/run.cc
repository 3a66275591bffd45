#include "main/run.h"

#include <unistd.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "client/local_api_client.h"
#include "expand/env_file.h"
#include "main/cli.h"
#include "main/command_table.h"
#include "main/trace_level.h"
#include "output/live_progress.h"
#include "qr/fit.h"
#include "util/system_sources.h"

namespace zefra {
namespace {

constexpr std::chrono::seconds kRequestTimeout{30};

// Standard output's terminal, asked for its size when a QR code is drawn on it. A terminal
// that cannot take colour sequences (TERM=dumb) counts as none: the code's colours are what
// make it scan. One that cannot tell its size counts as the console's.
TerminalScreen stdout_terminal(const Env& env) {
  if (!is_live_terminal(STDOUT_FILENO, env)) return {};
  return []() -> std::optional<qr::ScreenSize> {
    const TerminalSize size = terminal_size(STDOUT_FILENO);
    if (size.columns == 0 || size.rows == 0) return qr::kConsoleSize;
    return qr::ScreenSize{static_cast<int>(size.columns), static_cast<int>(size.rows)};
  };
}

}  // namespace

Result<ExitCode> run(int argc, const char* const* argv) {
  const std::size_t help_width = isatty(STDOUT_FILENO) == 1 ? terminal_columns(STDOUT_FILENO) : 0;
  auto parsed = parse_cli(argc, argv, process_env(), std::cout, std::cerr, help_width);
  if (const ExitCode* status = std::get_if<ExitCode>(&parsed)) return *status;
  Cli cli = std::get<Cli>(std::move(parsed));
  // Without a subcommand, the table's first row runs.
  const std::shared_ptr<const Command> command =
      cli.command ? cli.command : std::shared_ptr<const Command>(command_table().front().make());

  // Trace lines share stderr with the live progress line of a wait.
  ErrLines err_lines(std::cerr);
  if (command->takes_words()) {
    return command->run(Context{cli, process_env(), Streams{std::cout, std::cerr}, err_lines});
  }

  // The wizard asks its questions on standard input, so the token cannot come from there.
  if (command->reads_standard_input() && cli.setup_token_file &&
      cli.setup_token_file->string() == kStandardInputTokenFile) {
    return Error(
        "the wizard cannot read the setup token from standard input (--setup-token-file -): it "
        "needs standard input for its questions; name a file or set ZEFRA_FERROX_SETUP_TOKEN");
  }

  // The env file's values answer ${NAME} references and may hold the setup token; nothing
  // else reads them. Read first: a bad line fails before anything else happens.
  std::optional<OverlayEnv> file_env;
  if (const auto env_file = command->env_file()) {
    ZEFRA_TRY_ASSIGN(EnvFileValues values, read_env_file(*env_file));
    for (const auto& warning : values.warnings) std::cerr << warning << '\n';
    file_env.emplace(std::move(values.values), process_env());
  }
  const Env& env = file_env ? static_cast<const Env&>(*file_env) : process_env();

  // The token and the client are settled for every subcommand, also for the ones that never
  // contact the service, so a bad token file fails the same way everywhere.
  ZEFRA_TRY_ASSIGN(const SetupTokenChoice token,
                   choose_setup_token(cli.setup_token, cli.setup_token_file, env, std::cin));
  if (!cli.service_timeout_given) {
    cli.service_timeout_seconds = command->default_service_timeout_seconds();
  }

  Trace trace{trace_level(cli.verbose, process_env()),
              [&err_lines](std::string_view line) { err_lines.write_line(line); }};
  LocalApiClient client = LocalApiClient::create(
      LocalApiClientConfig{cli.api_base, token.token, kRequestTimeout, cli.service_timeout_seconds},
      std::move(trace));

  LiveMode err_mode = live_mode(STDERR_FILENO, process_env());
  err_mode.shared = &err_lines;
  const Streams io{std::cout, std::cerr, err_mode, stdout_terminal(process_env())};
  return command->run(Context{cli, env, io, err_lines, &client, &token});
}

}  // namespace zefra
