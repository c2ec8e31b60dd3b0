// The user's choices on their way to the package tool: the run parameters ("InstallLocation",
// "AutoRun", ...) fill the parameters that the configuration declares for the chosen package.
//   Package Params {"INSTALLLOCATION": "InstallLocation", "APP_RUN_AFTER_INSTALL": "0"} with the
//   run parameter InstallLocation=/opt give {"APP_RUN_AFTER_INSTALL": "0",
//   "INSTALLLOCATION": "/opt/<Manufacturer>/<ProductName>"}.
#pragma once

#include <string>

#include "appcore/deploy/deployer.h"
#include "installer/startup/app_settings.h"

namespace quor::shared::setup::web {

class PipelineContext;

namespace Check {

// Adds the Params of the first non-optional package of the install type to the map (UTF-8), each
// value that names a run parameter replaced by that parameter's value (the last of that name);
// the install location becomes the application's folder under it. Always true. Text that is not
// Unicode throws the conversion error.
bool PrepareParams(const PipelineContext& context, const AppSettings& app,
                   const std::wstring& installType,
                   remotehelper::deployers::PackageParameters& parameters);

}  // namespace Check

}  // namespace quor::shared::setup::web
