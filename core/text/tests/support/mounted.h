// Test support: a file system that the test mounts on a folder of its own (tmpfs, ext4 in a loop
// file, FAT in an image, a bindfs view of a folder), unmounted, its image removed, when the
// object goes. Needs root and the tools; a test skips with the reason where they are missing.
//   Mounted fat(FatImage{});  SKIP_UNLESS_MOUNTED(fat);  fat.Point()  // "/tmp/quor-mount-.../mnt"
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/text/tests/support/temp_dir.h"

namespace quor::testing_support {

// A FAT file system of `megabytes` in an image of its own, made by mkfs.vfat.
struct FatImage {
  int megabytes = 8;
};
// A bindfs view of a folder of its own (FUSE: no unnamed files, no renameat2 flags, but links).
struct BindView {};

class Mounted {
 public:
  // `options` as `mount -o` takes them; `source` is a device, an image file or "tmpfs".
  Mounted(const std::string& type, const std::string& source, const std::string& options) {
    Mount({"mount", "-t", type, "-o", options, source});
  }
  // The kernel's vfat where it has one, else fusefat (FAT in user space, one thread).
  explicit Mounted(FatImage fat) {
    const std::string image = holder_ / "fat.img";
    const std::vector<std::string> make = {"mkfs.vfat", "-C", image,
                                           std::to_string(fat.megabytes * 1024)};
    if (Run(make) != 0) {
      reason_ = "mkfs.vfat: " + output_;
      return;
    }
    if (KernelHas("vfat")) {
      Mount({"mount", "-t", "vfat", "-o", "loop", image});
    } else {
      Mount({"fusefat", "-s", "-o", "rw+", image});
    }
  }
  explicit Mounted(BindView) {
    const std::string under = holder_ / "under";
    std::filesystem::create_directory(under);
    Mount({"bindfs", under});
  }
  ~Mounted() {
    if (mounted_ && Run({"umount", point_}) != 0) Run({"umount", "-l", point_});
  }
  Mounted(const Mounted&) = delete;
  Mounted& operator=(const Mounted&) = delete;

  bool Ok() const { return mounted_; }
  const std::string& Reason() const { return reason_; }
  const std::string& Point() const { return point_; }
  // The command that mounted it, for a test's trace.
  const std::string& How() const { return how_; }

 private:
  static bool KernelHas(const std::string& type) {
    std::ifstream known("/proc/filesystems");
    for (std::string line; std::getline(known, line);) {
      if (line.ends_with("\t" + type)) return true;
    }
    return false;
  }

  // Runs the command (no outside text reaches it) with its output kept; its exit status.
  int Run(const std::vector<std::string>& argv) {
    std::string command;
    for (const std::string& arg : argv) command += "'" + arg + "' ";
    const std::string output = holder_ / "output";
    const int status = std::system((command + ">'" + output + "' 2>&1 </dev/null").c_str());
    std::ostringstream said;
    said << std::ifstream(output).rdbuf();
    output_ = said.str();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void Mount(std::vector<std::string> argv) {
    std::filesystem::create_directory(point_);
    argv.push_back(point_);
    for (const std::string& arg : argv) how_ += (how_.empty() ? "" : " ") + arg;
    const int status = Run(argv);
    mounted_ = status == 0;
    if (!mounted_) reason_ = how_ + " exited " + std::to_string(status) + ": " + output_;
  }

  TempDir holder_{"quor-mount"};
  std::string point_ = holder_ / "mnt";
  bool mounted_ = false;
  std::string how_;
  std::string output_;
  std::string reason_;
};

#define SKIP_UNLESS_MOUNTED(m)                                                              \
  if (!(m).Ok())                                                                            \
  GTEST_SKIP() << "mounting a test file system is impossible here (needs root and mount): " \
               << (m).Reason()

}  // namespace quor::testing_support
