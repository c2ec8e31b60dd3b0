// The version rules of the update server: which released version of an application is installed.
// The versions file (UpdateUrlName + ".json") is fetched from the first AppVersions path that
// answers, or read from the offline archive's "rules" folder; the newest "active" or
// "noautoupdate" version wins, and the option update_version overrides it.
//   std::wstring version;
//   if (Check::CloudVersions(environment, context, app, version, tmpPath)) ...   // "10.0.0.0"
#pragma once

#include <string>

#include "installer/startup/app_settings.h"
#include "installer/startup/parse_config.h"

namespace quor::shared::setup::web {

struct ControllerContext;
class PipelineContext;

namespace Check {

// True when the file was had and read and names a version. The version (in and out) takes part in
// the choice; on success it is also stored under "last-version-" + InternalName and, for the
// primary application, becomes the context's AvailableVersion.
bool CloudVersions(const ControllerContext& environment, PipelineContext& context,
                   const AppSettings& app, std::wstring& version, const std::wstring& tmpPath,
                   const ParseConfig& config = ParseConfig::Instance());

}  // namespace Check

}  // namespace quor::shared::setup::web
