// The kinds of installation package, numbered as the installer configuration and the deployers
// share them.
#pragma once

#include <cstdint>

namespace quor::remotehelper::deployers {

enum class PackageType : std::int32_t {
  kNone = 0,
  kMsi = 1,
  kRpm = 2,
  kDeb = 3,
  kPkg = 4,
  kDmg = 5,
  kSh = 6,
};

}  // namespace quor::remotehelper::deployers
