// One configured application of the installer ("AppSettings" entry of the configuration) with the
// packages kept for the target platform, and the texts naming platforms and package kinds.
//   AppSettings app;
//   bool kept = ParseConfig::ParseAppSettings(entry, app, std::nullopt);   // linux packages only
//   auto it = FindByName(app.SetupSettings.InstallTypes.Types.begin(),
//                        app.SetupSettings.InstallTypes.Types.end(), L"simple", {});
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "appcore/deploy/package_type.h"

namespace quor {
class HashTable;
}

namespace quor::shared::setup::web {

enum class TargetPlatform : std::uint32_t {
  kWin32 = 0,
  kWin64 = 1,
  kMacosX86_64 = 2,
  kMacosArm64 = 3,
  kMacos = 4,  // obsolete name; packages with it are stored as kMacosX86_64
  kLinux = 5,
};

enum class InstallScope : std::int32_t {
  perUser = 0,
  perMachine = 1,
};

using remotehelper::deployers::PackageType;

struct RunAfterInstall {
  std::wstring BinaryName;
  std::optional<std::wstring> FullBinaryPath;
  std::optional<std::vector<std::wstring>> RunParams;
  bool ImpersonateUser = false;
  bool RunAlways = false;
};

struct InstallPackage {
  TargetPlatform OS = TargetPlatform::kWin32;
  std::wstring Type;
  web::PackageType PackageType = web::PackageType::kNone;
  std::wstring Url;
  std::wstring InstallPath;
  std::optional<std::wstring> BundlePath;
  bool CanSelectInstallPath = false;
  std::optional<web::RunAfterInstall> RunAfterInstall;
  std::int32_t Size = 0;
  std::int32_t LogSize = 0;
  std::vector<std::pair<std::wstring, std::wstring>> Params;
  bool Optional = false;
  web::InstallScope InstallScope = web::InstallScope::perUser;
  bool RequireElevation = true;
  std::optional<std::wstring> ProductId;
};

struct DownloadSettings {
  std::wstring Scheme;
  std::wstring Domain;
  std::int32_t Port = 0;
};

struct InstallTypes {
  std::vector<InstallPackage> Types;
  std::wstring DefaultType;
};

struct SkipOnError {
  bool CheckEnvironment = false;
  bool Download = false;
  bool Setup = false;
  bool Analyze = false;
};

struct SetupSettings {
  web::InstallTypes InstallTypes;
  web::SkipOnError SkipOnError;
};

struct AppSettings {
  std::wstring Manufacturer;
  std::wstring InternalName;
  std::wstring ExeName;
  std::wstring ProductName;
  std::wstring UpdateUrlName;
  std::wstring Description;
  std::wstring ServiceName;
  std::wstring InstallLogName;
  std::wstring ChangelogDir;
  std::wstring ChangelogDetailsUrl;
  std::vector<std::wstring> AppVersions;
  bool IsCenter = false;
  std::optional<bool> IsHideName;
  web::DownloadSettings DownloadSettings;
  web::SetupSettings SetupSettings;
  std::wstring TrustedCertificate;
};

// "win32", "win64", "macos-x86_64", "macos-arm64", "macos" (logged as obsolete), "linux"; any
// other text throws quor::Exception "Unknown platform string <text>".
TargetPlatform ParseTargetPlatform(const std::wstring& text);

// "msi", "rpm", "deb", "pkg", "dmg", "sh", compared exactly; anything else is kNone.
PackageType ParsePackageType(std::wstring_view text);

// The member's text, or nothing when it is absent or not a text.
std::optional<std::wstring> OptionalText(const HashTable& object, const std::wstring& key);

using PackagePredicate = std::function<bool(const InstallPackage&)>;

// The first package whose Type equals the name (and that the predicate, when given, accepts);
// `last` when none.
template <class Iterator>
Iterator FindByName(Iterator first, Iterator last, std::wstring_view name,
                    const PackagePredicate& predicate) {
  for (; first != last; ++first) {
    if (first->Type == name && (!predicate || predicate(*first))) return first;
  }
  return last;
}

}  // namespace quor::shared::setup::web
