// What a running installer writes without a name: a new archive has none in its folder until it
// is whole, so a test that must act while it is written finds it among the run's descriptors
// (a link "<folder>/#<inode> (deleted)"); a test may ask it of its own process, too.
//   std::optional<std::uint64_t> size = UnnamedFileSize(run.Pid(), out);
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace quor::shared::setup::web::testing {

// The size of a regular file that the process holds open in `folder` and that has no name there;
// nothing while there is none.
inline std::optional<std::uint64_t> UnnamedFileSize(pid_t pid, const std::string& folder) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* listing = ::opendir(fds.c_str());
  if (listing == nullptr) return std::nullopt;
  std::optional<std::uint64_t> size;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string link = fds + "/" + entry->d_name;
    char target[4096];
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0) continue;
    const std::string path(target, static_cast<std::size_t>(length));
    struct stat info {};
    if (path.starts_with(folder + "/") && path.ends_with(" (deleted)") &&
        ::stat(link.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      size = static_cast<std::uint64_t>(info.st_size);
    }
  }
  ::closedir(listing);
  return size;
}

// True while the process runs (not ended, nor ended and waiting to be reaped).
inline bool StillRuns(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Waits (within a limit that only ends a hang, or until the process has ended) until the process
// holds an unnamed file in `folder` of at least `bytes`; its size then.
inline std::optional<std::uint64_t> AwaitUnnamedFile(pid_t pid, const std::string& folder,
                                                     std::uint64_t bytes) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::chrono::steady_clock::now() < limit && StillRuns(pid)) {
    if (const std::optional<std::uint64_t> size = UnnamedFileSize(pid, folder);
        size && *size >= bytes) {
      return size;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return std::nullopt;
}

}  // namespace quor::shared::setup::web::testing
