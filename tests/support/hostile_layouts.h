// What a file that root opens may turn out to be instead of a regular file with one link within
// its bound: each layout made at a path, with the refusal that follows the path in the error.
#pragma once

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"

namespace zefra::testing {

struct HostileLayout {
  const char* name;
  // Makes the layout at `at`; links lead to `outside`, which must be left as it was.
  std::function<void(const std::filesystem::path& at, const std::filesystem::path& outside)> make;
  std::string refusal;  // after the path
  bool needs_root;      // mknod
};

// `bound` is the file's size bound and `bound_text` how messages give it ("1 MiB").
inline std::vector<HostileLayout> hostile_layouts(std::size_t bound, const std::string& bound_text) {
  namespace fs = std::filesystem;
  return {
      {"symbolic link", [](auto& at, auto& outside) { fs::create_symlink(outside, at); },
       " is a symbolic link, not a regular file", false},
      {"hard link", [](auto& at, auto& outside) { fs::create_hard_link(outside, at); },
       " has 2 hard links, not 1", false},
      {"FIFO", [](auto& at, auto&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
       " is a FIFO, not a regular file", false},
      {"directory", [](auto& at, auto&) { fs::create_directory(at); },
       " is a directory, not a regular file", false},
      {"device",
       [](auto& at, auto&) {
         ASSERT_EQ(::mknod(at.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);  // /dev/null's
       },
       " is a device, not a regular file", true},
      {"file past the bound",
       [bound](auto& at, auto&) { put(at, std::string(bound + 1, '#')); },
       " is larger than " + bound_text, false},
  };
}

}  // namespace zefra::testing
