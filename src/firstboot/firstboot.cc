#include "firstboot/firstboot.h"

#include <fmt/format.h>

#include <map>
#include <ostream>
#include <utility>
#include <vector>

#include "config/setup_file.h"
#include "config/setup_source.h"
#include "config/validate.h"
#include "expand/env_file.h"
#include "firstboot/journal_filter.h"
#include "qr/fit.h"
#include "qr/qr_code.h"
#include "util/terminal_text.h"

namespace zefra::firstboot {
namespace {

namespace fs_ = std::filesystem;

// Every file first boot opens is held to the setup file's bound (the file system it is given
// holds the same), which must leave room for any env file that --env-file would read.
static_assert(kMaxEnvFileBytes <= kMaxSetupFileBytes);
constexpr unsigned kSecretMode = 0600;
constexpr unsigned kPrivateDirMode = 0700;
constexpr unsigned kIssueMode = 0644;
constexpr unsigned kIssueDirMode = 0755;

constexpr std::string_view kNotRetried =
    "; not retried: fix it, then run systemctl restart zefra-setup-firstboot";
constexpr std::string_view kIssueCodePrefix = "zefra claim code: ";
constexpr std::string_view kIssueUrlPrefix = "Claim this device at: ";
// What the console shows around the issue file: agetty's line end before the issue files and
// Debian's /etc/issue (its line and an empty one) above it, the login prompt below.
constexpr int kConsoleRowsAbove = 3;
constexpr int kConsoleRowsBelow = 1;

struct Journal {
  std::ostream& out;
  std::ostream& err;

  void line(const std::string& text) const { out << text << '\n' << std::flush; }
  // One line for each thing that makes the setup never work, and the status that stops the
  // retries.
  ExitCode invalid(const std::string& text) const { return invalid(std::vector{text}); }
  ExitCode invalid(const std::vector<std::string>& lines) const {
    for (const auto& text : lines) err << text << kNotRetried << '\n';
    err << std::flush;
    return kInvalidStatus;
  }
  ExitCode incomplete(const std::string& outcome, ExitCode status) const {
    err << "Setup did not complete (" << (outcome.empty() ? "" : outcome + ", ") << "status "
        << status << "); it is tried again, resuming where it stopped.\n"
        << std::flush;
    return status;
  }
};

// What stops a run before anything is sent: one line each.
struct Faults {
  std::vector<std::string> lines;
  void add(const Error& error) { lines.push_back(error.full_text()); }
  bool any() const { return !lines.empty(); }
};

// A name first boot would open, as found there.
struct Entry {
  fs_::path path;
  std::optional<FileInfo> info;  // nothing: absent
  std::optional<Error> unfit;    // not a file to open

  bool fit() const { return info && !unfit; }
};

Entry look_at(const FileSystem& fs, fs_::path path) {
  Entry entry{std::move(path), std::nullopt, std::nullopt};
  entry.info = fs.stat(entry.path);
  if (entry.info) entry.unfit = unfit_file(entry.path, *entry.info, kMaxSetupFileBytes);
  return entry;
}

// Looks at a name; one that is there but unfit is a fault.
Entry checked(const FileSystem& fs, fs_::path path, Faults& faults) {
  Entry entry = look_at(fs, std::move(path));
  if (entry.unfit) faults.add(*entry.unfit);
  return entry;
}

bool is_fit(const FileSystem& fs, const fs_::path& path) { return look_at(fs, path).fit(); }

// True unless the directory is there and is not one (a symbolic link to one included), which is
// a fault.
bool dir_usable(const FileSystem& fs, const fs_::path& dir, Faults& faults) {
  const auto info = fs.stat(dir);
  if (!info) return true;
  if (auto unfit = unfit_directory(dir, *info)) {
    faults.add(*unfit);
    return false;
  }
  return true;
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

// Something for first boot to act on: a name it looks for is there (whatever it is).
bool anything_to_do(const FileSystem& fs, const Locations& at) {
  std::vector<fs_::path> paths = trigger_paths(at);
  paths.push_back(at.etc_dir / kEnvName);
  for (const auto& path : paths) {
    if (fs.stat(path)) return true;
  }
  return false;
}

Result<void> remove_durably(FileSystem& fs, const fs_::path& path) {
  ZEFRA_TRY(fs.remove(path));
  return fs.sync_dir(dir_of(path));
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

// Scratch files a power cut left in `dir` (written, never renamed over their file), of the
// names `ours` owns.
template <class Ours>
Result<void> remove_scratch(FileSystem& fs, const fs_::path& dir, Ours ours) {
  ZEFRA_TRY_ASSIGN(const std::vector<std::string> names, fs.list(dir));
  for (const auto& name : names) {
    if (const auto base = scratch_base(name); base && ours(*base)) ZEFRA_TRY(fs.remove(dir / name));
  }
  return {};
}

Result<void> set_mode_if_needed(FileSystem& fs, const fs_::path& path, unsigned mode) {
  const auto info = fs.stat(path);
  if (info && info->mode == mode) return {};
  return fs.set_mode(path, mode);
}

// Makes the directory too when it is absent.
Result<void> set_dir_mode_if_needed(FileSystem& fs, const fs_::path& dir, unsigned mode) {
  const auto info = fs.stat(dir);
  if (info && info->type == FileType::directory && info->mode == mode) return {};
  return fs.make_dir(dir, mode);
}

// Copies `from` to `to` (mode 0600) so that a power cut leaves `from` in place or `to` whole.
// The original stays.
Result<void> copy_in(FileSystem& fs, const fs_::path& from, const fs_::path& to) {
  ZEFRA_TRY_ASSIGN(const std::string bytes, fs.read(from));
  return replace_file(fs, to, bytes, kSecretMode);
}

// Removes a file from the boot partition, its bytes overwritten where they lie first: FAT keeps
// the data of a removed file, and the card is readable by anyone holding it.
Result<void> wipe_durably(FileSystem& fs, const fs_::path& path) {
  ZEFRA_TRY(fs.overwrite(path));
  return remove_durably(fs, path);
}

// What is left of a boot file whose overwrite was cut short: as long as a file in the etc
// directory and, byte for byte, either zero or that file's. Taken for a new file it would
// replace its own copy; the same bytes again are a new file (or an original not overwritten
// yet), moved as any other.
bool overwritten_copy(std::string_view left, std::string_view copy) {
  if (left.size() != copy.size() || left == copy) return false;
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (left[i] != '\0' && left[i] != copy[i]) return false;
  }
  return true;
}

// The file in the etc directory that `boot_file` is the overwritten remains of, if any.
Result<std::optional<fs_::path>> copy_of_remains(const FileSystem& fs, const Locations& at,
                                                 const Entry& boot_file) {
  ZEFRA_TRY_ASSIGN(const std::vector<std::string> names, fs.list(at.etc_dir));
  std::optional<std::string> left;
  for (const auto& name : names) {
    const Entry copy = look_at(fs, at.etc_dir / name);
    if (!copy.fit() || copy.info->size != boot_file.info->size) continue;
    if (!left) {
      ZEFRA_TRY_ASSIGN(left, fs.read(boot_file.path));
    }
    auto bytes = fs.read(copy.path);
    if (bytes && overwritten_copy(*left, *bytes)) return std::optional<fs_::path>(copy.path);
  }
  return std::optional<fs_::path>();
}

struct BootFiles {
  std::vector<Entry> setups;  // fit to open
  std::vector<Entry> envs;
};

BootFiles find_boot_files(const FileSystem& fs, const Locations& at, Faults& faults) {
  BootFiles found;
  for (const auto& dir : at.boot_dirs) {
    if (!dir_usable(fs, dir, faults)) continue;
    for (const char* name : kBootSetupNames) {
      if (Entry e = checked(fs, dir / name, faults); e.fit()) found.setups.push_back(std::move(e));
    }
    if (Entry e = checked(fs, dir / kBootEnvName, faults); e.fit()) {
      found.envs.push_back(std::move(e));
    }
  }
  return found;
}

// Leaves out the remains of boot files an earlier run moved in, and finishes removing them.
Result<std::vector<Entry>> without_remains(FileSystem& fs, const Locations& at,
                                           std::vector<Entry> files, const Journal& journal) {
  std::vector<Entry> kept;
  for (auto& file : files) {
    ZEFRA_TRY_ASSIGN(const std::optional<fs_::path> copy, copy_of_remains(fs, at, file));
    if (!copy) {
      kept.push_back(std::move(file));
      continue;
    }
    ZEFRA_TRY(wipe_durably(fs, file.path));
    journal.line(fmt::format("Finished removing {}, moved to {} by an earlier run.",
                             file.path.string(), copy->string()));
  }
  return kept;
}

// More than one file for one name: each is moved to the etc directory under a name nothing
// reads (its boot name and its place in `files`), for a person to choose one.
Result<std::vector<fs_::path>> move_aside(FileSystem& fs, const Locations& at,
                                          const std::vector<Entry>& files) {
  std::vector<fs_::path> moved;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const fs_::path& from = files[i].path;
    const fs_::path to = at.etc_dir / (from.filename().string() + "." + std::to_string(i + 1));
    ZEFRA_TRY(copy_in(fs, from, to));
    ZEFRA_TRY(wipe_durably(fs, from));
    moved.push_back(to);
  }
  return moved;
}

std::vector<fs_::path> paths_of(const std::vector<Entry>& files) {
  std::vector<fs_::path> paths;
  for (const auto& file : files) paths.push_back(file.path);
  return paths;
}

// The moves off the boot partition, before anything is judged: no file of first boot stays on
// the card, whatever is wrong with it. A copy's original goes only after the etc directory
// holds the copy and no stale file that would compete with it, so a power cut leaves the
// original, and the next run moves it again.
Result<void> move_boot_files(FileSystem& fs, const Locations& at, const BootFiles& boot,
                             const Journal& journal, Faults& faults) {
  if (boot.setups.empty() && boot.envs.empty()) return {};
  ZEFRA_TRY_ASSIGN(const std::vector<Entry> setups, without_remains(fs, at, boot.setups, journal));
  ZEFRA_TRY_ASSIGN(const std::vector<Entry> envs, without_remains(fs, at, boot.envs, journal));
  if (setups.empty() && envs.empty()) return {};
  ZEFRA_TRY(fs.make_dir(at.etc_dir, kPrivateDirMode));
  if (setups.size() == 1) {
    const fs_::path& from = setups.front().path;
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
    ZEFRA_TRY(wipe_durably(fs, from));
    journal.line(fmt::format("Moved {} to {}.", from.string(), to.string()));
  } else if (setups.size() > 1) {
    ZEFRA_TRY_ASSIGN(const std::vector<fs_::path> moved, move_aside(fs, at, setups));
    faults.add(Error(fmt::format(
        "More than one setup file on the boot partition ({}), now moved to {}; keep one, "
        "renamed to {} or {}, and remove the rest",
        joined(paths_of(setups)), joined(moved), (at.etc_dir / kSetupNames[0]).string(),
        (at.etc_dir / kSetupNames[1]).string())));
  }
  if (envs.size() == 1) {
    const fs_::path& from = envs.front().path;
    const fs_::path to = at.etc_dir / kEnvName;
    ZEFRA_TRY(copy_in(fs, from, to));
    ZEFRA_TRY(remove_all_durably(fs, at.etc_dir, {with_suffix(to, kDoneSuffix)}));
    ZEFRA_TRY(wipe_durably(fs, from));
    journal.line(fmt::format("Moved {} to {}.", from.string(), to.string()));
  } else if (envs.size() > 1) {
    ZEFRA_TRY_ASSIGN(const std::vector<fs_::path> moved, move_aside(fs, at, envs));
    faults.add(Error(fmt::format(
        "More than one env file on the boot partition ({}), now moved to {}; keep one, renamed "
        "to {}, and remove the rest",
        joined(paths_of(envs)), joined(moved), (at.etc_dir / kEnvName).string())));
  }
  return {};
}

Result<void> write_issue(FileSystem& fs, const Locations& at, const std::string& text) {
  ZEFRA_TRY(fs.make_dir(at.issue_dir, kIssueDirMode));
  return replace_file(fs, at.issue_dir / kIssueName, text, kIssueMode);
}

void log_claim(const Journal& journal, const std::string& code,
               const std::optional<std::string>& url) {
  journal.line("Claim code: " + escape_for_terminal(code));
  if (url) journal.line("Claim it at: " + escape_for_terminal(*url));
}

void log_claim(const Journal& journal, const ClaimHandoff& claim) {
  log_claim(journal, *claim.claim_code, claim.claim_url);
}

// The URL an issue file shows, as issue_text wrote it.
std::optional<std::string> issue_url(const std::string& text) {
  const std::size_t start = text.find(std::string("\n") + std::string(kIssueUrlPrefix));
  if (start == std::string::npos) return std::nullopt;
  const std::size_t from = start + 1 + kIssueUrlPrefix.size();
  return text.substr(from, text.find('\n', from) - from);
}

// A device that is set up and still shows a claim code on the login screen: the code stays
// only while the service still offers it. Decided from the code alone; the words the service
// uses for claim states are its own. While the device is unclaimed the code goes to the journal
// at every run: the run that logged it first may have lost its journal with the power.
// `shown_file` is the issue file as the run found it.
Result<ExitCode> refresh_issue(FileSystem& fs, const Locations& at, const Entry& shown_file,
                               const Service& service, const Journal& journal) {
  const fs_::path& issue = shown_file.path;
  if (!shown_file.fit()) return 0;
  const auto shown = fs.read(issue);
  auto claim = service.read_claim();
  if (!claim) {
    journal.line("The claim information could not be read (" + claim.error().full_text() +
                 "); the login screen keeps the claim code.");
    if (shown && !issue_code(*shown).empty()) {
      log_claim(journal, issue_code(*shown), issue_url(*shown));
    }
    return 0;
  }
  if (!claim->claim_code || claim->claim_code->empty()) {
    ZEFRA_TRY(remove_durably(fs, issue));
    journal.line("The service offers no claim code any more (the device was claimed); removed " +
                 issue.string() + ".");
    if (service.reload_issue) service.reload_issue();
    return 0;
  }
  const std::string text = issue_text(*claim->claim_code, claim->claim_url);
  if (shown && issue_code(*shown) == issue_code(text)) {
    journal.line("Not claimed yet; " + issue.string() + " shows the claim code.");
    log_claim(journal, *claim);
    return 0;
  }
  ZEFRA_TRY(write_issue(fs, at, text));
  journal.line("The claim code changed; " + issue.string() + " shows the new one.");
  log_claim(journal, *claim);
  if (service.reload_issue) service.reload_issue();
  return 0;
}

// An env file beside a setup that is done is done too: the power went between the two renames
// that end a run. `env_file` is the etc directory's env file as the run found it.
Result<void> finish_done_env(FileSystem& fs, const Locations& at, const Entry& env_file) {
  const fs_::path& env = env_file.path;
  if (!env_file.fit()) return {};
  for (const char* name : kSetupNames) {
    if (is_fit(fs, with_suffix(at.etc_dir / name, kDoneSuffix))) {
      return rename_durably(fs, env, with_suffix(env, kDoneSuffix));
    }
  }
  return {};
}

// The etc directory's setup.env, then --env-file over it.
Result<std::map<std::string, std::string>> env_values(const FileSystem& fs, const Options& options,
                                                      const std::optional<fs_::path>& env_file,
                                                      const Journal& journal) {
  std::map<std::string, std::string> values;
  for (const auto& file : {env_file, options.env_file}) {
    if (!file) continue;
    auto text = fs.read(*file);
    if (!text) {
      return Error("failed to read env file " + escape_for_terminal(file->string()),
                   std::move(text).error());
    }
    const auto info = fs.stat(*file);
    ZEFRA_TRY_ASSIGN(EnvFileValues read, env_file_values(*text, *file, info ? info->mode : 0));
    for (const auto& warning : read.warnings) journal.err << warning << '\n';
    for (auto& [name, value] : read.values) values[name] = std::move(value);
  }
  return values;
}

// Under the lock: move, judge, converge.
Result<ExitCode> run_locked(const Options& options, FileSystem& fs, const Env& env,
                            const Service& service, const Journal& journal) {
  const Locations& at = options.at;
  Faults faults;
  const bool etc_usable = dir_usable(fs, at.etc_dir, faults);
  const bool issue_usable = dir_usable(fs, at.issue_dir, faults);
  const auto any_name = [](std::string_view) { return true; };
  ZEFRA_TRY(remove_scratch(fs, at.state_dir,
                           [](std::string_view base) { return base == kDocumentName; }));
  if (etc_usable) ZEFRA_TRY(remove_scratch(fs, at.etc_dir, any_name));
  if (issue_usable) {
    ZEFRA_TRY(
        remove_scratch(fs, at.issue_dir, [](std::string_view base) { return base == kIssueName; }));
  }

  const BootFiles boot = find_boot_files(fs, at, faults);
  if (etc_usable) ZEFRA_TRY(move_boot_files(fs, at, boot, journal, faults));

  std::vector<fs_::path> setups;
  for (const char* name : kSetupNames) {
    if (Entry e = checked(fs, at.etc_dir / name, faults); e.fit()) setups.push_back(e.path);
  }
  const Entry env_entry = checked(fs, at.etc_dir / kEnvName, faults);
  checked(fs, at.state_dir / kDocumentName, faults);
  const Entry issue_entry = checked(fs, at.issue_dir / kIssueName, faults);
  if (options.env_file) checked(fs, *options.env_file, faults);
  if (faults.any()) return journal.invalid(faults.lines);

  if (setups.size() > 1) {
    return journal.invalid("Both " + setups[0].string() + " and " + setups[1].string() +
                           " exist; keep one");
  }
  // No setup file, or it is done: nothing to do but keep the login screen true.
  if (setups.empty()) {
    ZEFRA_TRY(finish_done_env(fs, at, env_entry));
    return refresh_issue(fs, at, issue_entry, service, journal);
  }
  const fs_::path setup = setups.front();
  // Files put there by hand may have come with looser modes.
  ZEFRA_TRY(set_dir_mode_if_needed(fs, at.etc_dir, kPrivateDirMode));
  ZEFRA_TRY(set_mode_if_needed(fs, setup, kSecretMode));
  std::optional<fs_::path> env_file;
  if (env_entry.fit()) {
    env_file = env_entry.path;
    ZEFRA_TRY(set_mode_if_needed(fs, *env_file, kSecretMode));
  }

  // A setup that cannot be valid is found before anything is sent, and never retried.
  auto values = env_values(fs, options, env_file, journal);
  if (!values) return journal.invalid(values.error().full_text());
  const OverlayEnv values_env(std::move(values).value(), env);
  auto loaded = [&]() -> Result<LoadedSetup> {
    auto text = fs.read(setup);
    if (!text) {
      return Error("failed to read setup file " + escape_for_terminal(setup.string()),
                   std::move(text).error());
    }
    return load_setup_text(*text, setup, kSecretMode, values_env);
  }();
  if (!loaded) {
    return journal.invalid(setup.string() + " is not valid: " + loaded.error().full_text());
  }
  if (auto valid = validate_client_side(*loaded); !valid) {
    for (const auto& warning : loaded->warnings) journal.err << warning << '\n';
    return journal.invalid(setup.string() + " is not valid: " + valid.error().full_text());
  }

  journal.line("Setting the device up from " + setup.string() + ".");
  Result<ConvergeOutcome> converged = [&] {
    RepeatFilter progress(journal.err);
    return service.converge(*loaded, values_env, progress);
  }();
  if (!converged) {
    journal.err << "error: " << converged.error().full_text() << '\n';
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

}  // namespace

std::string issue_text(const std::string& code, const std::optional<std::string>& url) {
  const auto shown = [](const std::string& text) {
    std::string kept;
    for (char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      if (c != '\\' && byte >= 0x20 && byte != 0x7f) kept += c;
    }
    return kept;
  };
  std::vector<std::string> lines = {std::string(kIssueCodePrefix) + shown(code)};
  if (url) lines.push_back(std::string(kIssueUrlPrefix) + shown(*url));
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  if (url) {
    // The code of the URL as shown, so that a phone opens what the screen says; plain, as
    // agetty passes the file through and the console is light on dark.
    if (auto symbol = qr::encode(shown(*url))) {
      const int other_rows =
          kConsoleRowsAbove + qr::rows_taken(lines, qr::kConsoleSize.columns) + kConsoleRowsBelow;
      if (auto drawing = qr::draw_to_fit(symbol->modules, qr::Palette::plain_on_dark,
                                         qr::kConsoleSize, other_rows)) {
        // No empty line before the prompt: the quiet zone's light rows set the code apart.
        for (const std::string& line : drawing->lines) text += line + "\n";
        return text;
      }
    }
  }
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
  // Nothing there: nothing is made, locked or read.
  if (!anything_to_do(fs, at)) return 0;

  Faults faults;
  if (!dir_usable(fs, at.state_dir, faults)) return journal.invalid(faults.lines);
  ZEFRA_TRY(set_dir_mode_if_needed(fs, at.state_dir, kPrivateDirMode));
  const fs_::path lock_path = at.state_dir / kLockName;
  checked(fs, lock_path, faults);
  if (faults.any()) return journal.invalid(faults.lines);
  ZEFRA_TRY_ASSIGN(FileLock lock, fs.lock(lock_path, false));
  if (!lock.held()) {
    err << "Waiting for another zefra-setup firstboot to finish (it holds " << lock_path.string()
        << ").\n"
        << std::flush;
    ZEFRA_TRY_ASSIGN(lock, fs.lock(lock_path, true));
  }
  return run_locked(options, fs, env, service, journal);
}

}  // namespace zefra::firstboot
