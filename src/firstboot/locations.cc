/*
 * Supplies the default directories and joins given ones with the fixed file names, without looking
 * at the disk.
 */
#include "firstboot/locations.h"

namespace zefra::firstboot {

Locations default_locations() {
  return Locations{
      {"/boot/firmware", "/boot"}, "/etc/zefra-setup", "/var/lib/zefra-setup", "/etc/issue.d"};
}

std::vector<std::filesystem::path> trigger_paths(const Locations& at) {
  // The defaults give nine paths: three for each boot directory, two setups and the issue file.
  std::vector<std::filesystem::path> paths;
  for (const auto& dir : at.boot_dirs) {
    for (const char* name : kBootSetupNames) paths.push_back(dir / name);
    paths.push_back(dir / kBootEnvName);
  }
  for (const char* name : kSetupNames) paths.push_back(at.etc_dir / name);
  paths.push_back(at.issue_dir / kIssueName);
  return paths;
}

}  // namespace zefra::firstboot
