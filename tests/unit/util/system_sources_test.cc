/*
 * Checks on the real host that file reads and command runs return the whole text up to
 * kMaxSystemTextBytes and std::nullopt beyond it, never a shortened text.
 */
#include "util/system_sources.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace zefra {
namespace {

using zefra::testing::ScopedTempDir;

TEST(SystemDefaultSources, ReadsFilesAndCommandOutputsWithinTheBoundAndNothingLarger) {
  ScopedTempDir dir;
  const SystemDefaultSources sources;
  const std::string largest(kMaxSystemTextBytes, 'a');
  EXPECT_EQ(sources.read_file(dir.write("largest", largest).string()), largest);
  EXPECT_EQ(sources.read_file(dir.write("larger", largest + "a").string()), std::nullopt);
  // The device has no end, so the read can only finish by counting the bytes it takes in.
  EXPECT_EQ(sources.read_file("/dev/zero"), std::nullopt);
  EXPECT_EQ(sources.read_file("/nonexistent/zefra/hostname"), std::nullopt);
  const std::string bound = std::to_string(kMaxSystemTextBytes);
  EXPECT_EQ(sources.run_command({"head", "-c", bound, "/dev/zero"}),
            std::string(kMaxSystemTextBytes, '\0'));
  // The command keeps writing until it is stopped, so the bound must also end the run.
  EXPECT_EQ(sources.run_command({"yes"}), std::nullopt);
  const auto passwd = sources.read_file("/etc/passwd");
  ASSERT_TRUE(passwd.has_value());
  EXPECT_NE(passwd->find("root:"), std::string::npos);
}

}  // namespace
}  // namespace zefra
