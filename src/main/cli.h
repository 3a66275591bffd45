// The command line: the global options, and the subcommand chosen from the command table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "client/api_base.h"
#include "main/command.h"
#include "main/definition.h"
#include "util/env.h"
#include "util/result.h"
#include "version.h"

namespace zefra {

struct Cli {
  std::string api_base = kDefaultApiBase;
  std::optional<std::string> setup_token;
  std::optional<std::filesystem::path> setup_token_file;
  bool json = false;
  std::uint64_t service_timeout_seconds = 0;  // 0: the first health probe is not retried
  bool service_timeout_given = false;         // --service-timeout was on the command line
  int verbose = 0;                            // how often -v/--verbose was given
  ApiBaseSource api_base_source = ApiBaseSource::built_in;
  std::string command_name;  // the subcommand given; empty: none, and the table's first runs
  std::shared_ptr<const Command> command;        // with its options; nullptr when none was given
  std::shared_ptr<const Definition> definition;  // what help and completion read
};

// "zefra-setup 0.1.0": what --version and -V print, through the parser or without it.
inline std::string version_line() { return std::string("zefra-setup ") + kVersion; }

// Whether the arguments are exactly `--version` or `-V`, which main answers without building
// the command line.
bool asks_only_version(int argc, const char* const* argv);

// Parses the arguments (ZEFRA_SETUP_API_BASE in `env` is the --api-base fallback). Help and
// version are printed on `out` (status 0), usage errors with a hint on `err` (status 2); then
// the status to exit with is returned instead of a Cli. Help is laid out for a terminal
// `terminal_width` columns wide, or for 80 columns when `out` is no terminal (0). An unknown
// subcommand or option that is close to a known one is followed by "Did you mean `NAME`?".
std::variant<Cli, ExitCode> parse_cli(int argc, const char* const* argv, const Env& env,
                                      std::ostream& out, std::ostream& err,
                                      std::size_t terminal_width = 0);

}  // namespace zefra
