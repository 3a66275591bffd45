// First boot: set the device up, unattended, from a setup file left on the boot partition or
// in the etc directory. Moves the files off the boot partition (whatever is wrong with them),
// checks the setup offline, has it converged, and leaves the outcome in the journal (the
// streams), in firstboot.json and on the console login screen. It runs as root on files anyone
// holding the card may have written: every file it reads or writes goes through the filesystem
// seam, which opens only regular files with one link within the setup file's size bound, and
// is written so that a power cut at any point loses nothing (see replace_file). One run at a
// time: a second waits for the lock in the state directory.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

#include "claim/claim.h"
#include "config/loaded_setup.h"
#include "firstboot/locations.h"
#include "util/env.h"
#include "util/filesystem.h"
#include "util/result.h"

namespace zefra::firstboot {

// A setup that can never work (an invalid file, an unset ${NAME}, a bad env line, two setup
// files, a file that is not a regular file with one link or past the size bound): the unit
// does not retry it.
inline constexpr ExitCode kInvalidStatus = 65;

// What converging the setup left: apply --converge --json's document and what it is made of.
struct ConvergeOutcome {
  ExitCode status = 0;  // 0 completed; 2 blocked or failed; 3 timed out
  std::string document;
  std::string action;
  std::string outcome;
  std::optional<ClaimHandoff> claim;
};

// The local service, as first boot uses it.
struct Service {
  // apply --converge --json for `loaded`; `env` holds the env files' values over the process
  // environment (the setup token may be there). Progress lines go to `err`.
  std::function<Result<ConvergeOutcome>(const LoadedSetup& loaded, const Env& env,
                                        std::ostream& err)>
      converge;
  // The claim information the service reports now; reads only.
  std::function<Result<ClaimHandoff>()> read_claim;
  // Has the console show the changed login screen (agetty --reload); failures are ignored.
  std::function<void()> reload_issue;
};

struct Options {
  Locations at = default_locations();
  // --env-file: values over those of the etc directory's setup.env.
  std::optional<std::filesystem::path> env_file;
};

// Status 0 (set up, nothing to do), kInvalidStatus, or the converge's status (a later run
// resumes); an Error (status 1, retried) when a file could not be written or the service
// failed. Lines for the journal go to `out` and `err`; no secret value is ever among them.
Result<ExitCode> run(const Options& options, FileSystem& fs, const Env& env, const Service& service,
                     std::ostream& out, std::ostream& err);

// "zefra claim code: CODE\nClaim this device at: URL\n" (the second line only with a URL),
// then the URL as a QR code when it fits an 80x25 console with the text around it, or else an
// empty line; backslashes (agetty escapes) and control characters left out.
std::string issue_text(const std::string& code, const std::optional<std::string>& url);
// The code an issue file shows, as issue_text wrote it; empty when there is none.
std::string issue_code(const std::string& text);

}  // namespace zefra::firstboot
