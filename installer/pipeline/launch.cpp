// The launch of installed applications (least form: nothing is launched yet).
#include "installer/pipeline/launch.h"

#include "appcore/framework/generic_log.h"

namespace quor::shared::setup::web {

namespace logging = appcore::generic::logging;

std::optional<std::string> GetAppInstallLocation(const AppSettings& /*app*/) { return std::nullopt; }

namespace launch {

void LaunchApps(const std::vector<AppSettings>& apps, const std::optional<std::wstring>& installType,
                const ProgramOptions& /*options*/, const std::vector<std::wstring>& extraArguments) {
  for (const AppSettings& app : apps) LaunchApp(app, installType, extraArguments);
}

bool LaunchApp(const AppSettings& /*app*/, const std::optional<std::wstring>& /*installType*/,
               const std::vector<std::wstring>& /*extraArguments*/) {
  return false;
}

}  // namespace launch

void ExceptionLogFunc::Error(StringView text) noexcept {
  try {
    logging::LogFormatted(logging::GenericLogLevel::kError, "ExceptionLogFunc::Error", L"[rh]%1%",
                          text);
  } catch (...) {
    // A sink must not throw; a line that cannot be written is lost.
  }
}

}  // namespace quor::shared::setup::web
