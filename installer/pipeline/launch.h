// Starting an installed application after a run, finding where an application is installed,
// and the error sink of the exit actions and the deployers.
//   launch::LaunchApps(config.Apps, installType, options, extraArguments);
//   std::optional<std::string> location = GetAppInstallLocation(config.PrimaryAppSettings());
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/text/string_view.h"
#include "installer/startup/app_settings.h"
#include "installer/startup/program_options.h"

namespace quor::shared::setup::web {

// The install directory of the application, or nothing. Never throws.
std::optional<std::string> GetAppInstallLocation(const AppSettings& app);

namespace launch {

// Launches every application (results ignored).
void LaunchApps(const std::vector<AppSettings>& apps, const std::optional<std::wstring>& installType,
                const ProgramOptions& options, const std::vector<std::wstring>& extraArguments);
// True when a child process was started.
bool LaunchApp(const AppSettings& app, const std::optional<std::wstring>& installType,
               const std::vector<std::wstring>& extraArguments);

}  // namespace launch

namespace ExceptionLogFunc {
// Writes the ERROR line "[rh]<text>"; the error sink of the exit actions and the deployers.
void Error(StringView text) noexcept;
}  // namespace ExceptionLogFunc

}  // namespace quor::shared::setup::web
