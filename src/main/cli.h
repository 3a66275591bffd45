// The command line: global options, the subcommands and their options.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "client/api_base.h"
#include "config/flags.h"
#include "util/env.h"
#include "util/result.h"
#include "version.h"

namespace zefra {

namespace commands {
struct Wizard {};
struct Status {};
struct Validate {
  std::filesystem::path file;
  bool push_draft = false;
  std::optional<std::filesystem::path> env_file = std::nullopt;  // values for ${NAME} references
};
struct Apply {
  std::optional<std::filesystem::path> file;
  // The setup flags, also --retry-from-step and --wait-timeout-seconds, which apply with a
  // file too.
  SetupFlags setup;
  bool wait = false;
  bool converge = false;   // do what the device needs, then follow it to the end
  bool dry_run = false;    // show the plan; write nothing
  bool force = false;      // with converge: apply also when completed
  bool no_resume = false;  // with converge: apply a stopped install from the beginning
  std::optional<std::filesystem::path> env_file = std::nullopt;  // values for ${NAME} references
};
struct Progress {
  bool follow = false;
  std::optional<std::uint64_t> wait_timeout_seconds;
};
struct Checkpoints {};
struct Resume {
  std::string from;
  bool wait = false;
  std::optional<std::uint64_t> wait_timeout_seconds;
};
struct ClearDraft {
  bool yes = false;
};
struct Diagnose {};
struct Template {
  std::string llm;                    // a spelling parse_llm_kind accepts (checked by the parser)
  std::vector<std::string> gateways;  // wire spellings, in the order given
  bool cloud = false;
  std::optional<std::string> format;  // "yaml" or "json"; absent: not given
};
// Set the device up from a setup file left for first boot (firstboot/firstboot.h).
struct Firstboot {
  std::vector<std::filesystem::path> boot_dirs;
  std::filesystem::path etc_dir;
  std::filesystem::path state_dir;
  std::filesystem::path issue_dir;
  std::optional<std::filesystem::path> env_file;
};
}  // namespace commands

using Commands =
    std::variant<commands::Wizard, commands::Status, commands::Validate, commands::Apply,
                 commands::Progress, commands::Checkpoints, commands::Resume, commands::ClearDraft,
                 commands::Diagnose, commands::Template, commands::Firstboot>;

struct Cli {
  std::string api_base;
  std::optional<std::string> setup_token;
  std::optional<std::filesystem::path> setup_token_file;
  bool json = false;
  std::uint64_t service_timeout_seconds = 0;  // 0: the first health probe is not retried
  bool service_timeout_given = false;  // --service-timeout was on the command line
  int verbose = 0;  // how often -v/--verbose was given
  ApiBaseSource api_base_source = ApiBaseSource::built_in;
  std::optional<Commands> command;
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
