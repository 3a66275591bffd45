/*
 * Runs RealFileSystem against real files in temporary directories and checks the outcome with
 * separate helpers such as mode_of and slurp, so an operation is not judged by its own report
 * alone. Refusals are compared by their full text, and most are followed by a look at a file named
 * outside, which must keep its bytes and mode. The umask belongs to the whole process, so the
 * tests that change it put it back before their first assertion. The last test covers the scratch
 * names alone and touches no files.
 */
#include "util/filesystem.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "support/files.h"
#include "support/temp_dir.h"

namespace zefra {
namespace {

namespace fs = std::filesystem;
using zefra::testing::mode_of;
using zefra::testing::put;
using zefra::testing::ScopedTempDir;
using zefra::testing::slurp;

// Small, so that 65 bytes are already too many. The refusal text for an oversized file spells out
// 64 and has to change along with this value.
constexpr std::size_t kBound = 64;

// The first-boot unit runs with UMask=0077, and the login screen's issue file must still be
// 0644; a file replaced keeps no old mode either.
TEST(RealFileSystem, ModesAreExactWhateverTheUmaskAndTheFileBefore) {
  ScopedTempDir dir;
  // This variable hides the namespace alias of the same name, yet fs::perms below still works: a
  // name before :: is looked up only among namespaces and types.
  RealFileSystem fs(kBound);
  // With this mask a plain creation would give 0700 for the directory and 0600 for the issue file,
  // so the modes expected below can only come from being set explicitly.
  const mode_t saved = ::umask(077);
  const auto issue = dir.path() / "issue.d" / "x.issue";
  const auto made = fs.make_dir(issue.parent_path(), 0755);
  const auto written = replace_file(fs, issue, "text\n", 0644);
  const auto secret = dir.path() / "secret";
  put(secret, "old", fs::perms(0666));
  const auto rewritten = replace_file(fs, secret, "new", 0600);
  ::umask(saved);
  // Results are checked only now, because a failed ASSERT returns from the test and would
  // otherwise skip restoring the umask.
  ASSERT_TRUE(made.ok() && written.ok() && rewritten.ok());
  EXPECT_EQ(mode_of(issue.parent_path()), 0755u);
  EXPECT_EQ(mode_of(issue), 0644u);
  EXPECT_EQ(mode_of(secret), 0600u);
  EXPECT_EQ(fs.read(secret).value(), "new");
  // No scratch name is left behind.
  EXPECT_EQ(fs.list(issue.parent_path()).value(), std::vector<std::string>{"x.issue"});
}

TEST(RealFileSystem, ErrorsNameThePathAndAnAbsentFileIsRemovedAlready) {
  ScopedTempDir dir;
  RealFileSystem fs(kBound);
  EXPECT_TRUE(fs.remove(dir.path() / "absent").ok());
  // Here the parent directory is absent too, and that also counts as already removed.
  EXPECT_TRUE(fs.remove(dir.path() / "absent" / "file").ok());
  EXPECT_FALSE(fs.stat(dir.path() / "absent"));
  EXPECT_TRUE(fs.list(dir.path() / "absent").value().empty());
  const auto inside = dir.path() / "absent" / "file";
  auto failed = replace_file(fs, inside, "x", 0600);
  ASSERT_FALSE(failed.ok());
  // The error names the parent directory, not the file: opening that directory is the step that
  // fails.
  EXPECT_EQ(failed.error().full_text(), "failed to open " + (dir.path() / "absent").string() +
                                            ": No such file or directory (os error 2)");
  auto renamed = fs.rename(dir.path() / "a", dir.path() / "b");
  ASSERT_FALSE(renamed.ok());
  // A rename names both paths, since the system's error alone does not tell which one was absent.
  EXPECT_EQ(renamed.error().full_text(), "failed to rename " + (dir.path() / "a").string() +
                                             " to " + (dir.path() / "b").string() +
                                             ": No such file or directory (os error 2)");
}

// A new file is made, never opened: a name already there (a hard link to a file elsewhere, a
// link) is refused and what it leads to is left alone.
TEST(RealFileSystem, WriteMakesANewFileOnly) {
  ScopedTempDir dir;
  RealFileSystem fs(kBound);
  const fs::path outside = dir.path() / "outside";
  put(outside, "outside\n", fs::perms(0644));
  fs::create_hard_link(outside, dir.path() / "hard");
  fs::create_symlink(outside, dir.path() / "soft");
  for (const char* name : {"hard", "soft"}) {
    auto written = fs.write(dir.path() / name, "x", 0600);
    ASSERT_FALSE(written.ok()) << name;
    EXPECT_EQ(written.error().full_text(),
              "failed to write " + (dir.path() / name).string() + ": File exists (os error 17)");
  }
  // The hard link shares its inode with this file, so a write or chmod through "hard" would show
  // up here, just as one through "soft" would.
  EXPECT_EQ(slurp(outside), "outside\n");
  EXPECT_EQ(mode_of(outside), 0644u);
}

// Every operation that opens a file refuses what is not a regular file with one link within
// the bound, and nothing it would lead to is read, written or chmodded.
TEST(RealFileSystem, FilesThatAreNotWhatTheyClaimAreRefusedByEveryOpening) {
  struct Layout {
    const char* name;
    // Creates the odd entry at the path under test; outside is an ordinary file that the two link
    // layouts lead to.
    std::function<void(const fs::path& at, const fs::path& outside)> make;
    std::string refusal;  // after the path
    bool needs_root;
  };
  // The hard link case counts 2 because outside and the new name are the same file. The FIFO has
  // no writer, so an ordinary blocking open for reading would hang the test instead of failing it.
  const Layout layouts[] = {
      {"symbolic link", [](auto& at, auto& outside) { fs::create_symlink(outside, at); },
       " is a symbolic link, not a regular file", false},
      {"hard link", [](auto& at, auto& outside) { fs::create_hard_link(outside, at); },
       " has 2 hard links, not 1", false},
      {"FIFO", [](auto& at, auto&) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); },
       " is a FIFO, not a regular file", false},
      {"directory", [](auto& at, auto&) { fs::create_directory(at); },
       " is a directory, not a regular file", false},
      {"device",
       [](auto& at, auto&) { ASSERT_EQ(::mknod(at.c_str(), S_IFCHR | 0644, makedev(1, 3)), 0); },
       " is a device, not a regular file", true},
      {"file past the bound", [](auto& at, auto&) { put(at, std::string(kBound + 1, 'x')); },
       " is larger than 64 bytes", false},
  };
  struct Opening {
    const char* name;
    std::function<Result<void>(RealFileSystem&, const fs::path&)> run;
  };
  // read and lock give back a value, so they are wrapped to share one Result<void> signature with
  // the others; only success or the error matters here.
  const Opening openings[] = {
      {"read",
       [](auto& fs, auto& at) -> Result<void> {
         ZEFRA_TRY(fs.read(at));
         return {};
       }},
      {"overwrite", [](auto& fs, auto& at) { return fs.overwrite(at); }},
      {"sync", [](auto& fs, auto& at) { return fs.sync(at); }},
      {"set_mode", [](auto& fs, auto& at) { return fs.set_mode(at, 0600); }},
      {"lock",
       [](auto& fs, auto& at) -> Result<void> {
         ZEFRA_TRY(fs.lock(at, false));
         return {};
       }},
  };
  for (const auto& layout : layouts) {
    if (layout.needs_root && ::geteuid() != 0) continue;  // mknod needs root
    for (const auto& opening : openings) {
      const std::string where = std::string(opening.name) + " of a " + layout.name;
      // Each pair of layout and opening gets its own directory, so an earlier operation cannot
      // affect a later one. That makes 30 pairs as root and 25 otherwise.
      ScopedTempDir dir;
      const fs::path outside = dir.path() / "outside";
      put(outside, "outside\n", fs::perms(0644));
      const fs::path at = dir.path() / "work" / "file";
      fs::create_directories(at.parent_path());
      layout.make(at, outside);
      RealFileSystem fs(kBound);
      const auto done = opening.run(fs, at);
      ASSERT_FALSE(done.ok()) << where;
      EXPECT_EQ(done.error().full_text(), at.string() + layout.refusal) << where;
      EXPECT_EQ(slurp(outside), "outside\n") << where;
      EXPECT_EQ(mode_of(outside), 0644u) << where;
      EXPECT_TRUE(fs.stat(at)) << where << ": the name itself is still there";
    }
  }
}

// A directory worked in is opened once, itself not through a link.
TEST(RealFileSystem, ADirectoryThatIsASymbolicLinkIsRefused) {
  ScopedTempDir dir;
  const fs::path outside = dir.path() / "outside";
  put(outside / "file", "outside\n", fs::perms(0644));
  // The directory's mode was not set by the test, so it is noted here to be compared at the end.
  const unsigned outside_mode = mode_of(outside);
  const fs::path link = dir.path() / "link";
  fs::create_symlink(outside, link);
  const std::string refusal = link.string() + " is a symbolic link, not a directory";
  RealFileSystem fs(kBound);
  auto read = fs.read(link / "file");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().full_text(), refusal);
  // All five operations run, in order, while the list is being built; the loop body only looks at
  // their results afterwards.
  for (const auto& done :
       {fs.write(link / "new", "x", 0600), fs.make_dir(link, 0700), fs.sync_dir(link),
        fs.remove(link / "file"), fs.rename(link / "file", dir.path() / "moved")}) {
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().full_text(), refusal);
  }
  ASSERT_FALSE(fs.list(link).ok());
  EXPECT_EQ(fs.list(link).error().full_text(), refusal);
  EXPECT_EQ(slurp(outside / "file"), "outside\n");
  // make_dir was asked for 0700 on the link, so a mode applied through it would show here.
  EXPECT_EQ(mode_of(outside), outside_mode);
  EXPECT_FALSE(fs::exists(outside / "new"));
  // Links before the last component are the system's own layout and are followed.
  RealFileSystem other(kBound);
  // The path goes through the link to outside, up to its parent and down again, so the file's
  // directory is the real one and the link is only passed on the way.
  EXPECT_EQ(other.read(link / ".." / "outside" / "file").value(), "outside\n");
}

// The bytes are overwritten where they are (the same inode, the same size), so a filesystem
// that keeps the data of removed files keeps zeros.
TEST(RealFileSystem, OverwriteZeroesTheFileInPlace) {
  ScopedTempDir dir;
  const fs::path file = dir.path() / "secret.env";
  const std::string bytes(70000, 's');  // more than one block of zeros
  put(file, bytes, fs::perms(0755));
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  // The bound has to exceed the 70000 bytes, as overwrite refuses larger files; 1u << 20 allows
  // 1048576.
  RealFileSystem fs(1u << 20);
  ASSERT_TRUE(fs.overwrite(file).ok());
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(slurp(file), std::string(bytes.size(), '\0'));
  // Zeroing changes the contents only; even an unusual mode for a secret stays as it was.
  EXPECT_EQ(mode_of(file), 0755u);
}

TEST(RealFileSystem, ALockIsHeldByOneAtATime) {
  ScopedTempDir dir;
  const fs::path file = dir.path() / "state" / "x.lock";
  fs::create_directories(file.parent_path());
  // Nothing is masked out, so the 0600 checked below has to come from lock itself.
  const mode_t saved = ::umask(0);
  // Two instances in one process stand in for two users. The lock must therefore exclude another
  // holder within the same process, which POSIX fcntl record locks would not do.
  RealFileSystem first(kBound), second(kBound);
  auto held = first.lock(file, false);
  ::umask(saved);
  ASSERT_TRUE(held.ok());
  EXPECT_TRUE(held->held());
  EXPECT_EQ(mode_of(file), 0600u);
  auto busy = second.lock(file, false);
  // A lock taken by someone else is not an error: the result is ok and held() tells the
  // difference.
  ASSERT_TRUE(busy.ok());
  EXPECT_FALSE(busy->held());
  *held = FileLock();
  // Assigning an empty FileLock released the first one, although the variable that held it is
  // still in scope.
  auto free = second.lock(file, true);
  ASSERT_TRUE(free.ok());
  EXPECT_TRUE(free->held());
}

TEST(ScratchNames, AreUniqueAndKnownBackForTheirFile) {
  const fs::path a = scratch_name_of("/etc/zefra-setup/setup.yaml");
  const fs::path b = scratch_name_of("/etc/zefra-setup/setup.yaml");
  EXPECT_NE(a, b);
  EXPECT_EQ(a.parent_path(), "/etc/zefra-setup");
  EXPECT_EQ(scratch_base(a.filename().string()), "setup.yaml");
  // The accepted form is the file's name, ".new.", a decimal number, a dot and eight hexadecimal
  // digits.
  EXPECT_EQ(scratch_base("firstboot.json.new.812.5f2e09c1"), "firstboot.json");
  // Each entry breaks the form in one place, for example six digits instead of eight, a letter in
  // the number, a "z" among the hexadecimal digits, or no file name before ".new.".
  for (const char* other :
       {"setup.yaml", "setup.yaml.new", "setup.yaml.new.812", "setup.yaml.new.x12.5f2e09c1",
        "setup.yaml.new.812.5f2e09", ".new.1.5f2e09c1", "setup.yaml.old.812.5f2e09c1",
        "setup.yaml.new.812.5f2e09cz"}) {
    EXPECT_EQ(scratch_base(other), std::nullopt) << other;
  }
}

}  // namespace
}  // namespace zefra
