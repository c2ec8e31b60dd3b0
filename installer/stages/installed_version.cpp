// The installed-version check: the updater file, the version decision and the presence checks.
#include "installer/stages/installed_version.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string_view>

#include "appcore/deploy/application_version.h"
#include "appcore/framework/generic_log.h"
#include "core/locale/ini_file.h"
#include "core/text/encoding.h"
#include "installer/stages/pipeline_context.h"
#include "installer/startup/controller_context.h"
#include "installer/startup/installer_helpers.h"
#include "installer/startup/installer_paths.h"
#include "installer/startup/program_options.h"

namespace quor::shared::setup::web::Check {

namespace {

using appcore::generic::logging::GenericLogLevel;
using appcore::generic::logging::Log;
using appcore::generic::logging::LogFormatted;

constexpr char kAppVersionScope[] = "Check::AppVersion";
// The program path in the updater file may hold this token where the version belongs; AppVersion
// fills in the file's version before it looks for the program.
constexpr std::wstring_view kVersionToken = L"$VERSION";

void DebugAppVersion(const std::wstring& text) {
  Log(GenericLogLevel::kDebug, text, kAppVersionScope);
}

// A missing path and one whose status cannot be read count alike.
bool Exists(const std::string& path) {
  // stat follows links, so a link whose target is gone counts as missing too.
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

// The text as a regular expression that matches exactly it: names such as "C++ Tools" are
// names, not patterns.
std::wstring Literal(const std::wstring& text) {
  static const std::wstring kSyntax = L"^$\\.*+?()[]{}|";
  std::wstring escaped;
  for (const wchar_t c : text) {
    // "C++ Tools" becomes "C\+\+ Tools"; a backslash in a name is doubled the same way.
    if (kSyntax.find(c) != std::wstring::npos) escaped += L'\\';
    escaped += c;
  }
  return escaped;
}

}  // namespace

std::string UpdaterIniPath(const AppSettings& app) {
  // The extension is appended to the name, not set on the path, so a product "Editor 2.1" keeps
  // its dot and gives "Editor 2.1.ini".
  return (std::filesystem::path(Helper::ToNarrowPath(UsrSharePrefix())) /
          Helper::ToNarrowPath(app.Manufacturer) / "Updater" /
          Helper::ToNarrowPath(app.ProductName + L".ini"))
      .string();
}

std::wstring InstallLocationOf(const std::wstring& exePath, const AppSettings& app) {
  // With Acme and Editor, "/opt/Acme/Editor/bin/editor" matches from the slash before Acme to its
  // end and becomes "/opt/".
  const std::wregex product(
      L"[\\\\/]" + Literal(app.Manufacturer) + L"[\\\\/]" + Literal(app.ProductName) + L".*",
      std::regex::ECMAScript);
  return std::regex_replace(exePath, product, L"/", std::regex_constants::format_first_only);
}

// The early returns ask for an install before any version is compared and leave installedVersion
// as the caller passed it. After them the version decision comes first, and the presence checks
// that follow can only turn it into an install, never into a skip.
bool AppVersion(const ControllerContext& environment, PipelineContext& context,
                const AppSettings& app, std::wstring& installedVersion,
                const std::wstring& availableVersion, std::wstring& installedType,
                const ParseConfig& config) {
  const bool primary = config.IsPrimary(app.InternalName);
  const std::string iniPath = UpdaterIniPath(app);
  DebugAppVersion(L"[AppVersionCheck] Updater path: " + Helper::FromNarrowPath(iniPath));
  if (!Exists(iniPath)) {
    DebugAppVersion(L"[AppVersionCheck] Updater ini not found, will install new version");
    return true;
  }

  std::wstring exePath;
  std::wstring version;
  try {
    const IniFile ini(Helper::FromNarrowPath(iniPath));
    exePath = ini.GetValue(L"ExternalAppConfig.ExePath", L"");
    version = ini.GetValue(L"ExternalAppConfig.Version", L"0.0.0.0");
    installedType = ini.GetValue(L"ExternalAppConfig.Type", L"");
    // Set before the program is looked for, so the context can hold a version while
    // installedVersion stays unwritten.
    if (primary) context.InstalledVersion = version;
  } catch (...) {
    DebugAppVersion(L"[AppVersionCheck] Parse ini failed, will install new version");
    return true;
  }
  if (exePath.empty()) {
    DebugAppVersion(L"[AppVersionCheck] Exec path empty, will install new version");
    return true;
  }

  const appcore::ApplicationVersion installed = appcore::ParseVersion4(ToUtf8(version).c_str());
  appcore::ApplicationVersion available = appcore::ParseVersion4(ToUtf8(availableVersion).c_str());
  DebugAppVersion(L"[AppVersionCheck] Version from ini: " + version);
  DebugAppVersion(L"[AppVersionCheck] New version: " + availableVersion);
  const std::wstring required =
      GetParamOrDefault(environment.options.update_version.value, app.InternalName, L"");
  DebugAppVersion(L"[AppVersionCheck] Require version: " + required);
  if (!required.empty()) available = appcore::ParseVersion4(ToUtf8(required).c_str());

  // Equal versions do not install. The block list is applied after this, so it also overrides a
  // requested reinstall.
  bool install = context.Reinstall || available > installed;
  const std::vector<std::wstring>& blocked = context.UpdateBlock;
  if (std::find(blocked.begin(), blocked.end(), app.InternalName) != blocked.end()) {
    install = false;
  }
  DebugAppVersion(install ? L"[AppVersionCheck] Will install new version"
                          : L"[AppVersionCheck] Skip install new version");
  DebugAppVersion(L"[AppVersionCheck] Exe Path: " + exePath);

  // Worked out from the path as recorded, before the version token is replaced; a token below the
  // product folder is cut away with the rest.
  const std::wstring location = InstallLocationOf(exePath, app);
  DebugAppVersion(L"[AppVersionCheck] Install Path: " + location);
  if (primary && Exists(Helper::ToNarrowPath(location))) {
    context.InstallLocation = Helper::ToNarrowPath(location);
  }

  // The bundle of the configured default type, not of a type chosen later for the entry.
  const std::vector<InstallPackage>& packages = app.SetupSettings.InstallTypes.Types;
  const auto package =
      FindByName(packages.begin(), packages.end(), app.SetupSettings.InstallTypes.DefaultType, {});
  // Stays unset when no package has the default type; the bundle check below is then passed over.
  std::optional<std::wstring> bundle;
  if (package != packages.end()) bundle = package->BundlePath;
  LogFormatted(GenericLogLevel::kDebug, kAppVersionScope, L"[AppVersionCheck] Bundle Path: %1%",
               bundle ? *bundle : std::wstring(L"null"));

  // Replaced as text: a version is never read as a replacement pattern.
  std::wstring executable = exePath;
  for (std::size_t at = executable.find(kVersionToken); at != std::wstring::npos;
       at = executable.find(kVersionToken, at + version.size())) {
    executable.replace(at, kVersionToken.size(), version);
  }
  const std::string executablePath = Helper::ToNarrowPath(executable);
  // Built from the path with the version filled in, so the marker is looked for in that version's
  // folder. Only its presence counts; it is not read.
  const std::string marker =
      (std::filesystem::path(executablePath).parent_path() / "integrity.checked").string();
  DebugAppVersion(L"[AppVersionCheck] Service Path: " + executable);
  DebugAppVersion(L"[AppVersionCheck] Integrity check path: " + Helper::FromNarrowPath(marker));

  const bool programThere = Exists(executablePath);
  // The first missing piece decides, and it forces an install even for a blocked application. The
  // last branch is reached only when nothing is missing, so the primary's path is recorded even if
  // a newer version is about to be installed.
  if (!programThere) {
    DebugAppVersion(L"[AppVersionCheck] Service Path not found, will install new version");
    install = true;
  } else if (bundle && !Exists(Helper::ToNarrowPath(*bundle))) {
    LogFormatted(GenericLogLevel::kDebug, kAppVersionScope,
                 L"[AppVersionCheck] Bundle %1% not found, will install new version", *bundle);
    install = true;
  } else if (!Exists(marker)) {
    LogFormatted(GenericLogLevel::kDebug, kAppVersionScope,
                 L"[AppVersionCheck] Integrity check file %1% not found, will install new version",
                 marker);
    install = true;
  } else if (primary) {
    context.ExecutablePath = executablePath;
  }
  // A missing bundle or marker does not hold the version back; only a missing program does.
  if (programThere) installedVersion = version;
  return install;
}

}  // namespace quor::shared::setup::web::Check
