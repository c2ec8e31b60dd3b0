// What is installed of an application, and whether it must be installed. The updater file
// UsrSharePrefix()/Manufacturer/Updater/ProductName.ini names the installed program, version and
// install type; the application counts as installed only when that program, its bundle and the
// integrity marker beside the program are there.
//   if (Check::AppVersion(environment, context, app, installedVersion, L"2.0.0.0", installedType))
//     ...   // install
#pragma once

#include <string>

#include "installer/startup/app_settings.h"
#include "installer/startup/parse_config.h"

namespace quor::shared::setup::web {

struct ControllerContext;
class PipelineContext;

namespace Check {

// True when the application must be installed: nothing usable is installed, the available (or
// the update_version) version is newer, or the context asks for a reinstall; an application that
// update_block names is not updated while it is whole. The installed type is written whenever the
// updater file was read, the installed version when the program is there. For the primary
// application the context gets the installed version, the install location (when it exists) and
// the program's path (when the application is whole).
bool AppVersion(const ControllerContext& environment, PipelineContext& context,
                const AppSettings& app, std::wstring& installedVersion,
                const std::wstring& availableVersion, std::wstring& installedType,
                const ParseConfig& config = ParseConfig::Instance());

// The updater file of an application.
std::string UpdaterIniPath(const AppSettings& app);
// The program's path with its location/Manufacturer/ProductName/... part cut to "/"; the path
// itself when it has no such part.
std::wstring InstallLocationOf(const std::wstring& exePath, const AppSettings& app);

}  // namespace Check

}  // namespace quor::shared::setup::web
