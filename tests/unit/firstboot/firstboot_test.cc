/*
 * Runs first boot on a scratch directory tree with a fake service, then checks the files, modes,
 * output and exit status it leaves. Setup and env files start on the boot partition or in etc;
 * those on the card are moved into etc through scratch names. They feed a converge and end as
 * .done files, beside an outcome document and an issue text with the claim code. A recording file
 * system lists the operations and can stop after the k-th, which lets one test cut the sequence at
 * each point and rerun it. Other tests cover the login screen, invalid setups, odd file types,
 * retries and the unit file.
 */
#include "firstboot/firstboot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "config/setup_source.h"
#include "qr/draw.h"
#include "qr/qr_code.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "unit/firstboot/recording_fs.h"
#include "util/env.h"

namespace zefra::firstboot {
namespace {

namespace fs = std::filesystem;
using zefra::testing::RecordingFileSystem;
using zefra::testing::ScopedTempDir;

// The model is given only as ${FB_MODEL}, and run_on passes an empty environment, so the setup
// resolves only if the program reads the env file. The quotes in kEnv belong to that file's
// syntax: the value that must arrive is llama3.2 without them.
const std::string kSetup =
    "device_name: workshop-agent\n"
    "timezone: UTC\n"
    "llm_provider:\n"
    "  kind: ollama\n"
    "  settings:\n"
    "    base_url: http://127.0.0.1:11434\n"
    "    default: ${FB_MODEL}\n";
const std::string kEnv = "FB_MODEL='llama3.2'\n";
const std::string kOldDocument = "{\"old\": true}\n";
const std::string kNewDocument = "{\"new\": true}\n";
const std::string kCode = "ZF-NEW1-CODE";
const std::string kUrl = "https://cloud.example/claim?code=ZF-NEW1-CODE";

using zefra::testing::mode_of;
using zefra::testing::put;
using zefra::testing::slurp;

// A service that answers at once: the converge succeeds (and checks that the env file's
// value reached the setup), the claim is kCode until `claim` says otherwise.
struct FakeService {
  // Counts over the life of the object, not per run: the cut-point test shares one object between
  // the cut run and the next.
  int converges = 0;
  int reloads = 0;
  std::optional<std::string> code = kCode;

  // The callbacks hold a pointer to this object, so it has to stay alive and in place for as long
  // as the returned Service, or a copy of it, is used.
  Service service() {
    Service s;
    s.converge = [this](const LoadedSetup& loaded, const Env&,
                        std::ostream&) -> Result<ConvergeOutcome> {
      ++converges;
      const auto& settings = loaded.draft.llm_provider->settings;
      if (settings.at("default") != "llama3.2") return Error("the env file was not read");
      ClaimHandoff claim;
      claim.claim_code = kCode;
      claim.claim_url = kUrl;
      return ConvergeOutcome{0, kNewDocument, "apply", "completed", claim};
    };
    s.read_claim = [this]() -> Result<ClaimHandoff> {
      ClaimHandoff claim;
      claim.claim_code = code;
      if (code) claim.claim_url = "https://cloud.example/claim?code=" + *code;
      return claim;
    };
    s.reload_issue = [this] { ++reloads; };
    return s;
  }
};

// A scratch root and the locations below it. The options only name paths: a directory exists once
// a test puts a file there or the program makes it, which is why make_dir shows up among the
// recorded operations.
struct Tree {
  ScopedTempDir dir;
  Options options() const {
    Options o;
    // boot/firmware comes before boot; the numbering of duplicates (.1, .2) in the invalid cases
    // follows this order.
    o.at = Locations{{root() / "boot/firmware", root() / "boot"},
                     root() / "etc",
                     root() / "state",
                     root() / "issue.d"};
    return o;
  }
  const fs::path& root() const { return dir.path(); }
};

// status holds an error when run itself gave up, as on a power cut. A refused setup or a failed
// service is an exit code in a good status, with the reason in err.
struct RunResult {
  Result<ExitCode> status;
  std::string out;
  std::string err;
};

RunResult run_on(const Tree& tree, FileSystem& fs, FakeService& service,
                 const Options* options = nullptr) {
  std::ostringstream out, err;
  const MapEnv env;
  auto status = run(options ? *options : tree.options(), fs, env, service.service(), out, err);
  return {std::move(status), out.str(), err.str()};
}

// ---- every cut point ----

struct Scenario {
  const char* name;
  // Called again for each cut point on a new tree, so it must lay out the same files each time.
  std::function<void(const Tree&)> prepare;
  fs::path setup_from;  // relative to the root
  fs::path env_from;
  const char* setup_done;  // etc/setup.yaml.done or etc/setup.json.done
  // Lets the old firstboot.json count as whole after a cut; without an earlier run only the new
  // text may be there.
  bool old_document;
  bool hand_put_readable;  // the files were put in etc readable by others, by hand
};

const Scenario kScenarios[] = {
    {"both files on the boot partition",
     [](const Tree& t) {
       put(t.root() / "boot/firmware/zefra-setup.yaml", kSetup, fs::perms(0644));
       put(t.root() / "boot/firmware/zefra-setup.env", kEnv, fs::perms(0644));
       fs::create_directories(t.root() / "boot");
     },
     "boot/firmware/zefra-setup.yaml", "boot/firmware/zefra-setup.env", "etc/setup.yaml.done",
     false, false},
    {"a new setup replacing one that is done, from both boot directories",
     [](const Tree& t) {
       put(t.root() / "boot/zefra-setup.json",
           "{\"device_name\":\"workshop-agent\",\"llm_provider\":{\"kind\":\"ollama\","
           "\"settings\":{\"base_url\":\"http://127.0.0.1:11434\",\"default\":\"${FB_MODEL}\"}}}",
           fs::perms(0755));
       put(t.root() / "boot/firmware/zefra-setup.env", kEnv);
       // An earlier setup is complete: both .done files, its document and an issue file with
       // another code. Afterwards expect_done requires the document, the issue file and
       // setup.env.done to hold the new contents.
       put(t.root() / "etc/setup.yaml.done", "old setup\n");
       put(t.root() / "etc/setup.env.done", "OLD=1\n");
       put(t.root() / "state/firstboot.json", kOldDocument);
       put(t.root() / "issue.d/zefra-setup.issue", "zefra claim code: ZF-OLD\n\n", fs::perms(0644));
     },
     "boot/zefra-setup.json", "boot/firmware/zefra-setup.env", "etc/setup.json.done", true, false},
    {"files put in the etc directory by hand",
     [](const Tree& t) {
       put(t.root() / "etc/setup.yaml", kSetup, fs::perms(0644));
       put(t.root() / "etc/setup.env", kEnv, fs::perms(0640));
       // The program has to tighten what it finds: expect_done wants 0700 for etc and 0600 for the
       // files in it, though these start as 0755, 0644 and 0640.
       fs::permissions(t.root() / "etc", fs::perms(0755));
     },
     "etc/setup.yaml", "etc/setup.env", "etc/setup.yaml.done", false, true},
};

// A directory that does not exist counts as empty. is_regular_file follows symbolic links, so a
// link to a regular file is listed as well, while the walk does not descend into linked
// directories; callers that compare contents must allow for such links.
std::vector<fs::path> files_under(const fs::path& dir) {
  std::vector<fs::path> files;
  if (!fs::exists(dir)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  return files;
}

bool is_scratch(const fs::path& file) { return scratch_base(file.filename().string()).has_value(); }

// Whole copies of `content` among the files under the root, outside the scratch names.
int whole_copies(const Tree& tree, const std::string& content) {
  int copies = 0;
  for (const auto& file : files_under(tree.root())) {
    if (!is_scratch(file) && slurp(file) == content) ++copies;
  }
  return copies;
}

// What must hold whenever the power goes: nothing is lost or half-written.
void expect_sound_after_cut(const Tree& tree, const Scenario& s, const std::string& setup,
                            const FakeService& service, const std::string& where) {
  const fs::path root = tree.root();
  // At least one rather than exactly one: between the rename into etc and the removal from the
  // card the same text exists twice.
  EXPECT_GE(whole_copies(tree, setup), 1) << where << ": the setup file is gone";
  EXPECT_GE(whole_copies(tree, kEnv), 1) << where << ": the env file is gone";
  // A copy under its own name is whole: only scratch (.new) files may be cut short.
  for (const char* name : {"etc/setup.yaml", "etc/setup.json", "etc/setup.env",
                           "etc/setup.yaml.done", "etc/setup.json.done", "etc/setup.env.done"}) {
    if (!fs::exists(root / name)) continue;
    const std::string text = slurp(root / name);
    EXPECT_TRUE(text == setup || text == kEnv || text == "old setup\n" || text == "OLD=1\n")
        << where << ": " << name << " is half-written: '" << text << "'";
  }
  // With no converge so far, the .done name may hold the old setup but not the new one; renaming
  // it that early would make the next run take the device as set up.
  if (service.converges == 0) {
    EXPECT_NE(slurp(root / s.setup_done), setup) << where << ": done before it was set up";
  }
  // Files put there by hand were readable before the run began, so an early cut may find them
  // still so. For moved files no moment with group or other bits is allowed. 077 masks those bits:
  // 0600 gives 0, 0640 gives 040.
  if (!s.hand_put_readable) {
    for (const auto& file : files_under(root / "etc")) {
      EXPECT_EQ(mode_of(file) & 077, 0u) << where << ": " << file << " readable by others";
    }
  }
  const fs::path document = root / "state/firstboot.json";
  if (fs::exists(document)) {
    const std::string text = slurp(document);
    EXPECT_TRUE(text == kNewDocument || (s.old_document && text == kOldDocument))
        << where << ": firstboot.json is '" << text << "'";
  }
}

// What a run that completed leaves.
void expect_done(const Tree& tree, const Scenario& s, const std::string& setup,
                 const std::string& where) {
  const fs::path root = tree.root();
  EXPECT_EQ(slurp(root / s.setup_done), setup) << where;
  EXPECT_EQ(slurp(root / "etc/setup.env.done"), kEnv) << where;
  // Exactly one now: the copy on the card and the plain name in etc must be gone, with the .done
  // file as the only one left.
  EXPECT_EQ(whole_copies(tree, setup), 1) << where << ": the setup exists more than once";
  EXPECT_EQ(whole_copies(tree, kEnv), 1) << where << ": the env file exists more than once";
  for (const char* name : {"etc/setup.yaml", "etc/setup.json", "etc/setup.env"}) {
    EXPECT_FALSE(fs::exists(root / name)) << where << ": " << name;
  }
  EXPECT_TRUE(files_under(root / "boot").empty()) << where;
  for (const auto& file : files_under(root)) {
    EXPECT_FALSE(is_scratch(file)) << where << ": " << file << " left behind";
  }
  EXPECT_EQ(mode_of(root / "etc"), 0700u) << where;
  for (const auto& file : files_under(root / "etc")) {
    EXPECT_EQ(mode_of(file), 0600u) << where << ": " << file;
  }
  EXPECT_EQ(slurp(root / "state/firstboot.json"), kNewDocument) << where;
  EXPECT_EQ(mode_of(root / "state/firstboot.json"), 0600u) << where;
  EXPECT_EQ(slurp(root / "issue.d/zefra-setup.issue"), issue_text(kCode, kUrl)) << where;
  EXPECT_EQ(mode_of(root / "issue.d/zefra-setup.issue"), 0644u) << where;
}

// One uncut run yields the list of n operations; the scenario is then repeated n + 1 times on new
// trees, cut after 0, 1, up to n of them. After each cut the files must be sound, and a second run
// on the same tree, with nothing cut, must reach the same end state as the uncut one.
TEST(FirstbootCutPoints, APowerCutAfterAnyOperationLosesNothingAndTheNextRunFinishes) {
  for (const Scenario& s : kScenarios) {
    // The whole sequence once, to know its operations.
    std::vector<std::string> operations;
    std::string setup;
    {
      Tree tree;
      s.prepare(tree);
      // Read from the tree rather than taken from kSetup, because the JSON scenario has its own
      // text. It has to be read before the run, which removes or renames the file.
      setup = slurp(tree.root() / s.setup_from);
      RecordingFileSystem fs(tree.root());
      FakeService service;
      const RunResult r = run_on(tree, fs, service);
      ASSERT_TRUE(r.status.ok()) << s.name << ": " << r.status.error().full_text();
      ASSERT_EQ(*r.status, 0) << s.name << "\n" << r.err;
      expect_done(tree, s, setup, s.name);
      operations = fs.operations();

      // The next run changes nothing and sends nothing; it logs the claim code again.
      RecordingFileSystem again(tree.root());
      FakeService next;
      const RunResult quiet = run_on(tree, again, next);
      ASSERT_TRUE(quiet.status.ok());
      EXPECT_EQ(*quiet.status, 0);
      EXPECT_EQ(quiet.out, "Not claimed yet; " +
                               (tree.root() / "issue.d/zefra-setup.issue").string() +
                               " shows the claim code.\nClaim code: " + kCode +
                               "\nClaim it at: " + kUrl + "\n")
          << s.name;
      EXPECT_EQ(quiet.err, "") << s.name;
      EXPECT_TRUE(again.operations().empty()) << s.name;
      EXPECT_EQ(next.converges, 0);
    }
    ASSERT_GT(operations.size(), 5u) << s.name;

    // k is the number of operations let through. For k equal to the size nothing is cut: the first
    // run completes, and the second has to leave the finished state as it is.
    for (std::size_t k = 0; k <= operations.size(); ++k) {
      const std::string where = std::string(s.name) + ", cut after " + std::to_string(k) + " (" +
                                (k == 0 ? "nothing" : operations[k - 1]) + ")";
      Tree tree;
      s.prepare(tree);
      FakeService service;
      {
        RecordingFileSystem cut(tree.root(), k);
        const RunResult r = run_on(tree, cut, service);
        if (k < operations.size()) {
          ASSERT_FALSE(r.status.ok()) << where;
          // The cut has to come out of run as an error, not as an exit code; otherwise a failed
          // operation would look like an ordinary setup failure.
          EXPECT_EQ(r.status.error().full_text(), "power cut") << where;
        }
        EXPECT_EQ(r.err.find("llama3.2"), std::string::npos) << where;
      }
      expect_sound_after_cut(tree, s, setup, service, where);

      RecordingFileSystem fs(tree.root());
      const RunResult again = run_on(tree, fs, service);
      ASSERT_TRUE(again.status.ok()) << where << ": " << again.status.error().full_text();
      EXPECT_EQ(*again.status, 0) << where << "\n" << again.err;
      expect_done(tree, s, setup, where);
    }
  }
}

// ---- the order of the operations themselves ----

TEST(FirstbootCutPoints, FilesAreFlushedBeforeTheyAreRenamedAndOriginalsGoLast) {
  Tree tree;
  kScenarios[0].prepare(tree);
  RecordingFileSystem fs(tree.root());
  FakeService service;
  ASSERT_TRUE(run_on(tree, fs, service).status.ok());
  // Three orders matter. A scratch file is written and synced before its rename, so the final name
  // does not lead to unwritten data. The directory is synced before the original on the card is
  // overwritten and removed, so one durable copy exists throughout. The .done renames come last,
  // the setup before the env file: the other way round, a cut between them would leave a setup
  // whose ${FB_MODEL} has no setup.env beside it.
  const std::vector<std::string> expected = {
      "make_dir state",
      "make_dir etc",
      "write etc/setup.yaml.new",
      "sync etc/setup.yaml.new",
      "rename etc/setup.yaml.new -> etc/setup.yaml",
      "sync_dir etc",
      "overwrite boot/firmware/zefra-setup.yaml",
      "remove boot/firmware/zefra-setup.yaml",
      "sync_dir boot/firmware",
      "write etc/setup.env.new",
      "sync etc/setup.env.new",
      "rename etc/setup.env.new -> etc/setup.env",
      "sync_dir etc",
      "overwrite boot/firmware/zefra-setup.env",
      "remove boot/firmware/zefra-setup.env",
      "sync_dir boot/firmware",
      "write state/firstboot.json.new",
      "sync state/firstboot.json.new",
      "rename state/firstboot.json.new -> state/firstboot.json",
      "sync_dir state",
      "make_dir issue.d",
      "write issue.d/zefra-setup.issue.new",
      "sync issue.d/zefra-setup.issue.new",
      "rename issue.d/zefra-setup.issue.new -> issue.d/zefra-setup.issue",
      "sync_dir issue.d",
      "rename etc/setup.yaml -> etc/setup.yaml.done",
      "sync_dir etc",
      "rename etc/setup.env -> etc/setup.env.done",
      "sync_dir etc",
  };
  EXPECT_EQ(fs.operations(), expected);
}

// ---- the claim code on the login screen ----

TEST(FirstbootIssue, KeptWhileTheServiceOffersTheCodeRemovedOrRewrittenOtherwise) {
  const std::string shown = issue_text(kCode, kUrl);
  struct Case {
    const char* name;
    std::optional<std::string> service_code;
    std::optional<std::string> left;  // the issue file afterwards; nothing: removed
    std::string out;
    int reloads;
  };
  const Case cases[] = {
      // Still unclaimed: the code reaches the journal of every boot, whichever logged it first.
      {"same code", kCode, shown,
       "Not claimed yet; ROOT/issue.d/zefra-setup.issue shows the claim code.\n"
       "Claim code: " +
           kCode + "\nClaim it at: " + kUrl + "\n",
       0},
      {"claimed: no code any more", std::nullopt, std::nullopt,
       "The service offers no claim code any more (the device was claimed); removed "
       "ROOT/issue.d/zefra-setup.issue.\n",
       1},
      {"a new code", "ZF-NEW2-CODE",
       issue_text("ZF-NEW2-CODE", "https://cloud.example/claim?code=ZF-NEW2-CODE"),
       "The claim code changed; ROOT/issue.d/zefra-setup.issue shows the new one.\n"
       "Claim code: ZF-NEW2-CODE\n"
       "Claim it at: https://cloud.example/claim?code=ZF-NEW2-CODE\n",
       1},
  };
  for (const auto& c : cases) {
    Tree tree;
    // Only the .done file is there, so no setup is pending and the run just compares the issue
    // file with what the service offers.
    put(tree.root() / "etc/setup.yaml.done", kSetup);
    put(tree.root() / "issue.d/zefra-setup.issue", shown, fs::perms(0644));
    RealFileSystem fs(kMaxSetupFileBytes);
    FakeService service;
    service.code = c.service_code;
    const RunResult r = run_on(tree, fs, service);
    ASSERT_TRUE(r.status.ok()) << c.name;
    EXPECT_EQ(*r.status, 0) << c.name;
    std::string out = c.out;
    // Each pass replaces one ROOT; the loop ends only as long as the scratch path put in its place
    // does not contain that word itself.
    for (std::size_t at; (at = out.find("ROOT")) != std::string::npos;) {
      out.replace(at, 4, tree.root().string());
    }
    EXPECT_EQ(r.out, out) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
    const fs::path issue = tree.root() / "issue.d/zefra-setup.issue";
    if (c.left) {
      EXPECT_EQ(slurp(issue), *c.left) << c.name;
      EXPECT_EQ(mode_of(issue), 0644u) << c.name;
    } else {
      EXPECT_FALSE(fs::exists(issue)) << c.name;
    }
    EXPECT_EQ(service.converges, 0) << c.name;
    // A reload is asked for once after the file was removed or rewritten, and not at all when it
    // stays as it was.
    EXPECT_EQ(service.reloads, c.reloads) << c.name;
  }
}

TEST(FirstbootIssue, AServiceThatCannotBeReadLeavesTheCode) {
  Tree tree;
  // No .done file here: the issue file alone is enough to make the run ask the service.
  put(tree.root() / "issue.d/zefra-setup.issue", issue_text(kCode, kUrl), fs::perms(0644));
  RealFileSystem fs(kMaxSetupFileBytes);
  FakeService fake;
  Service service = fake.service();
  service.read_claim = []() -> Result<ClaimHandoff> { return Error("no answer"); };
  std::ostringstream out, err;
  auto status = run(tree.options(), fs, MapEnv(), service, out, err);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(*status, 0);
  // The code the login screen shows goes to the journal all the same.
  EXPECT_EQ(out.str(),
            "The claim information could not be read (no answer); the login screen keeps the "
            "claim code.\nClaim code: " +
                kCode + "\nClaim it at: " + kUrl + "\n");
  EXPECT_EQ(slurp(tree.root() / "issue.d/zefra-setup.issue"), issue_text(kCode, kUrl));
}

// The backslash and the ESC are dropped and the printable rest stays, so no escape is left for
// agetty or the terminal to act on. Without a URL its line is missing, but the closing empty line
// remains. issue_code reads the code back from the text and gives an empty string when the text
// has no such line.
TEST(FirstbootIssue, TextLeavesOutAgettyEscapesAndControlCharacters) {
  EXPECT_EQ(issue_text("ZF-\\A\x1b[2J", std::nullopt), "zefra claim code: ZF-A[2J\n\n");
  EXPECT_EQ(issue_code(issue_text("ZF-1", "u")), "ZF-1");
  EXPECT_EQ(issue_code("something else\n"), "");
}

// The lines of `text`, without their line ends; the text ends with one.
std::vector<std::string> lines_of(const std::string& text) {
  // Each line end closes one line, so "a\n\nb\n" gives a, an empty line and b. from ends just past
  // the last line end; if that is short of the size, the text had an unfinished last line.
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1) {
    lines.push_back(text.substr(from, end - from));
  }
  EXPECT_EQ(from, text.size()) << "no line end at the end of " << text;
  return lines;
}

// The rows an 80-column console gives the lines: a longer one wraps, an empty one takes one.
int console_rows(const std::vector<std::string>& lines) {
  int rows = 0;
  for (const std::string& line : lines) {
    int cells = 0;
    // Counts characters, not bytes: UTF-8 continuation bytes have the form 10xxxxxx and are
    // skipped, so a character of three bytes is one cell. This takes each character to be one
    // column wide.
    for (const char c : line) cells += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    // Rounds up to full rows: 80 cells give (80 + 79) / 80 = 1 row, 81 give 2.
    rows += cells == 0 ? 1 : (cells + 79) / 80;
  }
  return rows;
}

// On an 80x25 console the login screen is agetty's line end, Debian's /etc/issue (a line and
// an empty one), this file and the prompt: the QR code comes with the widest quiet zone that
// lets all of it fit, and not at all when none does. The URL's length decides (its symbol's
// size, and whether its line wraps).
TEST(FirstbootIssue, TheUrlAsAQrCodeUnderTheTextWhenItFitsTheConsole) {
  const std::string base = "https://cloud.example/claim?code=" + kCode;  // 45 bytes
  const auto url_of = [&](std::size_t bytes) {
    // The 6 is the length of "&name=", so 53 bytes are 45 + 6 and two k's. Sizes from 46 to 50
    // cannot be built: the subtraction would wrap to a huge count.
    return bytes == base.size() ? base
                                : base + "&name=" + std::string(bytes - base.size() - 6, 'k');
  };
  struct Case {
    std::size_t url_bytes;
    int version;     // of the URL's symbol
    int quiet_zone;  // 0: no QR code
    int screen_rows;
  };
  // For 45 bytes, three lines of login screen, the code line, the URL line of 22 + 45 = 67
  // columns, 19 rows of QR code and the prompt make 25. For 59 bytes the URL line is 81 columns
  // and takes two rows, so a zone of 1 (33 + 2 = 35 modules, two to a row, 18 rows) keeps the sum
  // at 25. For 79 bytes, 20 rows on top of 7 would be 27, so the text and one empty line stay: 8.
  const Case cases[] = {
      // Version 3 (29 modules) and the standard quiet zone: 37x19, the line unwrapped.
      {45, 3, 4, 25},
      {53, 3, 4, 25},  // the most version 3 holds
      // Version 4 (33 modules): a quiet zone of 2 while the URL's line is 80 columns at most,
      // 1 once it wraps.
      {54, 4, 2, 25},
      {58, 4, 2, 25},
      {59, 4, 1, 25},
      {78, 4, 1, 25},  // the most version 4 holds
      // Version 5 (37 modules) needs 20 rows: the text alone.
      {79, 5, 0, 8},
      // A device name of 63 characters, the longest host name.
      {45 + 6 + 63, 6, 0, 8},
  };
  for (const Case& c : cases) {
    const std::string url = url_of(c.url_bytes);
    ASSERT_EQ(url.size(), c.url_bytes);
    const auto symbol = qr::encode(url);
    ASSERT_TRUE(symbol.ok());
    EXPECT_EQ(symbol->version, c.version) << url;
    const std::string text = issue_text(kCode, url);
    const std::vector<std::string> lines = lines_of(text);
    ASSERT_GE(lines.size(), 3u) << text;
    EXPECT_EQ(lines[0], "zefra claim code: " + kCode);
    EXPECT_EQ(lines[1], "Claim this device at: " + url);
    const std::vector<std::string> rest(lines.begin() + 2, lines.end());
    if (c.quiet_zone == 0) {
      EXPECT_EQ(rest, std::vector<std::string>{""}) << url;
    } else {
      EXPECT_EQ(rest, qr::draw(symbol->modules, c.quiet_zone, qr::Palette::plain_on_dark).lines)
          << url;
    }
    std::vector<std::string> screen = {"", "Debian GNU/Linux 12 zefra tty1", ""};
    screen.insert(screen.end(), lines.begin(), lines.end());
    screen.push_back("zefra login: ");
    EXPECT_EQ(console_rows(screen), c.screen_rows) << url;
    // Nothing agetty would read as an escape, no control character but the line ends.
    for (const char ch : text) {
      // The cast matters where char is signed: a byte from 0x80 up would be negative there and
      // fail the comparison with 0x20.
      EXPECT_TRUE(ch != '\\' && (ch == '\n' || static_cast<unsigned char>(ch) >= 0x20)) << url;
    }
    // A later boot reads the code and the URL back from the file.
    EXPECT_EQ(issue_code(text), kCode);
  }
}

// ---- setups that can never work: status 65, one line, nothing sent, nothing left on the card --

// "ROOT" in `text` stands for the scratch root.
std::string rooted(std::string text, const Tree& tree) {
  for (std::size_t at; (at = text.find("ROOT")) != std::string::npos;) {
    text.replace(at, 4, tree.root().string());
  }
  return text;
}

// Each case lays out files, runs once and compares the message, the absence of a converge and
// where the files ended. Moving comes before judging, so a bad setup or env file leaves the card
// even though it is refused. Of two files with the same role neither is picked: both are kept in
// etc under numbered names.
TEST(FirstbootInvalid, MovedOffTheCardFirstThenOneLineNamingTheFaultAndNoRetry) {
  const std::string note =
      "; not retried: fix it, then run systemctl restart zefra-setup-firstboot\n";
  const std::string bad_env = "# x\nFB_MODEL s3cret\n";
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;  // relative path -> text
    std::string err;                           // empty: "ROOT/etc/setup.yaml is not valid: ..."
    std::map<std::string, std::string> left;   // where the files are afterwards
  };
  const Case cases[] = {
      {"two setup files on the boot partition",
       {{"boot/firmware/zefra-setup.yaml", kSetup}, {"boot/zefra-setup.json", "{}"}},
       "More than one setup file on the boot partition (ROOT/boot/firmware/zefra-setup.yaml "
       "ROOT/boot/zefra-setup.json), now moved to ROOT/etc/zefra-setup.yaml.1 "
       "ROOT/etc/zefra-setup.json.2; keep one, renamed to ROOT/etc/setup.yaml or "
       "ROOT/etc/setup.json, and remove the rest",
       {{"etc/zefra-setup.yaml.1", kSetup}, {"etc/zefra-setup.json.2", "{}"}}},
      {"two env files on the boot partition, and its setup",
       {{"boot/firmware/zefra-setup.env", kEnv},
        {"boot/zefra-setup.env", "OTHER=1\n"},
        {"boot/zefra-setup.yaml", kSetup}},
       "More than one env file on the boot partition (ROOT/boot/firmware/zefra-setup.env "
       "ROOT/boot/zefra-setup.env), now moved to ROOT/etc/zefra-setup.env.1 "
       "ROOT/etc/zefra-setup.env.2; keep one, renamed to ROOT/etc/setup.env, and remove the rest",
       {{"etc/zefra-setup.env.1", kEnv},
        {"etc/zefra-setup.env.2", "OTHER=1\n"},
        {"etc/setup.yaml", kSetup}}},
      {"a bad env line on the boot partition",
       {{"boot/firmware/zefra-setup.yaml", kSetup}, {"boot/firmware/zefra-setup.env", bad_env}},
       "ROOT/etc/setup.env line 2: not a NAME=VALUE line",
       {{"etc/setup.yaml", kSetup}, {"etc/setup.env", bad_env}}},
      {"a setup on the boot partition that does not parse",
       {{"boot/zefra-setup.yaml", "device_name: [\n"}, {"boot/zefra-setup.env", kEnv}},
       "",
       {{"etc/setup.yaml", "device_name: [\n"}, {"etc/setup.env", kEnv}}},
      {"both setup names in etc",
       {{"etc/setup.yaml", kSetup}, {"etc/setup.json", "{}"}},
       "Both ROOT/etc/setup.yaml and ROOT/etc/setup.json exist; keep one",
       {{"etc/setup.yaml", kSetup}, {"etc/setup.json", "{}"}}},
      {"a bad env line",
       {{"etc/setup.yaml", kSetup}, {"etc/setup.env", bad_env}},
       "ROOT/etc/setup.env line 2: not a NAME=VALUE line",
       {{"etc/setup.yaml", kSetup}, {"etc/setup.env", bad_env}}},
      {"an unset reference",
       {{"etc/setup.yaml", kSetup}},
       "ROOT/etc/setup.yaml is not valid: environment variable 'FB_MODEL' is not set "
       "(referenced as ${FB_MODEL})",
       {{"etc/setup.yaml", kSetup}}},
  };
  for (const auto& c : cases) {
    Tree tree;
    for (const auto& [name, text] : c.files) put(tree.root() / name, text, fs::perms(0644));
    RealFileSystem fs(kMaxSetupFileBytes);
    FakeService service;
    const RunResult r = run_on(tree, fs, service);
    ASSERT_TRUE(r.status.ok()) << c.name << ": " << r.status.error().full_text();
    EXPECT_EQ(*r.status, kInvalidStatus) << c.name;
    const std::string want = rooted(c.err, tree);
    // The parser's own wording is left open here: only the path in front and the note at the end
    // are fixed.
    if (want.empty()) {
      EXPECT_TRUE(r.err.starts_with(tree.root().string() + "/etc/setup.yaml is not valid: "))
          << c.name << ": " << r.err;
      EXPECT_TRUE(r.err.ends_with(note)) << c.name << ": " << r.err;
    } else {
      EXPECT_EQ(r.err, want + note) << c.name;
    }
    EXPECT_EQ((r.out + r.err).find("s3cret"), std::string::npos) << c.name;
    EXPECT_EQ(service.converges, 0) << c.name;
    EXPECT_TRUE(files_under(tree.root() / "boot").empty()) << c.name << ": left on the card";
    for (const auto& [name, text] : c.left) {
      EXPECT_EQ(slurp(tree.root() / name), text) << c.name << ": " << name;
      // A name that was not among the files laid out got there by a move, and moved files must be
      // 0600. Files already in etc started as 0644, and their mode after a refused run is not
      // checked.
      if (c.files.count(name) == 0) {
        EXPECT_EQ(mode_of(tree.root() / name), 0600u) << c.name << ": " << name;
      }
    }
  }
}

// A move cut short between the overwrite and the removal leaves zeros (or, on a real disk,
// part zeros) on the card: they are the rest of the file moved in, never a new setup.
TEST(FirstbootInvalid, WhatIsLeftOfAnOverwrittenFileIsRemovedNotTakenForANewOne) {
  for (const std::size_t zeroed : {kSetup.size() / 2, kSetup.size()}) {
    Tree tree;
    put(tree.root() / "etc/setup.yaml", kSetup);
    put(tree.root() / "etc/setup.env", kEnv);
    std::string left = kSetup;
    // The leftover keeps the length of the moved file, and the bytes after the zeros, if there are
    // any, still match it. That holds for both sizes tried: half zeros and nothing but zeros.
    std::fill_n(left.begin(), zeroed, '\0');
    put(tree.root() / "boot/firmware/zefra-setup.yaml", left, fs::perms(0755));
    RealFileSystem fs(kMaxSetupFileBytes);
    FakeService service;
    const RunResult r = run_on(tree, fs, service);
    ASSERT_TRUE(r.status.ok()) << r.status.error().full_text();
    EXPECT_EQ(*r.status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with(rooted(
        "Finished removing ROOT/boot/firmware/zefra-setup.yaml, moved to ROOT/etc/setup.yaml "
        "by an earlier run.\nSetting the device up from ROOT/etc/setup.yaml.\n",
        tree)))
        << r.out;
    EXPECT_FALSE(fs::exists(tree.root() / "boot/firmware/zefra-setup.yaml"));
    EXPECT_EQ(slurp(tree.root() / "etc/setup.yaml.done"), kSetup);
  }
  // The same bytes again are a new file: moved in as any other (the owner may set up anew).
  Tree tree;
  // Unlike above, the copy on the card is whole and the setup it equals is already done, so the
  // same text counts as a request to run again.
  put(tree.root() / "etc/setup.yaml.done", kSetup);
  put(tree.root() / "etc/setup.env.done", kEnv);
  put(tree.root() / "boot/firmware/zefra-setup.yaml", kSetup);
  put(tree.root() / "boot/firmware/zefra-setup.env", kEnv);
  RealFileSystem fs(kMaxSetupFileBytes);
  FakeService service;
  const RunResult r = run_on(tree, fs, service);
  ASSERT_TRUE(r.status.ok());
  EXPECT_EQ(*r.status, 0) << r.err;
  EXPECT_TRUE(
      r.out.starts_with(rooted("Moved ROOT/boot/firmware/zefra-setup.yaml to "
                               "ROOT/etc/setup.yaml.\nMoved ROOT/boot/firmware/"
                               "zefra-setup.env to ROOT/etc/setup.env.\n",
                               tree)))
      << r.out;
  EXPECT_EQ(service.converges, 1);
}

// ---- files that are not what they claim to be ----

// What a file outside the directories holds; a layout leads there.
const std::string kOutside = "OUTSIDE=not-for-first-boot\n";

// The file's type as lstat sees it; 0 when there is none.
mode_t type_of(const fs::path& path) {
  // lstat does not follow a link in the last part of the path, so a symbolic link shows as S_IFLNK
  // rather than as the type of its target. Masking with S_IFMT drops the permission bits, so
  // comparing types before and after a run ignores a chmod.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

// Puts each layout at each of the listed places, one tree per pair. The run must refuse with the
// path and the reason, send nothing, and leave both the file outside and the odd file itself as
// they were; ordinary files beside it are still moved off the card.
TEST(FirstbootHostile, EachLayoutIsRefusedByNameAndNothingOutsideOrOnTheCardIsLost) {
  struct Layout {
    const char* name;
    std::function<void(const fs::path& at, const fs::path& outside)> make;
    std::string refusal;  // after the path
    bool needs_root;
  };
  const Layout layouts[] = {
      {"symbolic link", [](auto& at, auto& outside) { fs::create_symlink(outside, at); },
       " is a symbolic link, not a regular file", false},
      {"hard link", [](auto& at, auto& outside) { fs::create_hard_link(outside, at); },
       " has 2 hard links, not 1", false},
      {"FIFO", [](auto& at, auto&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
       " is a FIFO, not a regular file", false},
      {"directory", [](auto& at, auto&) { fs::create_directory(at); },
       " is a directory, not a regular file", false},
      {"device node",
       [](auto& at, auto&) {
         // A failed ASSERT here leaves only the lambda, not the test; the checks on the exit
         // status and the message then report the case.
         ASSERT_EQ(::mknod(at.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);  // /dev/null's
       },
       " is a device, not a regular file", true},
      {"file past the bound",
       [](auto& at, auto&) { put(at, std::string(kMaxSetupFileBytes + 1, '#')); },
       " is larger than 1 MiB", false},
  };
  struct Where {
    const char* path;                           // the hostile name
    std::map<std::string, std::string> beside;  // the device's other files
  };
  // The names under state are refused before the converge, as the count of 0 below shows, although
  // the document is written only after it. The last entry has just a .done file beside it, so
  // there the issue file is met on the claim check and not during a setup.
  const Where wheres[] = {
      {"boot/firmware/zefra-setup.env", {{"boot/firmware/zefra-setup.yaml", kSetup}}},
      {"boot/zefra-setup.yaml", {{"boot/firmware/zefra-setup.env", kEnv}}},
      {"etc/setup.yaml", {{"etc/setup.env", kEnv}}},
      {"etc/setup.env", {{"etc/setup.yaml", kSetup}}},
      {"state/firstboot.lock", {{"etc/setup.yaml", kSetup}, {"etc/setup.env", kEnv}}},
      {"state/firstboot.json", {{"etc/setup.yaml", kSetup}, {"etc/setup.env", kEnv}}},
      {"issue.d/zefra-setup.issue", {{"etc/setup.yaml.done", kSetup}}},
  };
  const std::string note =
      "; not retried: fix it, then run systemctl restart zefra-setup-firstboot\n";
  for (const auto& layout : layouts) {
    if (layout.needs_root && ::geteuid() != 0) continue;  // mknod needs root (CI runs as root)
    for (const auto& where : wheres) {
      const std::string name = std::string(layout.name) + " as " + where.path;
      Tree tree;
      // Inside the same root because a hard link cannot cross file systems; the directory is none
      // of those named in the options.
      const fs::path outside = tree.root() / "outside/target";
      put(outside, kOutside, fs::perms(0644));
      for (const auto& [file, text] : where.beside) put(tree.root() / file, text, fs::perms(0644));
      const fs::path at = tree.root() / where.path;
      fs::create_directories(at.parent_path());
      layout.make(at, outside);
      const mode_t type = type_of(at);

      RealFileSystem fs(kMaxSetupFileBytes);
      FakeService service;
      const RunResult r = run_on(tree, fs, service);
      ASSERT_TRUE(r.status.ok()) << name << ": " << r.status.error().full_text();
      EXPECT_EQ(*r.status, kInvalidStatus) << name;
      EXPECT_EQ(r.err, at.string() + layout.refusal + note) << name;
      EXPECT_EQ(service.converges, 0) << name;
      // Nothing outside is read, written or chmodded.
      EXPECT_EQ(slurp(outside), kOutside) << name;
      EXPECT_EQ(mode_of(outside), 0644u) << name;
      EXPECT_EQ((r.out + r.err).find("OUTSIDE"), std::string::npos) << name;
      for (const auto& file : files_under(tree.root())) {
        // at is left out because reading it through a link gives the outside text anyway; a match
        // under another name would mean that the text was copied. A FIFO is not opened here, since
        // files_under lists regular files only.
        if (file != outside && file != at) {
          EXPECT_NE(slurp(file), kOutside) << name << ": " << file;
        }
      }
      // Nothing is lost: the name itself stays as it was, the device's files each whole once,
      // and only the refused name is left on the card.
      EXPECT_EQ(type_of(at), type) << name;
      for (const auto& [file, text] : where.beside) {
        EXPECT_EQ(whole_copies(tree, text), 1) << name << ": " << file;
      }
      for (const auto& file : files_under(tree.root() / "boot")) {
        EXPECT_EQ(file, at) << name << ": left on the card";
      }
    }
  }
}

// A directory first boot works in that is a link elsewhere is not worked in.
TEST(FirstbootHostile, ADirectoryThatIsASymbolicLinkIsRefused) {
  struct Case {
    const char* dir;
    std::map<std::string, std::string> files;
    std::map<std::string, std::string> left;  // where the files are afterwards
  };
  const Case cases[] = {
      // The other boot directory's files leave the card all the same.
      {"boot/firmware", {{"boot/zefra-setup.yaml", kSetup}}, {{"etc/setup.yaml", kSetup}}},
      // Without the etc directory, or the lock in the state directory, nothing moves.
      {"etc",
       {{"boot/firmware/zefra-setup.yaml", kSetup}},
       {{"boot/firmware/zefra-setup.yaml", kSetup}}},
      {"state",
       {{"boot/firmware/zefra-setup.yaml", kSetup}},
       {{"boot/firmware/zefra-setup.yaml", kSetup}}},
      {"issue.d",
       {{"etc/setup.yaml", kSetup}, {"etc/setup.env", kEnv}},
       {{"etc/setup.yaml", kSetup}, {"etc/setup.env", kEnv}}},
  };
  for (const auto& c : cases) {
    Tree tree;
    const fs::path elsewhere = tree.root() / "elsewhere";
    // Bait under the name looked for on the card: followed through boot/firmware, it would be read
    // as a setup.
    put(elsewhere / "zefra-setup.yaml", kOutside, fs::perms(0644));
    // Set explicitly for the comparison at the end: first boot gives its etc directory 0700, and
    // through a link that change would land here.
    fs::permissions(elsewhere, fs::perms(0755));
    fs::create_directories(tree.root() / "boot");
    fs::create_symlink(elsewhere, tree.root() / c.dir);
    for (const auto& [file, text] : c.files) put(tree.root() / file, text);
    RealFileSystem fs(kMaxSetupFileBytes);
    FakeService service;
    const RunResult r = run_on(tree, fs, service);
    ASSERT_TRUE(r.status.ok()) << c.dir << ": " << r.status.error().full_text();
    EXPECT_EQ(*r.status, kInvalidStatus) << c.dir;
    EXPECT_EQ(r.err, (tree.root() / c.dir).string() +
                         " is a symbolic link, not a directory; not retried: fix it, then run "
                         "systemctl restart zefra-setup-firstboot\n")
        << c.dir;
    // This holds for issue.d too: it is written to only after a converge, yet the refusal comes
    // before anything is sent.
    EXPECT_EQ(service.converges, 0) << c.dir;
    std::vector<fs::path> there;
    for (const auto& entry : fs::directory_iterator(elsewhere)) there.push_back(entry.path());
    EXPECT_EQ(there, std::vector<fs::path>{elsewhere / "zefra-setup.yaml"}) << c.dir;
    EXPECT_EQ(slurp(elsewhere / "zefra-setup.yaml"), kOutside) << c.dir;
    EXPECT_EQ(mode_of(elsewhere), 0755u) << c.dir;
    for (const auto& [file, text] : c.left) {
      EXPECT_EQ(slurp(tree.root() / file), text) << c.dir << ": " << file;
    }
  }
}

// Scratch names a power cut left behind go at the next run; another program's stay.
TEST(FirstbootHostile, ScratchFilesLeftByACutGoAndOnlyOurs) {
  Tree tree;
  put(tree.root() / "etc/setup.yaml", kSetup);
  put(tree.root() / "etc/setup.env", kEnv);
  put(tree.root() / "etc/setup.yaml.new.41.0badf00d", "half a set");
  put(tree.root() / "state/firstboot.json.new.41.0badf00d", "");
  put(tree.root() / "issue.d/zefra-setup.issue.new.41.0badf00d", "zefra claim");
  // Has the shape of a scratch name, so is_scratch accepts it, but its base other.issue is not a
  // file first boot writes; that is what spares it.
  put(tree.root() / "issue.d/other.issue.new.41.0badf00d", "theirs");
  RealFileSystem fs(kMaxSetupFileBytes);
  FakeService service;
  const RunResult r = run_on(tree, fs, service);
  ASSERT_TRUE(r.status.ok());
  EXPECT_EQ(*r.status, 0) << r.err;
  std::vector<fs::path> scratch;
  for (const auto& file : files_under(tree.root())) {
    if (is_scratch(file)) scratch.push_back(file);
  }
  EXPECT_EQ(scratch, std::vector<fs::path>{tree.root() / "issue.d/other.issue.new.41.0badf00d"});
}

// extra.env has the right model and etc/setup.env a wrong one, on which the fake converge answers
// with an error, so the second run succeeds only if the option wins. The first run fails in the
// service and must leave the setup in place for the second.
TEST(Firstboot, EnvFileOptionWinsOverSetupEnvAndAServiceFailureIsRetried) {
  Tree tree;
  put(tree.root() / "etc/setup.yaml", kSetup);
  put(tree.root() / "etc/setup.env", "FB_MODEL=wrong\n");
  put(tree.root() / "extra.env", kEnv);
  Options options = tree.options();
  options.env_file = tree.root() / "extra.env";
  RealFileSystem fs(kMaxSetupFileBytes);
  FakeService fake;
  Service service = fake.service();
  const Service working = service;
  service.converge = [](const LoadedSetup&, const Env&, std::ostream&) -> Result<ConvergeOutcome> {
    return Error("local-api unreachable");
  };
  std::ostringstream out, err;
  auto failed = run(options, fs, MapEnv(), service, out, err);
  ASSERT_TRUE(failed.ok());
  // An error from converge becomes exit status 1 and a line on err, while the result itself stays
  // good.
  EXPECT_EQ(*failed, 1);
  EXPECT_EQ(err.str(),
            "error: local-api unreachable\nSetup did not complete (status 1); it is tried again, "
            "resuming where it stopped.\n");
  // The setup keeps its plain name, so the next run starts again, and no document is written,
  // since the service gave none.
  EXPECT_TRUE(fs::exists(tree.root() / "etc/setup.yaml"));
  EXPECT_FALSE(fs::exists(tree.root() / "state/firstboot.json"));

  std::ostringstream out2, err2;
  auto done = run(options, fs, MapEnv(), working, out2, err2);
  ASSERT_TRUE(done.ok());
  EXPECT_EQ(*done, 0) << err2.str();
  EXPECT_EQ(out2.str(), "Setting the device up from " + (tree.root() / "etc/setup.yaml").string() +
                            ".\nSetup completed (action: apply); outcome in " +
                            (tree.root() / "state/firstboot.json").string() +
                            ".\nClaim code: " + kCode + "\nClaim it at: " + kUrl + "\n");
}

// Here converge does answer, but with status 2 and the document of a failed install. That document
// is kept, the status becomes the exit status, and the setup is not renamed to .done, so the next
// run tries again.
TEST(Firstboot, AStoppedInstallKeepsItsDocumentAndIsRetried) {
  Tree tree;
  put(tree.root() / "etc/setup.yaml", kSetup);
  put(tree.root() / "etc/setup.env", kEnv);
  RealFileSystem fs(kMaxSetupFileBytes);
  FakeService fake;
  Service service = fake.service();
  service.converge = [](const LoadedSetup&, const Env&,
                        std::ostream& progress) -> Result<ConvergeOutcome> {
    // Each poll prints its line; the journal gets each line once.
    progress << "[running] a — A\n[running] a — A\n[failed] a — A failed\n" << std::flush;
    return ConvergeOutcome{2, "{\"ok\": false}\n", "apply", "failed", std::nullopt};
  };
  std::ostringstream out, err;
  auto status = run(tree.options(), fs, MapEnv(), service, out, err);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(*status, 2);
  // The three lines of progress come out as two: the repeated one is dropped. They land on err,
  // ahead of the final message.
  EXPECT_EQ(err.str(),
            "[running] a — A\n[failed] a — A failed\nSetup did not complete (failed, status 2); it "
            "is tried again, resuming where it stopped.\n");
  EXPECT_EQ(slurp(tree.root() / "state/firstboot.json"), "{\"ok\": false}\n");
  EXPECT_TRUE(fs::exists(tree.root() / "etc/setup.yaml"));
  // Without a claim in the outcome there is no code to show, so not even the directory is made.
  EXPECT_FALSE(fs::exists(tree.root() / "issue.d"));
}

// ---- one list of locations ----

TEST(FirstbootLocations, TheUnitsConditionsAreTheProgramsDefaults) {
  const std::string path = ZEFRA_SOURCE_DIR "/firstboot/zefra-setup-firstboot.service.in";
  std::ifstream unit(path);
  ASSERT_TRUE(unit) << path;
  std::vector<std::string> conditions;
  std::string exec_start;
  for (std::string line; std::getline(unit, line);) {
    // In a systemd unit the | marks a triggering condition: the service starts if at least one
    // such path exists, not only if all do.
    const std::string prefix = "ConditionPathExists=|";
    if (line.starts_with(prefix)) conditions.push_back(line.substr(prefix.size()));
    if (line.starts_with("ExecStart=")) exec_start = line;
  }
  std::vector<std::string> defaults;
  for (const auto& path : trigger_paths(default_locations())) defaults.push_back(path.string());
  // Compares order as well as content, so adding a location to the program or the unit alone, or
  // listing them in another order, fails here.
  EXPECT_EQ(conditions, defaults);
  EXPECT_EQ(exec_start, "ExecStart=@ZEFRA_SETUP_PROGRAM@ firstboot");
}

}  // namespace
}  // namespace zefra::firstboot
