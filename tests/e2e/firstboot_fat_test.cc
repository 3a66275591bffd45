// zefra-setup firstboot on a real FAT filesystem: an image made by mkfs.vfat, mounted as the
// boot partition (the kernel's vfat through a loop device where the kernel has it, else
// fusefat, a FAT driver in user space), and read back raw after it is unmounted. FAT keeps the
// clusters of a removed file as they were; first boot overwrites a file in place before it
// removes it, so no secret from the card is left in the image, whatever the outcome. A plain
// removal on the same filesystem leaves the bytes, which is what makes the check worth making.
// Needs root (mounting); skipped, saying why, where nothing can mount the image.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/automation_support.h"
#include "e2e/harness.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;
using e2e::run_cli;
using e2e::RunResult;
using e2e::Sim;
using zefra::testing::ScopedTempDir;
using zefra::testing::slurp;

constexpr auto kDeadline = std::chrono::seconds(20);

// FAT has no modes to set: a plain write.
void put(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  ASSERT_TRUE(out.flush()) << path;
}

std::vector<std::string> tool_environment() {
  const char* path = std::getenv("PATH");
  return {"PATH=" + std::string(path != nullptr ? path : "/usr/bin:/bin") + ":/usr/sbin:/sbin"};
}

// Starts a program (by name, on PATH), its output thrown away; the pid, or -1.
pid_t start(std::vector<std::string> args) {
  std::vector<std::string> env = tool_environment();
  std::vector<char*> argv = e2e::c_args(args);
  std::vector<char*> envp = e2e::c_args(env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // The search uses the PATH of this process; the child's environment has /usr/sbin too.
  const std::string saved = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  ::setenv("PATH", env.front().substr(5).c_str(), 1);
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  ::setenv("PATH", saved.c_str(), 1);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int finish(pid_t pid) {
  if (pid < 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return e2e::decode_status(status);
}

bool succeeds(std::vector<std::string> args) { return finish(start(std::move(args))) == 0; }

bool mounted(const fs::path& dir) {
  std::ifstream mounts("/proc/self/mounts");
  for (std::string device, at, rest; mounts >> device >> at && std::getline(mounts, rest);) {
    if (at == dir.string()) return true;
  }
  return false;
}

// A FAT image and where it is mounted; the boot partition of the runs.
class FatImage {
 public:
  // Nothing, and `why`, when the image cannot be made or mounted here.
  static std::unique_ptr<FatImage> make(std::string& why) {
    if (::geteuid() != 0) {
      why = "mounting a filesystem image needs root";
      return nullptr;
    }
    std::unique_ptr<FatImage> image(new FatImage);
    { std::ofstream(image->image_, std::ios::binary); }
    fs::resize_file(image->image_, 40u << 20);
    if (!succeeds({"mkfs.vfat", "-F", "32", image->image_.string()})) {
      why = "mkfs.vfat (dosfstools) did not make a FAT image";
      return nullptr;
    }
    fs::create_directories(image->mount_);
    if (!image->mount()) {
      why = "neither the kernel's vfat (through a loop device) nor fusefat mounts a FAT image";
      return nullptr;
    }
    image->unmount();
    return image;
  }

  FatImage(const FatImage&) = delete;
  FatImage& operator=(const FatImage&) = delete;
  ~FatImage() {
    if (mounted(mount_)) unmount();
  }

  const fs::path& dir() const { return mount_; }
  const char* how() const { return fuse_ ? "fusefat" : "the kernel's vfat"; }

  bool mount() {
    if (!fuse_ &&
        succeeds({"mount", "-t", "vfat", "-o", "loop", image_.string(), mount_.string()})) {
      return true;
    }
    // In the foreground, so that its end (every byte written to the image) can be waited for.
    driver_ = start({"fusefat", "-f", "-o", "rw+", image_.string(), mount_.string()});
    if (driver_ < 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (!mounted(mount_)) {
      if (std::chrono::steady_clock::now() > deadline ||
          ::waitpid(driver_, nullptr, WNOHANG) != 0) {
        ::kill(driver_, SIGKILL);
        finish(driver_);
        driver_ = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    fuse_ = true;
    return true;
  }

  // Every write has reached the image once this returns.
  void unmount() {
    EXPECT_TRUE(succeeds({"umount", mount_.string()})) << mount_;
    if (driver_ >= 0) {
      EXPECT_EQ(finish(driver_), 0) << "fusefat";
    }
    driver_ = -1;
  }

  // How many times `bytes` occur in the raw image, free clusters included.
  int copies_of(const std::string& bytes) const {
    const std::string raw = slurp(image_);
    int copies = 0;
    for (std::size_t at = raw.find(bytes); at != std::string::npos; at = raw.find(bytes, at + 1)) {
      ++copies;
    }
    return copies;
  }

 private:
  FatImage() = default;

  ScopedTempDir scratch_;
  fs::path image_ = scratch_.path() / "boot.img";
  fs::path mount_ = scratch_.path() / "boot";
  pid_t driver_ = -1;
  bool fuse_ = false;
};

TEST(FirstbootOnFat, NoSecretFromTheCardIsLeftInTheRawImageWhateverTheOutcome) {
  std::string why;
  auto probe = FatImage::make(why);
  if (!probe) GTEST_SKIP() << why;
  probe.reset();

  Sim sim({"--step-seconds", "0"});
  struct Case {
    const char* name;
    std::string env;
    int status;
  };
  const Case cases[] = {
      {"set up",
       "TELEGRAM_BOT_TOKEN=" + automation::kBotToken +
           "\nZEFRA_CLOUD_ACCESS_KEY=" + automation::kCloudKey + "\n",
       0},
      // An env file that can never work still leaves the card.
      {"a bad env line",
       "TELEGRAM_BOT_TOKEN " + automation::kBotToken +
           "\nZEFRA_CLOUD_ACCESS_KEY=" + automation::kCloudKey + "\n",
       65},
  };
  for (const auto& c : cases) {
    auto image = FatImage::make(why);
    ASSERT_TRUE(image) << why;
    SCOPED_TRACE(std::string(c.name) + ", on " + image->how());
    ASSERT_TRUE(image->mount());
    put(image->dir() / "zefra-setup.yaml", automation::kFullYaml);
    put(image->dir() / "zefra-setup.env", c.env);
    image->unmount();
    // Each secret is on the card to begin with.
    for (const auto& secret : {automation::kBotToken, automation::kCloudKey}) {
      ASSERT_GE(image->copies_of(secret), 1) << secret;
    }

    ASSERT_TRUE(image->mount());
    ScopedTempDir device;
    const RunResult r = run_cli(
        {"--api-base", sim.url(), "--service-timeout", "5", "firstboot", "--boot-dir",
         image->dir().string(), "--etc-dir", (device.path() / "etc").string(), "--state-dir",
         (device.path() / "state").string(), "--issue-dir", (device.path() / "issue.d").string()});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(fs::is_empty(image->dir()));
    image->unmount();
    EXPECT_EQ(slurp(device.path() / "etc" / (c.status == 0 ? "setup.env.done" : "setup.env")),
              c.env);
    for (const auto& secret : {automation::kBotToken, automation::kCloudKey}) {
      EXPECT_EQ(image->copies_of(secret), 0) << secret << " is still in the image";
    }
  }
}

// What the test above rests on: on this filesystem a file removed without first being
// overwritten leaves its bytes in the image.
TEST(FirstbootOnFat, APlainRemovalLeavesTheBytesInTheImage) {
  std::string why;
  auto image = FatImage::make(why);
  if (!image) GTEST_SKIP() << why;
  SCOPED_TRACE(image->how());
  const std::string secret = "plain-removal-SECRET-" + std::to_string(::getpid());
  ASSERT_TRUE(image->mount());
  put(image->dir() / "zefra-setup.env", "TOKEN=" + secret + "\n");
  image->unmount();
  ASSERT_TRUE(image->mount());
  fs::remove(image->dir() / "zefra-setup.env");
  image->unmount();
  EXPECT_GE(image->copies_of(secret), 1);
}

}  // namespace
