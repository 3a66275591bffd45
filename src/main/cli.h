// The command line: global options, the eight subcommands and their options.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <variant>

#include "util/result.h"
#include "version.h"

namespace zefra {

namespace commands {
struct Wizard {};
struct Status {};
struct Validate {
  std::filesystem::path file;
  bool push_draft = false;
};
struct Apply {
  std::optional<std::filesystem::path> file;
  std::optional<std::string> device_name;
  std::optional<std::string> timezone;
  std::optional<std::string> llm;
  std::optional<std::string> model;
  std::optional<std::string> api_key_env;
  std::optional<std::string> base_url;
  std::optional<std::string> ollama_default;
  bool no_gateway = false;
  std::optional<std::string> cloud_api_base_url;
  std::optional<std::string> cloud_access_key_env;
  std::optional<std::string> retry_from_step;
  bool wait = false;
  std::optional<std::uint64_t> wait_timeout_seconds;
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
}  // namespace commands

using Commands = std::variant<commands::Wizard, commands::Status, commands::Validate,
                              commands::Apply, commands::Progress, commands::Checkpoints,
                              commands::Resume, commands::ClearDraft>;

struct Cli {
  std::string api_base;
  std::optional<std::string> setup_token;
  std::optional<std::filesystem::path> setup_token_file;
  bool json = false;
  std::optional<Commands> command;
};

// Parses the arguments (ZEFRA_SETUP_API_BASE is the --api-base fallback). Help and version
// are printed on `out` (status 0), usage errors with a hint on `err` (status 2); then the
// status to exit with is returned instead of a Cli.
std::variant<Cli, ExitCode> parse_cli(int argc, const char* const* argv, std::ostream& out,
                                      std::ostream& err);

}  // namespace zefra
