// The per-user rpm database's folder, as a per-user rpm run makes it; here for the tests of its
// making (the run reaches it only past a package step's start).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quor::remotehelper::deployers::detail {

// Makes ".local/share/local_rpm_db" in `home` (inside the private file-system root `root`, when
// not empty) for the account `uid`:`gid`, each missing level 0700 and the account's, each made
// inside the run's commit point: once another thread holds the run's end, the calling thread
// blocks until the process is gone. True when the folder was there already; empty with `reason`
// when a level is refused or cannot be made.
std::optional<bool> MakeRpmDatabaseFolder(std::uint32_t uid, std::uint32_t gid,
                                          const std::string& home, const std::string& root,
                                          std::string& reason);

}  // namespace quor::remotehelper::deployers::detail
