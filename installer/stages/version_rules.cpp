// The version rules: fetching or finding the versions file and recording the version chosen.
#include "installer/stages/version_rules.h"

#include <sys/stat.h>

#include <filesystem>

#include "appcore/framework/generic_log.h"
#include "installer/stages/pipeline_context.h"
#include "installer/startup/controller_context.h"
#include "installer/startup/installer_helpers.h"
#include "installer/startup/installer_paths.h"
#include "installer/startup/program_options.h"

namespace quor::shared::setup::web::Check {

namespace {

using appcore::generic::logging::GenericLogLevel;
using appcore::generic::logging::Log;

constexpr char kCloudVersionsScope[] = "Check::CloudVersions";

void DebugCloudVersions(const std::wstring& text) {
  Log(GenericLogLevel::kDebug, text, kCloudVersionsScope);
}

// The first path of AppVersions whose file arrives; false when none does.
bool DownloadVersionsFile(const ControllerContext& environment, PipelineContext& context,
                          const AppSettings& app, const std::wstring& target) {
  for (const std::wstring& path : app.AppVersions) {
    const std::wstring base =
        Helper::GetDomain(environment.options, app.InternalName, app.DownloadSettings);
    // Without hash verification: the server publishes no side file for the rules, and a
    // temporary file that an earlier run left is discarded, never resumed. A small document.
    if (context.DownloadManager.DownloadFile(base, path, target, {}, nullptr, kSmallDocument)) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool CloudVersions(const ControllerContext& environment, PipelineContext& context,
                   const AppSettings& app, std::wstring& version, const std::wstring& tmpPath,
                   const ParseConfig& config) {
  const std::wstring fileName = app.UpdateUrlName + L".json";
  std::string target;
  if (!context.OfflineArchiveDir) {
    DebugCloudVersions(L"CloudVersionsCheck tmp_path: " + tmpPath);
    target = (std::filesystem::path(Helper::ToNarrowPath(tmpPath)) /
              Helper::ToNarrowPath(fileName))
                 .string();
    // A file an earlier run left is never read in place of the server's answer.
    Helper::FileRemove(target);
    if (!DownloadVersionsFile(environment, context, app, Helper::FromNarrowPath(target))) {
      DebugCloudVersions(L"[CloudVersionsCheck] was not downloaded");
      return false;
    }
  } else {
    target = (std::filesystem::path(*context.OfflineArchiveDir) / "rules" /
              Helper::ToNarrowPath(fileName))
                 .string();
    DebugCloudVersions(L"[CloudVersionsCheck] Using offline archive: " +
                       Helper::FromNarrowPath(target));
  }

  struct stat status {};
  if (::stat(target.c_str(), &status) != 0) {
    DebugCloudVersions(L"[CloudVersionsCheck] json not found");
    return false;
  }
  if (!Helper::ParseJsonVersions(target, version) || version.empty()) {
    DebugCloudVersions(L"[CloudVersionsCheck] empty or can't parse");
    return false;
  }

  const std::wstring required =
      GetParamOrDefault(environment.options.update_version.value, app.InternalName, L"");
  if (!required.empty()) {
    DebugCloudVersions(L"[CloudVersionsCheck] require_version: " + required +
                       L", overriding last_version: " + version);
    version = required;
  }
  Storage::Instance().values[L"last-version-" + app.InternalName] = version;
  DebugCloudVersions(L"[CloudVersionsCheck] last_version: " + version);
  if (config.IsPrimary(app.InternalName)) context.AvailableVersion = version;
  return true;
}

}  // namespace quor::shared::setup::web::Check
