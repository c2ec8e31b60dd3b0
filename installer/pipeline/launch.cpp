// The launch of installed applications: the program comes from the install type's run-after-install
// settings, its folder from them or from the updater file the application installed.
#include "installer/pipeline/launch.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <exception>
#include <filesystem>
#include <string_view>
#include <utility>

#include "appcore/deploy/desktop_user.h"
#include "appcore/deploy/root_check.h"
#include "appcore/deploy/run_as_user.h"
#include "appcore/framework/generic_log.h"
#include "core/locale/ini_file.h"
#include "core/runtime/child_process.h"
#include "core/runtime/process_info.h"
#include "core/text/encoding.h"
#include "core/text/exception.h"
#include "core/text/format.h"
#include "installer/stages/installed_version.h"
#include "installer/startup/installer_paths.h"

namespace quor::shared::setup::web {

namespace {

namespace logging = appcore::generic::logging;
using logging::GenericLogLevel;

constexpr char kLocationScope[] = "(anonymous class)::operator()";
constexpr char kLaunchAppsScope[] = "launch::LaunchApps";
constexpr char kLaunchAppScope[] = "launch::LaunchApp";
constexpr std::string_view kVersionComponent = "$VERSION";

// Variables a launched program never inherits from the installer: a preloaded library, and the
// AppImage runtime's description of the installer's own image.
constexpr std::array<std::wstring_view, 4> kDroppedVariables = {L"APPDIR", L"ARGV0", L"APPIMAGE",
                                                                L"LD_PRELOAD"};

// The path up to its first "$VERSION" component: the part of the install tree that stays the
// same from version to version.
std::string UnversionedPart(const std::string& exePath) {
  std::filesystem::path result;
  for (const std::filesystem::path& component : std::filesystem::path(exePath)) {
    if (component.native() == kVersionComponent) break;
    result /= component;
  }
  return result.string();
}

// Reports the exception being handled as the deployers' sink expects it.
void ReportLocationFailure() noexcept {
  constexpr wchar_t kOperation[] = L"GetAppInstallLocation";
  constexpr wchar_t kAction[] = L"getting";
  try {
    try {
      throw;
    } catch (const Exception& e) {
      ExceptionLogFunc::Error(
          Format(L"[%1%] %2% quor exception: %3%", kOperation, kAction, e.Details()));
    } catch (const std::exception& e) {
      const std::wstring message = DecodeToString<Encoding::Utf8>(
          BinaryStringView(e.what()), detail::BaseReplacePolicy<wchar_t>(L'?'));
      ExceptionLogFunc::Error(Format(L"[%1%] %2% exception: %3%", kOperation, kAction, message));
    } catch (...) {
      ExceptionLogFunc::Error(Format(L"[%1%] %2% unknown exception", kOperation, kAction));
    }
  } catch (...) {
    // The text could not be built; the failure stays unreported rather than escaping.
  }
}

bool IsDroppedVariable(const std::wstring& entry) {
  const std::size_t equals = entry.find(L'=');
  if (equals == std::wstring::npos) return true;
  const std::wstring_view name = std::wstring_view(entry).substr(0, equals);
  return std::find(kDroppedVariables.begin(), kDroppedVariables.end(), name) !=
         kDroppedVariables.end();
}

// The installer's environment without the variables a launched program must not get, in order.
std::vector<std::wstring> LaunchEnvironment() {
  std::vector<std::wstring> environment = GetEnvironment();
  std::erase_if(environment, IsDroppedVariable);
  return environment;
}

// Sets NAME=value, replacing an entry of the same name where it is, else appending it.
void SetVariable(std::vector<std::wstring>& environment, const std::wstring& name,
                 const std::wstring& value) {
  const std::wstring prefix = name + L"=";
  const auto found =
      std::find_if(environment.begin(), environment.end(),
                   [&](const std::wstring& entry) { return entry.starts_with(prefix); });
  if (found != environment.end()) {
    *found = prefix + value;
  } else {
    environment.push_back(prefix + value);
  }
}

bool IsOption(const std::wstring& argument) { return argument.starts_with(L'-'); }

// The arguments with every repeated option left out together with its value: the first
// occurrence of an option decides. "-a 1 -b -a 2 x" gives "-a 1 -b x".
std::vector<std::wstring> WithoutRepeatedOptions(const std::vector<std::wstring>& arguments) {
  std::vector<std::wstring> kept;
  std::vector<std::wstring> seen;
  for (std::size_t at = 0; at < arguments.size(); ++at) {
    const std::wstring& argument = arguments[at];
    if (!IsOption(argument)) {
      kept.push_back(argument);
      continue;
    }
    const bool hasValue = at + 1 < arguments.size() && !IsOption(arguments[at + 1]);
    const bool repeated = std::find(seen.begin(), seen.end(), argument) != seen.end();
    if (!repeated) {
      seen.push_back(argument);
      kept.push_back(argument);
      if (hasValue) kept.push_back(arguments[at + 1]);
    }
    if (hasValue) ++at;
  }
  return kept;
}

}  // namespace

std::optional<std::string> GetAppInstallLocation(const AppSettings& app) {
  try {
    const std::string iniPath = Check::UpdaterIniPath(app);
    logging::LogFormatted(GenericLogLevel::kDebug, kLocationScope,
                          L"[GetAppInstallLocation] Updater path: %1%",
                          Helper::FromNarrowPath(iniPath));
    struct stat status {};
    if (::stat(iniPath.c_str(), &status) != 0) return std::nullopt;

    const IniFile ini(Helper::FromNarrowPath(iniPath));
    const std::wstring exePath = ini.GetValue(L"ExternalAppConfig.ExePath");
    logging::Log(GenericLogLevel::kDebug, L"[GetAppInstallLocation] raw_exec_path_rec: " + exePath,
                 kLocationScope);
    std::string location = UnversionedPart(Helper::ToNarrowPath(exePath));
    // An empty folder is no location: the bare program name would be looked up along PATH.
    if (location.empty()) return std::nullopt;
    return location;
  } catch (...) {
    ReportLocationFailure();
  }
  return std::nullopt;
}

namespace launch {

void LaunchApps(const std::vector<AppSettings>& apps,
                const std::optional<std::wstring>& installType, const ProgramOptions& options,
                const std::vector<std::wstring>& extraArguments) {
  for (const AppSettings& app : apps) {
    std::optional<std::wstring> type = installType;
    if (options.update_type.value) {
      const OptionMap& chosen = *options.update_type.value;
      if (const auto found = chosen.find(app.InternalName); found != chosen.end()) {
        type = found->second;
        logging::LogFormatted(GenericLogLevel::kDebug, kLaunchAppsScope,
                              L"[launch::LaunchApps] set install type: %1% %2%", app.InternalName,
                              *type);
      }
    }
    LaunchApp(app, type, extraArguments);
  }
}

bool LaunchApp(const AppSettings& app, const std::optional<std::wstring>& installType,
               const std::vector<std::wstring>& extraArguments) {
  const InstallTypes& types = app.SetupSettings.InstallTypes;
  const std::wstring& wanted = installType ? *installType : types.DefaultType;

  const RunAfterInstall* settings = nullptr;
  std::string directory;
  for (const InstallPackage& package : types.Types) {
    logging::LogFormatted(GenericLogLevel::kDebug, kLaunchAppScope,
                          L"[launch::LaunchApp] check: %1% %2%", app.InternalName, package.Type);
    if (package.Type != wanted) continue;
    if (!package.RunAfterInstall) {
      logging::Log(GenericLogLevel::kDebug, L"[launch::LaunchApp] RunAfterInstallSettings is null",
                   kLaunchAppScope);
      continue;
    }
    settings = &*package.RunAfterInstall;
    if (settings->FullBinaryPath) {
      directory = Helper::ToNarrowPath(*settings->FullBinaryPath);
    } else {
      std::optional<std::string> location = GetAppInstallLocation(app);
      if (!location) {
        logging::Log(GenericLogLevel::kError, L"[launch::LaunchApp] Unable to find installed app",
                     kLaunchAppScope);
        return false;
      }
      directory = std::move(*location);
    }
    break;
  }
  if (settings == nullptr) {
    logging::LogFormatted(GenericLogLevel::kError, kLaunchAppScope,
                          L"[launch::LaunchApp] Unable to find installed app: %1%",
                          app.InternalName);
    return false;
  }

  const std::wstring programPath = Helper::FromNarrowPath(
      (std::filesystem::path(directory) / Helper::ToNarrowPath(settings->BinaryName)).string());
  std::vector<std::wstring> environment = LaunchEnvironment();
  // Only the program's own arguments are cleaned of repeats: runuser's options are not its.
  std::vector<std::wstring> arguments = WithoutRepeatedOptions(extraArguments);
  std::wstring program = programPath;

  // A process that is not root already is the user; runuser would refuse it anyway.
  if (settings->ImpersonateUser && appcore::IsRoot()) {
    const std::optional<appcore::UserInfo> user = appcore::DesktopUser();
    if (!user) {
      logging::LogFormatted(GenericLogLevel::kError, kLaunchAppScope,
                            L"[launch::LaunchApp] No desktop user to run %1% as, not started",
                            programPath);
      return false;
    }
    const std::wstring name = FromUtf8(user->name);
    SetVariable(environment, L"HOME", Helper::FromNarrowPath(user->home));
    SetVariable(environment, L"USER", name);
    SetVariable(environment, L"LOGNAME", name);
    arguments = appcore::RunAsUserArguments(*user, programPath, arguments);
    program = L"runuser";
  }

  logging::LogFormatted(GenericLogLevel::kDebug, kLaunchAppScope, L"[LaunchApp] run program: %1%",
                        program);
  logging::LogFormatted(GenericLogLevel::kDebug, kLaunchAppScope,
                        L"[LaunchApp] comand line args: %1%", arguments);

  // Detached: its streams are /dev/null, and its own process group outlives the installer's.
  const Process child = Process::Start(ProcessStartOptions(program, std::move(arguments))
                                           .SetEnvironment(std::move(environment))
                                           .SetFlags(0)
                                           .SetNewProcessGroup(true));
  return child.Pid() > 0;
}

}  // namespace launch

void ExceptionLogFunc::Error(StringView text) noexcept {
  try {
    logging::LogFormatted(GenericLogLevel::kError, "ExceptionLogFunc::Error", L"[rh]%1%", text);
  } catch (...) {
    // A sink must not throw; a line that cannot be written is lost.
  }
}

}  // namespace quor::shared::setup::web
