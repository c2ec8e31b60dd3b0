// The installer's configuration: one JSON document parsed once at start-up into the process-wide
// ParseConfig object, which every part of the installer reads afterwards.
//   ParseConfig& config = ParseConfig::Instance();
//   if (!config.Init(text)) return 0;                 // "Config initialization failure. Exit."
//   const AppSettings& primary = config.PrimaryAppSettings();   // throws without a primary app
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "installer/startup/app_settings.h"

namespace quor {
class AnyValue;
}

namespace quor::shared::setup::web {

struct VersionInfo {
  std::wstring Icon;
  std::wstring PrimaryText;
  std::wstring SecondaryText;
};

struct WelcomeInfo {
  std::wstring Title;
  std::optional<VersionInfo> LeftVersionInfo;
  std::optional<VersionInfo> RightVersionInfo;
  bool DrawAutoStart = false;
  bool DrawCreateShortcut = false;
  bool IsLeftVersionChoosen = true;
  std::wstring InstallTypeLeft = L"simple";
  std::wstring InstallTypeRight = L"full";
  bool IsAutoStart = true;
  bool IsCreateShortcut = true;
  bool DrawSetupDefender = false;
  bool IsSetupDefender = false;
  bool DrawReplaceUserInit = false;
  bool IsReplaceUserInit = false;
  // (icon, text), UTF-8.
  boost::container::small_vector<std::pair<std::string, std::string>, 4> FeaturesInfo;
};

struct FailPageInfo {
  std::wstring InstructionsUrl;
  std::wstring TechSupportUrl;
};

struct UrlsInfo {
  std::wstring LicenseAgreement;
  std::wstring PersonalData;
  std::wstring WhatRead;
  std::wstring Download;
  std::wstring Requirements;
  std::wstring ConfigureAntivirus;
};

struct FinishInfo {
  bool DrawRestartOS = false;
  bool IsRestartOS = false;
};

struct UninstallWelcomeInfo {
  bool DrawSaveUserPreferences = true;
  bool IsSaveUserPreferences = true;
  bool DrawSaveDatabase = false;
  bool IsSaveDatabase = false;
};

struct ErrorDescription {
  std::optional<std::wstring> Title;
  std::optional<std::wstring> Url;
  std::optional<std::wstring> Info;
  std::optional<std::wstring> Details;
};

struct PreviewInfo {
  std::wstring Resource;
  std::wstring Title;
  std::wstring Info;
};

struct ConfigResource {
  std::int32_t Format = 0;
  std::vector<unsigned char> Data;
};

struct WebSetupSettings {
  std::wstring ExeName;
  std::wstring LogName;
  std::wstring Theme;
  std::wstring ProductIcon;
  std::wstring Description;
  std::vector<std::wstring> Languages;
  std::wstring Primary;
  std::int32_t FirmwareType = 0;
  std::optional<std::vector<std::wstring>> SupportedOS;
  web::FailPageInfo FailPageInfo;
  web::UrlsInfo UrlsInfo;
  web::WelcomeInfo WelcomeInfo;
  web::FinishInfo FinishInfo;
  web::UninstallWelcomeInfo UninstallWelcomeInfo;
  std::map<std::int32_t, ErrorDescription> ErrorsInfo;
  std::vector<web::PreviewInfo> PreviewInfo;
  std::vector<web::PreviewInfo> ExtraPreviewInfo;
  std::unordered_map<std::wstring, ConfigResource> Resources;
};

// Bytes owned by their source for the whole process; empty (null, 0) when nothing was found.
using ByteSpan = std::span<const unsigned char>;

class ParseConfig {
 public:
  // The mode (FirmwareType).
  static constexpr std::int32_t kInstaller = 0;
  static constexpr std::int32_t kUpdater = 1;
  static constexpr std::int32_t kUninstaller = 2;

  // The process-wide object, made on first use.
  static ParseConfig& Instance();

  // Reads the whole document; false (after an ERROR line) when it is not a valid configuration.
  // Never throws. Expects the fresh object (it appends to lists).
  bool Init(const std::wstring& text);

  // Fills one "AppSettings" entry; true when at least one package was kept. Throws the value
  // types' errors for missing or mistyped required members.
  static bool ParseAppSettings(const AnyValue& entry, AppSettings& settings,
                               const std::optional<TargetPlatform>& targetPlatformOverride);

  // "Installer", "Updater", "Uninstaller", or empty for any other mode.
  std::wstring ModeName() const;
  // Throws quor::Exception "Incorrect configuration, couldn't find primary app settings".
  const AppSettings& PrimaryAppSettings() const;
  bool IsPrimary(const std::wstring& name) const;
  bool IsUninstaller() const;
  // True in updater mode: the run sends no statistics.
  bool IsUpdater() const { return WebSetupSettings.FirmwareType == kUpdater; }
  std::optional<InstallPackage> PrimaryInstallType() const;
  std::wstring PrimaryInternalName() const;
  // The default install location of the primary application's default install type.
  std::wstring InstallPath() const;

  // The bytes of a "Resources" entry by exact name; empty (with a DEBUG line) when absent.
  static ByteSpan GetBytes(const std::wstring& name);

  web::WebSetupSettings WebSetupSettings;
  std::vector<AppSettings> Apps;
  std::optional<std::size_t> PrimaryIndex;
  web::InstallScope InstallScope = web::InstallScope::perUser;
  bool RequireElevation = false;
  std::optional<TargetPlatform> TargetPlatformOverride;

  // Tests make their own objects; the installer uses Instance() only.
  ParseConfig() = default;
};

}  // namespace quor::shared::setup::web
