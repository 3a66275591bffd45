/*
 * Reads files under a byte limit and checks the bytes returned or the error text.
 */
#include "util/file.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"

namespace zefra {
namespace {

using zefra::testing::ScopedTempDir;

TEST(ReadFile, ReadsBytesUpToTheLimitAndRefusesMore) {
  ScopedTempDir dir;
  // The length is given because the text holds a zero byte, which would otherwise end it after one
  // character.
  const std::string bytes("a\0b\xFF", 4);
  const auto path = dir.write("f", bytes);

  auto exact = read_file(path, 4);
  ASSERT_TRUE(exact.ok());
  EXPECT_EQ(*exact, bytes);

  auto over = read_file(path, 3);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().message(), "file is larger than 3 bytes");
}

TEST(ReadFile, UnboundedDevicesStopAtTheLimit) {
  // This device never ends, so only stopping at the limit lets the call return.
  auto zero = read_file("/dev/zero", 1u << 20);
  ASSERT_FALSE(zero.ok());
  EXPECT_EQ(zero.error().message(), "file is larger than 1 MiB");
}

TEST(ReadFile, MissingFileIsTheOsError) {
  ScopedTempDir dir;
  auto missing = read_file(dir.path() / "nope", 10);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace zefra
