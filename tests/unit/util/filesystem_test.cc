/*
 * Runs the real file system inside temporary directories and checks two things: the permission
 * bits that files and directories end up with, and the wording of errors, which name the path and
 * the system's reason. Replacing a file goes through a second name ending in .new, which has to be
 * gone afterwards.
 */
#include "util/filesystem.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/temp_dir.h"

namespace zefra {
namespace {

using zefra::testing::ScopedTempDir;

unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  // Zero equals none of the modes expected below, so a missing file fails the comparison.
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// The first-boot unit runs with UMask=0077, and the login screen's issue file must still be
// 0644; a file that existed keeps no old mode either.
TEST(RealFileSystem, ModesAreExactWhateverTheUmaskAndTheFileBefore) {
  ScopedTempDir dir;
  RealFileSystem fs;
  // Under this mask a plain creation with 0644 would give 0600, and 0755 would give 0700. The mask
  // belongs to the whole process, so it is put back before the first ASSERT, which could leave the
  // test early.
  const mode_t saved = ::umask(077);
  const auto issue = dir.path() / "issue.d" / "x.issue";
  const auto made = fs.make_dir(issue.parent_path(), 0755);
  const auto written = replace_file(fs, issue, "text\n", 0644);
  const auto secret = dir.path() / "secret";
  dir.write("secret", "old");
  ::chmod(secret.c_str(), 0666);
  const auto rewritten = fs.write(secret, "new", 0600);
  ::umask(saved);
  ASSERT_TRUE(made.ok() && written.ok() && rewritten.ok());
  EXPECT_EQ(mode_of(issue.parent_path()), 0755u);
  EXPECT_EQ(mode_of(issue), 0644u);
  EXPECT_FALSE(std::filesystem::exists(new_name_of(issue)));
  EXPECT_EQ(mode_of(secret), 0600u);
  EXPECT_EQ(fs.read(secret, 100).value(), "new");
}

TEST(RealFileSystem, ErrorsNameThePathAndAnAbsentFileIsRemovedAlready) {
  ScopedTempDir dir;
  RealFileSystem fs;
  EXPECT_TRUE(fs.remove(dir.path() / "absent").ok());
  EXPECT_FALSE(fs.stat(dir.path() / "absent"));
  const auto inside = dir.path() / "absent" / "file";
  auto failed = replace_file(fs, inside, "x", 0600);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().full_text(),
            "failed to write " + inside.string() + ".new: No such file or directory (os error 2)");
  auto renamed = fs.rename(dir.path() / "a", dir.path() / "b");
  ASSERT_FALSE(renamed.ok());
  EXPECT_EQ(renamed.error().full_text(), "failed to rename " + (dir.path() / "a").string() +
                                             " to " + (dir.path() / "b").string() +
                                             ": No such file or directory (os error 2)");
}

}  // namespace
}  // namespace zefra
