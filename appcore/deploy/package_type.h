// The kinds of installation package, numbered as the installer configuration and the deployers
// share them, and the kinds of package manager a system installs with.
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

// The package manager of the running system.
enum class PacketManagerType : std::int32_t {
  kMsi = 0,
  kRpm = 1,
  kDeb = 2,
  kDmg = 3,
  kPkg = 4,
  kRaw = 5,
};

// "msi", "rpm", "deb", "dmg", "pkg", "raw"; null for a value outside the list.
constexpr const wchar_t* PacketManagerName(PacketManagerType type) noexcept {
  constexpr const wchar_t* kNames[] = {L"msi", L"rpm", L"deb", L"dmg", L"pkg", L"raw"};
  const auto index = static_cast<std::int32_t>(type);
  return index >= 0 && index < 6 ? kNames[index] : nullptr;
}

}  // namespace quor::remotehelper::deployers
