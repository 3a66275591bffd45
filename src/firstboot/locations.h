// Where first boot looks for its files and where it leaves them: the one list, which the
// command line's defaults and the unit's ConditionPathExists= lines come from.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zefra::firstboot {

struct Locations {
  std::vector<std::filesystem::path> boot_dirs;  // searched in this order
  std::filesystem::path etc_dir;                 // the device's own copies, 0700
  std::filesystem::path state_dir;               // firstboot.json, the lock
  std::filesystem::path issue_dir;               // the console login screen's issue.d
};

// /boot/firmware and /boot; /etc/zefra-setup; /var/lib/zefra-setup; /etc/issue.d.
Locations default_locations();

// Names on the boot partition, and the device's own names in the etc directory.
inline constexpr const char* kBootSetupNames[] = {"zefra-setup.yaml", "zefra-setup.json"};
inline constexpr const char* kBootEnvName = "zefra-setup.env";
inline constexpr const char* kSetupNames[] = {"setup.yaml", "setup.json"};
inline constexpr const char* kEnvName = "setup.env";
inline constexpr const char* kDoneSuffix = ".done";
inline constexpr const char* kDocumentName = "firstboot.json";
inline constexpr const char* kLockName = "firstboot.lock";  // in the state directory
inline constexpr const char* kIssueName = "zefra-setup.issue";

// Every path whose presence gives first boot something to do (a setup or env file to move in,
// a setup to converge, a claim code on the login screen to check), in the unit's order.
std::vector<std::filesystem::path> trigger_paths(const Locations& at);

}  // namespace zefra::firstboot
