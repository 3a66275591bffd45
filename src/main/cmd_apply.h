// apply: choose the setup (file or flags), then store the cloud settings and the draft, start
// the install and, with --wait, follow it and report how it ended; --converge does what the
// device needs (cmd_apply_converge.cc), --dry-run shows the plan (cmd_apply_plan.cc). The
// opening checks and the lines about the stored setup are written once here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "claim/claim.h"
#include "client/local_api_client.h"
#include "config/flags.h"
#include "config/loaded_setup.h"
#include "install/converge.h"
#include "install/install.h"
#include "main/command.h"
#include "main/streams.h"
#include "util/env.h"
#include "util/result.h"

namespace zefra {

struct ApplyOptions {
  std::optional<std::filesystem::path> file;
  // The setup flags, also --retry-from-step and --wait-timeout-seconds, which apply with a
  // file too.
  SetupFlags setup;
  bool wait = false;
  bool converge = false;   // do what the device needs, then follow it to the end
  bool dry_run = false;    // show the plan; write nothing
  bool force = false;      // with converge: apply also when completed
  bool no_resume = false;  // with converge: apply a stopped install from the beginning
  bool qr = false;         // the claim URL as a QR code under the claim block, on a terminal
  std::optional<std::filesystem::path> env_file = std::nullopt;  // values for ${NAME} references

  // Its values answer ${NAME} references and may hold the setup token.
  std::optional<std::filesystem::path> references_env_file() const { return env_file; }
};

void define_command(Options& o, ApplyOptions& options);
Result<ExitCode> run_command(const Context& context, const ApplyOptions& options);

// What every apply (plain, --converge, --dry-run) begins with: the setup's warnings on io.err,
// the checks made without the service, then the service's health.
Result<void> open_apply(const LocalApiClient& client, const LoadedSetup& loaded, Streams io);
// The wait's time limit: --wait-timeout-seconds, else the setup file's, else the default.
std::uint64_t apply_timeout(const LoadedSetup& loaded,
                            std::optional<std::uint64_t> wait_timeout_seconds);
// Stores the setup's cloud settings (when it has any) and its draft, saying so without --json.
Result<SetupDraftView> stage_shown(const LocalApiClient& client, const LoadedSetup& loaded,
                                   bool json, Streams io);
// Starts the install (from `from` when given) and follows it, shown as apply shows it.
Result<WaitResult> start_and_follow_shown(const LocalApiClient& client,
                                          std::optional<std::string> from,
                                          std::uint64_t timeout_seconds, bool json, Streams io);
// The claim of an install this run configured: the setup's cloud base URL stands in for a
// stored one, and its device name labels the claim.
std::optional<ClaimHandoff> read_claim_of_setup(const LocalApiClient& client,
                                                const LoadedSetup& loaded);
// apply --converge: what the device needs (install::decide), always followed to the end.
Result<ExitCode> cmd_apply_converge(const LocalApiClient& client, const LoadedSetup& loaded,
                                    const install::ConvergeOptions& options,
                                    std::optional<std::uint64_t> wait_timeout_seconds, bool json,
                                    bool qr, Streams io);
// apply --converge --json with the document kept in memory instead of printed: exactly the
// bytes the command prints, and what it is made of. Progress lines go to io.err.
struct ConvergeResult {
  ExitCode status = 0;   // as apply --converge's
  std::string document;  // the pretty JSON document, with its line end
  std::string action;    // install::to_string of the decision
  std::string outcome;   // the wait's outcome: completed, blocked, failed, timeout
  std::optional<ClaimHandoff> claim;
};
Result<ConvergeResult> converge_to_document(const LocalApiClient& client, const LoadedSetup& loaded,
                                            const install::ConvergeOptions& options,
                                            std::optional<std::uint64_t> wait_timeout_seconds,
                                            Streams io);
// apply --dry-run: the plan of apply (or of apply --converge, with `converge`); reads only.
Result<ExitCode> cmd_apply_plan(const LocalApiClient& client, const LoadedSetup& loaded,
                                const std::optional<install::ConvergeOptions>& converge, bool json,
                                Streams io);

}  // namespace zefra
