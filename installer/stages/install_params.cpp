// The install parameters: the parameter update's body and the package tool's parameters.
#include "installer/stages/install_params.h"

#include <memory>

#include "appcore/framework/generic_log.h"
#include "core/text/encoding.h"
#include "installer/stages/entry.h"
#include "installer/stages/pipeline_context.h"
#include "installer/stages/stages.h"
#include "installer/startup/installer_paths.h"

namespace quor::shared::setup::web {

namespace {

using appcore::generic::logging::GenericLogLevel;
using appcore::generic::logging::Log;
using appcore::generic::logging::LogFormatted;

}  // namespace

bool UpdateParamsStage::Do() {
  constexpr char kScope[] = "UpdateParamsStage::Do";
  if (const auto skip = context_->GetParam(L"IsShouldSkipSameVersionCheck")) {
    context_->Reinstall = *skip == L"1";
  }
  const std::optional<std::wstring> type = context_->GetParam(L"InstallType");
  const std::optional<std::wstring> location = context_->GetParam(L"InstallLocation");
  for (const std::unique_ptr<IEntry>& entry : context_->Entries) {
    const std::wstring name = entry->InternalName();
    // A refusal is only logged: the other entries still get their values.
    if (type) {
      LogFormatted(GenericLogLevel::kDebug, kScope, L"SetInstallType %1% for entry %2%", *type,
                   name);
      if (!entry->SetInstallType(*type)) {
        LogFormatted(GenericLogLevel::kDebug, kScope,
                     L"Failed to set InstallType %1% for entry %2%", *type, name);
      }
    }
    if (location) {
      LogFormatted(GenericLogLevel::kDebug, kScope, L"SetInstallLocation %1% for entry %2%",
                   *location, name);
      if (!entry->SetInstallLocation(*location)) {
        LogFormatted(GenericLogLevel::kDebug, kScope,
                     L"Failed to set InstallLocation %1% for entry %2%", *location, name);
      }
    }
  }
  return true;
}

namespace Check {

bool PrepareParams(const PipelineContext& context, const AppSettings& app,
                   const std::wstring& installType,
                   remotehelper::deployers::PackageParameters& parameters) {
  constexpr char kScope[] = "Check::PrepareParams";
  const std::vector<InstallPackage>& packages = app.SetupSettings.InstallTypes.Types;
  const auto package = FindByName(packages.begin(), packages.end(), installType,
                                  [](const InstallPackage& p) { return !p.Optional; });
  static const std::vector<std::pair<std::wstring, std::wstring>> kNone;
  const auto& internal = package != packages.end() ? package->Params : kNone;
  LogFormatted(GenericLogLevel::kDebug, kScope, L"Qty Internal params: %1%", internal.size());
  const RunParams run = context.Params;
  LogFormatted(GenericLogLevel::kDebug, kScope, L"Qty UI params: %1%", run.size());

  for (const auto& [name, reference] : internal) {
    // Strict: text UTF-8 cannot carry fails the installation rather than reaching the tool as "?".
    std::string value = Helper::ToNarrowPath(reference);
    // Every run parameter is visited: of several with the name, the last one decides.
    for (const auto& [runName, runValue] : run) {
      if (FromUtf8(runName) != reference) continue;
      value = runValue;
      if (runName != "InstallLocation") continue;
      // A path's bytes that are not UTF-8 show as U+FFFD.
      Log(GenericLogLevel::kDebug, L"InstallLocation in: " + Helper::DisplayPath(runValue), kScope);
      if (std::optional<std::string> folder = Helper::AppDirectory(app, runValue, false)) {
        value = std::move(*folder);
      }
      Log(GenericLogLevel::kDebug, L"InstallLocation out: " + Helper::DisplayPath(value), kScope);
    }
    parameters[Helper::ToNarrowPath(name)] = std::move(value);
  }
  return true;
}

}  // namespace Check

}  // namespace quor::shared::setup::web
