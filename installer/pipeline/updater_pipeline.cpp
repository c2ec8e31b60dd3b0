// The updater pipeline: its 19 stages and their transitions. It checks the environment, shows the
// update page with the changes since the installed version, waits for the go-ahead, re-launches
// itself with administrator rights when the configuration asks for them, takes the update locks,
// downloads, installs and finishes; the error page's Retry leads back to the update page.
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "appcore/deploy/application_version.h"
#include "appcore/deploy/stop_signals.h"
#include "appcore/framework/events.h"
#include "appcore/framework/generic_log.h"
#include "appcore/framework/pipeline_stages.h"
#include "core/text/encoding.h"
#include "installer/pipeline/launch.h"
#include "installer/pipeline/package_manager.h"
#include "installer/pipeline/pipeline_controllers.h"
#include "installer/pipeline/stage_types.h"
#include "installer/stages/changelog.h"
#include "installer/stages/checks.h"
#include "installer/stages/entry.h"
#include "installer/stages/stages.h"
#include "installer/stages/ui_signals.h"
#include "installer/startup/controller_context.h"
#include "installer/startup/installer_paths.h"
#include "installer/startup/locale_setup.h"
#include "installer/startup/parse_config.h"
#include "installer/startup/program_options.h"

namespace quor::shared::setup::web::installer {

namespace {

namespace logging = appcore::generic::logging;
using appcore::pipeline::ExclusiveGateway;
using appcore::pipeline::MakeGatewayStage;
using appcore::pipeline::PipelineView;
using appcore::pipeline::StageEntry;
using appcore::pipeline::UniqueStage;
using logging::GenericLogLevel;

// The primary application's settings; empty ones in a configuration without a primary
// application, which leaves the changelog nothing to look for and the entries no install type.
AppSettings PrimarySettings() {
  const ParseConfig& config = ParseConfig::Instance();
  return config.PrimaryIndex ? config.PrimaryAppSettings() : AppSettings();
}

void LogResult(const wchar_t* format, bool result) {
  logging::LogFormatted(GenericLogLevel::kDebug, PipelineControllerBase::kTransitionScope, format,
                        static_cast<int>(result));
}

}  // namespace

UpdaterPipelineController::UpdaterPipelineController(ControllerContext* environment,
                                                     ElevateFunction elevate)
    : PipelineControllerBase(environment, std::move(elevate)) {
  context_.PackageManager = DetectPackageManager();
  FillRunFacts();
  if (const auto& raw = environment_.options.raw_arguments.value) {
    context_.ParamsFromRawArguments(*raw);
  }
  // An update installs over the installed version.
  context_.Reinstall = true;
  StartPipeline("UpdaterPipeline", RegisterStages(),
                "UpdaterPipelineController::UpdaterPipelineController");
}

void UpdaterPipelineController::RunPrimaryApplication(std::int32_t code) {
  ReportLaunchFailures([code] {
    const ParseConfig& config = ParseConfig::Instance();
    if (!config.PrimaryIndex) return;
    const std::optional<InstallPackage> installType = config.PrimaryInstallType();
    if (!installType || !installType->RunAfterInstall) return;
    const RunAfterInstall& run = *installType->RunAfterInstall;
    if (code != 0 && !run.RunAlways) return;
    launch::LaunchApp(config.PrimaryAppSettings(), std::nullopt,
                      run.RunParams.value_or(std::vector<std::wstring>{}));
  });
  Publish(appcore::Events::System::Exit{code});
}

std::vector<StageEntry> UpdaterPipelineController::RegisterStages() {
  std::vector<StageEntry> stages;
  stages.reserve(19);
  AddCheckStages(stages);
  AddParamsStages(stages);
  AddInstallStages(stages);
  return stages;
}

// Stages 0 to 7: the run's own controllers, the environment, the changelog and the update page.
void UpdaterPipelineController::AddCheckStages(std::vector<StageEntry>& stages) {
  const ProgramOptions& options = environment_.options;
  const bool updateImmediately = IsSet(options.update_immediately);
  auto errorRecorded = [this] { return ErrorRecorded(); };

  // 0
  stages.push_back(Tag<UpdateStages::CreateBaseControllersStage, UpdateStages::Fail>(
      "CreateBaseControllersStage", [this](const PipelineView& view) {
        CreateBaseControllers();
        view.pipeline.Next();
      }));
  // 1
  stages.push_back(Tag<UpdateStages::PrepareExitActionStage, UpdateStages::Fail>(
      "PrepareExitActionStage", [this](const PipelineView& view) {
        PrepareExitAction([this](std::int32_t code) { RunPrimaryApplication(code); });
        view.pipeline.Next();
      }));
  // 2: a forced or an obsolete update does not check the environment.
  stages.push_back(MakeGatewayStage<ExclusiveGateway<UpdateStages::AfterCheckEnvironment>>(
      [&options] { return IsSet(options.skip_check) || IsSet(options.obsolete); }));
  // 3: a failure shows itself as the error the body recorded, which the gateway reads.
  stages.push_back(GuardedStaged<CheckEnvironmentStage, UpdateStages::Fail>(
      "CheckEnvironmentStage",
      [this, updateImmediately](CheckEnvironmentStage& stage, const PipelineView& view) {
        Publish(UI::Slot::CheckEnvironment{});
        Publish(status::Progress{0});
        LogResult(L"CheckEnvironmentStage result: %1%", stage.Run(updateImmediately));
        view.pipeline.Next();
      }));
  // 4
  stages.push_back(
      MakeGatewayStage<UniqueStage<ExclusiveGateway<UpdateStages::Fail>, 215>>(errorRecorded));
  // 5: the elevated copy goes straight to the installation.
  stages.push_back(Tag<UpdateStages::AfterCheckEnvironment, UpdateStages::Fail>(
      "AfterCheckEnvironment", [updateImmediately](const PipelineView& view) {
        if (updateImmediately) {
          view.NextStage<UpdateStages::SetUpdateParams>();
        } else {
          view.pipeline.Next();
        }
      }));
  // 6: run again on every change of the interface language, for that language's file.
  stages.push_back(GuardedStaged<GetChangelog, UpdateStages::Fail>(
      "GetChangelog",
      [this](GetChangelog& stage, const PipelineView& view) {
        const appcore::ApplicationVersion installed =
            appcore::ParseVersion4(ToUtf8(context_.InstalledVersion).c_str());
        if (std::optional<Changelog> changes = stage.Run(installed)) {
          Publish(UI::Slot::SetChangelog{std::move(*changes)});
        }
        // The link leads somewhere also when the changes could not be had.
        Publish(UI::Slot::SetChangelogDetailsUrl{PrimarySettings().ChangelogDetailsUrl});
        view.pipeline.Next();
      },
      PrimarySettings()));
  // 7
  stages.push_back(
      Tag<UpdateStages::Update, UpdateStages::Fail>("Update", [this](const PipelineView& view) {
        Publish(UI::Slot::Update{context_.AvailableVersion, context_.InstalledVersion});
        auto answer = Await<UI::Signal::StartDownload, UI::Signal::SetLanguage>();
        if (auto* choices = std::get_if<UI::Signal::StartDownload>(&answer)) {
          context_.Params = std::move(choices->params);
          view.pipeline.Next();
        } else {
          // The window applied the language; the changelog is fetched in it and the page shown
          // again.
          view.NextStage<GetChangelog>();
        }
      }));
}

// Stages 8 to 10: the chosen parameters, then the elevation.
void UpdaterPipelineController::AddParamsStages(std::vector<StageEntry>& stages) {
  const ProgramOptions& options = environment_.options;
  auto errorRecorded = [this] { return ErrorRecorded(); };

  // 8
  stages.push_back(Tag<UpdateStages::SetUpdateParams, UpdateStages::Fail>(
      "SetUpdateParams", [this, &options](const PipelineView& view) {
        const std::wstring location = FromUtf8(context_.InstallLocation);
        const std::wstring type = PrimarySettings().SetupSettings.InstallTypes.DefaultType;
        logging::LogFormatted(GenericLogLevel::kInfo, kTransitionScope,
                              L"setting InstallLocation: %1%", location);
        logging::LogFormatted(GenericLogLevel::kInfo, kTransitionScope, L"setting InstallType: %1%",
                              type);
        // Appended: a pair of the same key already in the list stays first, where it is.
        context_.Params.emplace_back("InstallLocation", ToUtf8(location));
        context_.Params.emplace_back("InstallType", ToUtf8(type));
        ErrorInfo error;
        const std::string checked = location.empty() ? "/" : ToUtf8(location);
        if (!Check::Path(checked, type, error, Helper::WorkDirectory(options.log_path.value))) {
          logging::Log(GenericLogLevel::kInfo, L"Check::Path: failed", kTransitionScope);
          context_.Error = error;
          view.NextStage<UpdateStages::Fail>();
          return;
        }
        // An entry that refuses is no error: the update goes on with what it has.
        for (const std::unique_ptr<IEntry>& entry : context_.Entries) {
          const std::wstring name = entry->InternalName();
          logging::LogFormatted(GenericLogLevel::kDebug, kTransitionScope,
                                L"SetInstallType %1% for entry %2%", type, name);
          if (!entry->SetInstallType(type)) {
            logging::LogFormatted(GenericLogLevel::kDebug, kTransitionScope,
                                  L"Failed to set InstallType %1% for entry %2%", type, name);
          }
          logging::LogFormatted(GenericLogLevel::kDebug, kTransitionScope,
                                L"SetInstallLocation %1% for entry %2%", location, name);
          if (!entry->SetInstallLocation(location)) {
            logging::LogFormatted(GenericLogLevel::kDebug, kTransitionScope,
                                  L"Failed to set InstallLocation %1% for entry %2%", location,
                                  name);
          }
        }
        view.pipeline.Next();
      }));
  // 9: every failure goes on to the gateway, which shows the recorded error.
  stages.push_back(
      Tag<UpdateStages::Elevate, UpdateStages::Fail>("Elevate", [this](const PipelineView& view) {
        if (!context_.RequireElevation) {
          view.pipeline.Next();
          return;
        }
        const bool started = Relaunch([this](ProgramOptions& copy) {
          copy.multi_start.value = true;
          copy.update_immediately.value = true;
          copy.raw_arguments.value = context_.ParamsToRawArguments();
          copy.original_user_locale.value = GetSystemLocaleName();
        });
        if (started) {
          view.NextStage<UpdateStages::CloseApp>();
        } else {
          view.pipeline.Next();
        }
      }));
  // 10
  stages.push_back(
      MakeGatewayStage<UniqueStage<ExclusiveGateway<UpdateStages::Fail>, 386>>(errorRecorded));
}

// Stages 11 to 18: the download, the setup and the end.
void UpdaterPipelineController::AddInstallStages(std::vector<StageEntry>& stages) {
  // 11
  stages.push_back(LockUpdateStage<UpdateStages::LockUpdate, UpdateStages::Fail>());
  // 12
  stages.push_back(GuardedStaged<DownloadStage, UpdateStages::Fail>(
      "DownloadStage", [this](DownloadStage& stage, const PipelineView& view) {
        Publish(UI::Slot::Download{});
        Publish(status::Progress{0});
        LogResult(L"DownloadStage result: %1%", stage.Run());
        if (ErrorRecorded()) {
          view.NextStage<UpdateStages::Fail>();
        } else {
          view.pipeline.Next();
        }
      }));
  // 13: the locks go whatever happened, so that another run may update while the error shows.
  stages.push_back(GuardedStaged<SetupStage, UpdateStages::Fail>(
      "SetupStage", [this](SetupStage& stage, const PipelineView& view) {
        Publish(UI::Slot::Setup{});
        Publish(status::Progress{0});
        LogResult(L"SetupStage result: %1%", stage.Run());
        context_.UnlockUpdate();
        if (ErrorRecorded()) {
          view.NextStage<AnalyzeLogStage>();
        } else {
          // A stop handed to a failed tool that the configuration let pass ends the run now.
          remotehelper::EndStopOfPassedFailure();
          view.NextStage<UpdateStages::Finish>();
        }
      }));
  // 14: the updater has no recovery; the analysis only explains the failure.
  stages.push_back(GuardedStaged<AnalyzeLogStage, UpdateStages::Fail>(
      "AnalyzeLogStage", [this](AnalyzeLogStage& stage, const PipelineView& view) {
        Publish(UI::Slot::Analyze{});
        Publish(status::Progress{0});
        LogResult(L"AnalyzeLogStage result: %1%", stage.Run());
        view.NextStage<UpdateStages::Fail>();
      }));
  // 15: the finish page's button reaches the run through the exit action and End.
  stages.push_back(
      Tag<UpdateStages::Finish, UpdateStages::Fail>("Finish", [this](const PipelineView& view) {
        Publish(UI::Slot::Finish{});
        view.NextStage<UpdateStages::End>();
      }));
  // 16: Retry shows the update page again with the versions of the first pass.
  stages.push_back(
      Tag<UpdateStages::Fail, UpdateStages::Fail>("Fail", [this](const PipelineView& view) {
        PublishFail();
        if (AwaitRetry()) {
          context_.ResetErrorInfo();
          view.NextStage<UpdateStages::Update>();
        } else {
          view.pipeline.Exit();
        }
      }));
  // 17
  stages.push_back(
      Tag<UpdateStages::End, UpdateStages::Fail>("End", [this](const PipelineView& view) {
        AwaitExit();
        if (!ErrorRecorded()) RestartWhenChosen();
        view.pipeline.Exit();
      }));
  // 18
  stages.push_back(Tag<UpdateStages::CloseApp, UpdateStages::Fail>(
      "CloseApp", [this](const PipelineView& view) { CloseApp(view); }));
}

}  // namespace quor::shared::setup::web::installer
