// The command handlers. Each takes the client, the global --json switch, its own options
// and the streams it writes to, and returns an exit status or an error for main to print.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

#include "client/local_api_client.h"
#include "config/loaded_setup.h"
#include "install/install.h"
#include "main/cli.h"
#include "util/env.h"
#include "util/result.h"

namespace zefra {

struct Streams {
  std::ostream& out;
  std::ostream& err;
};

Result<ExitCode> cmd_status(const LocalApiClient& client, bool json, Streams io);
Result<ExitCode> cmd_progress(const LocalApiClient& client, bool follow,
                              std::optional<std::uint64_t> wait_timeout_seconds, bool json,
                              Streams io);
Result<ExitCode> cmd_checkpoints(const LocalApiClient& client, bool json, Streams io);

// The apply branch of run: chooses the setup (file or flags), then cmd_apply.
Result<ExitCode> run_apply(const LocalApiClient& client, const commands::Apply& args, bool json,
                           Streams io, const Env& env = process_env());
Result<ExitCode> cmd_apply(const LocalApiClient& client, const LoadedSetup& loaded, bool wait,
                           std::optional<std::uint64_t> wait_timeout_seconds, bool json,
                           Streams io);

Result<ExitCode> cmd_validate(const LocalApiClient& client, const std::filesystem::path& file,
                              bool push_draft, bool json, Streams io,
                              const Env& env = process_env());
Result<ExitCode> cmd_resume(const LocalApiClient& client, const std::string& from, bool wait,
                            std::optional<std::uint64_t> wait_timeout_seconds, bool json,
                            Streams io);
Result<ExitCode> cmd_clear_draft(const LocalApiClient& client, bool yes, bool json, Streams io);

// Without --json: the start's message on `out`, then its progress line on `err`. The same for
// apply and resume, followed or not.
install::OnStarted show_start(bool json, Streams io);
// Every poll's progress line on `err`, also with --json, so stdout keeps only the document.
install::FollowOptions follow_on_stderr(std::uint64_t timeout_seconds, Streams io);

// Parses the command line, resolves the token, builds the client and dispatches.
Result<ExitCode> run(int argc, const char* const* argv);

}  // namespace zefra
