#include "firstboot/firstboot.h"

#include <fmt/format.h>

#include <map>
#include <ostream>
#include <utility>
#include <vector>

#include "config/setup_file.h"
#include "config/validate.h"
#include "expand/env_file.h"
#include "firstboot/journal_filter.h"
#include "util/terminal_text.h"

namespace zefra::firstboot {
namespace {

namespace fs_ = std::filesystem;

// As large as a setup file may be.
constexpr std::size_t kMaxCopyBytes = 16u << 20;
constexpr unsigned kSecretMode = 0600;
constexpr unsigned kPrivateDirMode = 0700;
constexpr unsigned kIssueMode = 0644;
constexpr unsigned kIssueDirMode = 0755;

constexpr std::string_view kNotRetried =
    "; not retried: fix it, then run systemctl restart zefra-setup-firstboot";
constexpr std::string_view kIssueCodePrefix = "zefra claim code: ";

struct Journal {
  std::ostream& out;
  std::ostream& err;

  void line(const std::string& text) const { out << text << '\n' << std::flush; }
  // One line for a setup that can never work, and the status that stops the retries.
  ExitCode invalid(const std::string& text) const {
    err << text << kNotRetried << '\n' << std::flush;
    return kInvalidStatus;
  }
  ExitCode incomplete(const std::string& outcome, ExitCode status) const {
    err << "Setup did not complete (" << (outcome.empty() ? "" : outcome + ", ") << "status "
        << status << "); it is tried again, resuming where it stopped.\n"
        << std::flush;
    return status;
  }
};

bool is_regular(const FileSystem& fs, const fs_::path& path) {
  const auto info = fs.stat(path);
  return info && info->regular;
}

std::string joined(const std::vector<fs_::path>& paths) {
  std::string text;
  for (const auto& path : paths) {
    if (!text.empty()) text += ' ';
    text += path.string();
  }
  return text;
}

fs_::path with_suffix(fs_::path path, const char* suffix) {
  path += suffix;
  return path;
}

// Removes those of `paths` that exist, then flushes `dir` once.
Result<void> remove_all_durably(FileSystem& fs, const fs_::path& dir,
                                const std::vector<fs_::path>& paths) {
  bool removed = false;
  for (const auto& path : paths) {
    if (!fs.stat(path)) continue;
    ZEFRA_TRY(fs.remove(path));
    removed = true;
  }
  if (removed) return fs.sync_dir(dir);
  return {};
}

Result<void> set_mode_if_needed(FileSystem& fs, const fs_::path& path, unsigned mode) {
  const auto info = fs.stat(path);
  if (info && info->mode == mode) return {};
  return fs.set_mode(path, mode);
}

struct BootFiles {
  std::vector<fs_::path> setups;
  std::vector<fs_::path> envs;
};

BootFiles find_boot_files(const FileSystem& fs, const Locations& at) {
  BootFiles found;
  for (const auto& dir : at.boot_dirs) {
    for (const char* name : kBootSetupNames) {
      if (is_regular(fs, dir / name)) found.setups.push_back(dir / name);
    }
    if (is_regular(fs, dir / kBootEnvName)) found.envs.push_back(dir / kBootEnvName);
  }
  return found;
}

// The moves off the boot partition. A copy's original goes only after the etc directory holds
// the copy and no stale file that would compete with it, so a power cut leaves the original,
// and the next run moves it again.
Result<void> move_boot_files(FileSystem& fs, const Locations& at, const BootFiles& boot,
                             const Journal& journal) {
  if (boot.setups.empty() && boot.envs.empty()) return {};
  ZEFRA_TRY(fs.make_dir(at.etc_dir, kPrivateDirMode));
  if (!boot.setups.empty()) {
    const fs_::path& from = boot.setups.front();
    const std::string extension = from.extension().string();  // ".yaml" or ".json"
    const fs_::path to = at.etc_dir / ("setup" + extension);
    ZEFRA_TRY(copy_in(fs, from, to));
    // A new setup file replaces whatever setup was there, done or not.
    std::vector<fs_::path> stale;
    for (const char* name : kSetupNames) {
      if (at.etc_dir / name != to) stale.push_back(at.etc_dir / name);
      stale.push_back(with_suffix(at.etc_dir / name, kDoneSuffix));
    }
    ZEFRA_TRY(remove_all_durably(fs, at.etc_dir, stale));
    ZEFRA_TRY(remove_durably(fs, from));
    journal.line(fmt::format("Moved {} to {}.", from.string(), to.string()));
  }
  if (!boot.envs.empty()) {
    const fs_::path& from = boot.envs.front();
    const fs_::path to = at.etc_dir / kEnvName;
    ZEFRA_TRY(copy_in(fs, from, to));
    ZEFRA_TRY(remove_all_durably(fs, at.etc_dir, {with_suffix(to, kDoneSuffix)}));
    ZEFRA_TRY(remove_durably(fs, from));
    journal.line(fmt::format("Moved {} to {}.", from.string(), to.string()));
  }
  return {};
}

Result<void> write_issue(FileSystem& fs, const Locations& at, const std::string& text) {
  ZEFRA_TRY(fs.make_dir(at.issue_dir, kIssueDirMode));
  return replace_file(fs, at.issue_dir / kIssueName, text, kIssueMode);
}

void log_claim(const Journal& journal, const ClaimHandoff& claim) {
  journal.line("Claim code: " + escape_for_terminal(*claim.claim_code));
  if (claim.claim_url) journal.line("Claim it at: " + escape_for_terminal(*claim.claim_url));
}

// A device that is set up and still shows a claim code on the login screen: the code stays
// only while the service still offers it. Decided from the code alone; the words the service
// uses for claim states are its own.
Result<ExitCode> refresh_issue(FileSystem& fs, const Locations& at, const Service& service,
                               const Journal& journal) {
  const fs_::path issue = at.issue_dir / kIssueName;
  if (!is_regular(fs, issue)) return 0;
  auto claim = service.read_claim();
  if (!claim) {
    journal.line("The claim information could not be read (" + claim.error().full_text() +
                 "); the login screen keeps the claim code.");
    return 0;
  }
  if (!claim->claim_code || claim->claim_code->empty()) {
    ZEFRA_TRY(remove_durably(fs, issue));
    journal.line("The service offers no claim code any more (the device was claimed); removed " +
                 issue.string() + ".");
    if (service.reload_issue) service.reload_issue();
    return 0;
  }
  auto shown = fs.read(issue, kMaxCopyBytes);
  const std::string text = issue_text(*claim->claim_code, claim->claim_url);
  if (shown && issue_code(*shown) == issue_code(text)) return 0;
  ZEFRA_TRY(write_issue(fs, at, text));
  journal.line("The claim code changed; " + issue.string() + " shows the new one.");
  log_claim(journal, *claim);
  if (service.reload_issue) service.reload_issue();
  return 0;
}

// An env file beside a setup that is done is done too: the power went between the two renames
// that end a run.
Result<void> finish_done_env(FileSystem& fs, const Locations& at) {
  const fs_::path env = at.etc_dir / kEnvName;
  if (!is_regular(fs, env)) return {};
  for (const char* name : kSetupNames) {
    if (is_regular(fs, with_suffix(at.etc_dir / name, kDoneSuffix))) {
      return rename_durably(fs, env, with_suffix(env, kDoneSuffix));
    }
  }
  return {};
}

// The etc directory's setup.env, then --env-file over it.
Result<std::map<std::string, std::string>> env_values(const Options& options,
                                                      const std::optional<fs_::path>& env_file,
                                                      const Journal& journal) {
  std::map<std::string, std::string> values;
  for (const auto& file : {env_file, options.env_file}) {
    if (!file) continue;
    ZEFRA_TRY_ASSIGN(EnvFileValues read, read_env_file(*file));
    for (const auto& warning : read.warnings) journal.err << warning << '\n';
    for (auto& [name, value] : read.values) values[name] = std::move(value);
  }
  return values;
}

}  // namespace

Result<void> copy_in(FileSystem& fs, const fs_::path& from, const fs_::path& to) {
  ZEFRA_TRY_ASSIGN(const std::string bytes, fs.read(from, kMaxCopyBytes));
  return replace_file(fs, to, bytes, kSecretMode);
}

Result<void> remove_durably(FileSystem& fs, const fs_::path& path) {
  ZEFRA_TRY(fs.remove(path));
  return fs.sync_dir(dir_of(path));
}

std::string issue_text(const std::string& code, const std::optional<std::string>& url) {
  const auto shown = [](const std::string& text) {
    std::string kept;
    for (char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      if (c != '\\' && byte >= 0x20 && byte != 0x7f) kept += c;
    }
    return kept;
  };
  std::string text = std::string(kIssueCodePrefix) + shown(code) + "\n";
  if (url) text += "Claim this device at: " + shown(*url) + "\n";
  return text + "\n";
}

std::string issue_code(const std::string& text) {
  if (!text.starts_with(kIssueCodePrefix)) return {};
  const std::size_t end = text.find('\n');
  return text.substr(kIssueCodePrefix.size(),
                     end == std::string::npos ? std::string::npos : end - kIssueCodePrefix.size());
}

Result<ExitCode> run(const Options& options, FileSystem& fs, const Env& env, const Service& service,
                     std::ostream& out, std::ostream& err) {
  const Locations& at = options.at;
  const Journal journal{out, err};

  const BootFiles boot = find_boot_files(fs, at);
  if (boot.setups.size() > 1) {
    return journal.invalid("More than one setup file on the boot partition (" +
                           joined(boot.setups) + "); keep one");
  }
  if (boot.envs.size() > 1) {
    return journal.invalid("More than one env file on the boot partition (" + joined(boot.envs) +
                           "); keep one");
  }
  ZEFRA_TRY(move_boot_files(fs, at, boot, journal));

  std::vector<fs_::path> setups;
  for (const char* name : kSetupNames) {
    if (is_regular(fs, at.etc_dir / name)) setups.push_back(at.etc_dir / name);
  }
  if (setups.size() > 1) {
    return journal.invalid("Both " + setups[0].string() + " and " + setups[1].string() +
                           " exist; keep one");
  }
  // No setup file, or it is done: nothing to do but keep the login screen true.
  if (setups.empty()) {
    ZEFRA_TRY(finish_done_env(fs, at));
    return refresh_issue(fs, at, service, journal);
  }
  const fs_::path setup = setups.front();
  // Files put there by hand may have come with looser modes.
  ZEFRA_TRY(set_mode_if_needed(fs, at.etc_dir, kPrivateDirMode));
  ZEFRA_TRY(set_mode_if_needed(fs, setup, kSecretMode));
  std::optional<fs_::path> env_file;
  if (is_regular(fs, at.etc_dir / kEnvName)) {
    env_file = at.etc_dir / kEnvName;
    ZEFRA_TRY(set_mode_if_needed(fs, *env_file, kSecretMode));
  }

  // A setup that cannot be valid is found before anything is sent, and never retried.
  auto values = env_values(options, env_file, journal);
  if (!values) return journal.invalid(values.error().full_text());
  const OverlayEnv values_env(std::move(values).value(), env);
  auto loaded = load_setup_file(setup, values_env);
  if (!loaded) {
    return journal.invalid(setup.string() + " is not valid: " + loaded.error().full_text());
  }
  if (auto valid = validate_client_side(*loaded); !valid) {
    for (const auto& warning : loaded->warnings) err << warning << '\n';
    return journal.invalid(setup.string() + " is not valid: " + valid.error().full_text());
  }

  ZEFRA_TRY(fs.make_dir(at.state_dir, kPrivateDirMode));
  journal.line("Setting the device up from " + setup.string() + ".");
  Result<ConvergeOutcome> converged = [&] {
    RepeatFilter progress(err);
    return service.converge(*loaded, values_env, progress);
  }();
  if (!converged) {
    err << "error: " << converged.error().full_text() << '\n';
    return journal.incomplete("", 1);
  }
  const fs_::path document = at.state_dir / kDocumentName;
  ZEFRA_TRY(replace_file(fs, document, converged->document, kSecretMode));
  if (converged->status != 0) return journal.incomplete(converged->outcome, converged->status);

  journal.line(fmt::format("Setup completed (action: {}); outcome in {}.", converged->action,
                           document.string()));
  const auto& claim = converged->claim;
  if (claim && claim->claim_code) {
    log_claim(journal, *claim);
    ZEFRA_TRY(write_issue(fs, at, issue_text(*claim->claim_code, claim->claim_url)));
    if (service.reload_issue) service.reload_issue();
  } else {
    const std::string state = claim && claim->claim_state ? *claim->claim_state : "unknown";
    journal.line("No claim code (claim state: " + escape_for_terminal(state) + ").");
  }

  // Done: the next run finds no setup file and does nothing. The setup goes first, so that a
  // power cut between the two never leaves a setup without its env file.
  ZEFRA_TRY(rename_durably(fs, setup, with_suffix(setup, kDoneSuffix)));
  if (env_file) ZEFRA_TRY(rename_durably(fs, *env_file, with_suffix(*env_file, kDoneSuffix)));
  return 0;
}

}  // namespace zefra::firstboot
