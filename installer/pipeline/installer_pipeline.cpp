// The installer pipeline: its 24 stages and their transitions. A transition runs on the logic
// thread inside the pipeline's coroutine; the stage bodies it runs work on the asynchronous
// worker while it waits, and the pages it publishes answer through the signals it awaits.
#include <boost/algorithm/string/trim.hpp>
#include <exception>
#include <filesystem>
#include <string>
#include <utility>
#include <variant>

#include "appcore/deploy/stop_signals.h"
#include "appcore/framework/events.h"
#include "appcore/framework/generic_log.h"
#include "appcore/framework/pipeline_stages.h"
#include "appcore/framework/task_queue.h"
#include "core/runtime/quick_exit.h"
#include "core/text/encoding.h"
#include "installer/pipeline/launch.h"
#include "installer/pipeline/package_manager.h"
#include "installer/pipeline/pipeline_controllers.h"
#include "installer/pipeline/stage_types.h"
#include "installer/pipeline/statistics_sender.h"
#include "installer/stages/entry.h"
#include "installer/stages/pipeline_context.h"
#include "installer/stages/stages.h"
#include "installer/stages/ui_signals.h"
#include "installer/startup/controller_context.h"
#include "installer/startup/installer_helpers.h"
#include "installer/startup/installer_paths.h"
#include "installer/startup/locale_setup.h"
#include "installer/startup/parse_config.h"
#include "installer/startup/program_options.h"

namespace quor::shared::setup::web::installer {

namespace {

namespace logging = appcore::generic::logging;
using appcore::pipeline::ExclusiveGateway;
using appcore::pipeline::MakeGatewayStage;
using appcore::pipeline::MakeStageEntry;
using appcore::pipeline::PipelineView;
using appcore::pipeline::StageEntry;
using appcore::pipeline::UniqueStage;
using logging::GenericLogLevel;

// A run parameter counts as chosen only when it is exactly "1".
bool Chosen(const PipelineContext& context, const wchar_t* name) {
  return context.GetParam(name) == std::optional<std::wstring>(L"1");
}

std::string Utf8(const std::wstring& text) { return ToUtf8(text); }

// Statistics are not sent for the updater's runs.
void SendStatistic(const std::wstring& action) {
  if (!ParseConfig::Instance().IsUpdater()) {
    StatisticsSender::Instance().SendStatisticAction(action);
  }
}

}  // namespace

InstallerPipelineController::InstallerPipelineController(ControllerContext* environment,
                                                         ElevateFunction elevate)
    : PipelineControllerBase(environment, std::move(elevate)) {
  constexpr char kConstructorScope[] = "InstallerPipelineController::InstallerPipelineController";
  context_.PackageManager = DetectPackageManager();
  logging::LogFormatted(GenericLogLevel::kInfo, kConstructorScope, L"Package Type: %1%",
                        PacketManagerText(context_.PackageManager));
  FillRunFacts();
  appcore::Subscribe<Slot::LetReinstall>(
      connections_, [this](const Slot::LetReinstall&) { context_.Reinstall = true; });
  appcore::Subscribe<UI::Signal::SetProxySettings>(
      connections_, [this](const UI::Signal::SetProxySettings& signal) {
        context_.DownloadManager.SetProxySettings(signal.proxy, signal.bridge);
      });
  StartPipeline("InstallerPipeline", RegisterStages(), kConstructorScope);
}

void InstallerPipelineController::RunInstalledApplication(std::int32_t code) {
  const ProgramOptions& options = environment_.options;
  ReportLaunchFailures([&] {
    const ParseConfig& config = ParseConfig::Instance();
    if (!config.PrimaryIndex) return;
    const std::optional<InstallPackage> installType = config.PrimaryInstallType();
    if (!installType) return;
    if (code != 0 || !(::web::IsGuiMode(options) || IsSet(options.run_after_install))) return;
    std::vector<std::wstring> extra;
    if (installType->RunAfterInstall && installType->RunAfterInstall->RunParams) {
      extra = *installType->RunAfterInstall->RunParams;
    }
    if (const auto& passThrough = options.pass_through_options.value) {
      extra.insert(extra.end(), passThrough->begin(), passThrough->end());
    }
    launch::LaunchApps(config.Apps, context_.GetParam(L"InstallType"), options, extra);
  });
  appcore::Emit(environment_.app.event_bus, appcore::Events::System::Exit{code});
}

std::vector<StageEntry> InstallerPipelineController::RegisterStages() {
  std::vector<StageEntry> stages;
  stages.reserve(24);
  AddStartStages(stages);
  AddCheckStages(stages);
  AddWelcomeStages(stages);
  AddInstallStages(stages);
  AddEndStages(stages);
  return stages;
}

// The re-launch of stages 4 and 12: its outcome chooses the way.
void InstallerPipelineController::RelaunchOrGoOn(
    const PipelineView& view, const std::function<void(ProgramOptions&)>& prepare) {
  if (Relaunch(prepare)) {
    view.NextStage<InstallStages::CloseApp>();
  } else {
    view.pipeline.Next();
  }
}

// Stages 0 to 6: the run's own controllers, then the ways that leave before any check.
void InstallerPipelineController::AddStartStages(std::vector<StageEntry>& stages) {
  const ProgramOptions& options = environment_.options;
  const bool updateImmediately = IsSet(environment_.options.update_immediately);
  auto errorRecorded = [this] { return ErrorRecorded(); };

  // 0
  stages.push_back(Tag<InstallStages::CreateBaseControllersStage, InstallStages::Fail>(
      "CreateBaseControllersStage", [this](const PipelineView& view) {
        CreateBaseControllers();
        view.pipeline.Next();
      }));
  // 1
  stages.push_back(Tag<InstallStages::PrepareExitActionStage, InstallStages::Fail>(
      "PrepareExitActionStage", [this](const PipelineView& view) {
        PrepareExitAction([this](std::int32_t code) { RunInstalledApplication(code); });
        view.pipeline.Next();
      }));
  // 2
  stages.push_back(Tag<InstallStages::AnalyzeLogStage, InstallStages::Fail>(
      "AnalyzeLogStage", [&options](const PipelineView& view) {
        if (HasText(options.analyze_log_path)) {
          view.NextStage<AnalyzeLogStage>();
        } else {
          view.pipeline.Next();
        }
      }));
  // 3
  stages.push_back(GuardedStaged<CreateArchiveStage, InstallStages::Fail>(
      "CreateArchiveStage", [this](CreateArchiveStage& stage, const PipelineView& view) {
        const bool asked = stage.Run();
        if (context_.Error.type != ErrorTypes::None) {
          view.NextStage<InstallStages::Fail>();
        } else if (asked) {
          view.NextStage<InstallStages::Finish>();
        } else {
          view.pipeline.Next();
        }
      }));
  // 4
  stages.push_back(Tag<InstallStages::Elevate, InstallStages::Fail>(
      "Elevate", [this, updateImmediately](const PipelineView& view) {
        if (!context_.RequireElevation || !updateImmediately) {
          view.pipeline.Next();
          return;
        }
        RelaunchOrGoOn(view, [this](ProgramOptions& copy) {
          copy.multi_start.value = true;
          copy.original_user_locale.value = GetSystemLocaleName();
          if (copy.raw_arguments.value) context_.ParamsFromRawArguments(*copy.raw_arguments.value);
        });
      }));
  // 5
  stages.push_back(
      MakeGatewayStage<UniqueStage<ExclusiveGateway<InstallStages::Fail>, 356>>(errorRecorded));
  // 6
  stages.push_back(MakeGatewayStage<ExclusiveGateway<OfflineArchiveStage>>(
      [updateImmediately] { return updateImmediately; }));
}

// Stages 7 to 9: the system's support, then the offline archive.
void InstallerPipelineController::AddCheckStages(std::vector<StageEntry>& stages) {
  const ProgramOptions& options = environment_.options;
  const bool updateImmediately = IsSet(environment_.options.update_immediately);

  // 7
  stages.push_back(Tag<InstallStages::CheckOSSupportStage, InstallStages::Fail>(
      "CheckOSSupportStage", [this, &options](const PipelineView& view) {
        std::int64_t verdict =
            Helper::IsOSSupport(ParseConfig::Instance().WebSetupSettings.SupportedOS);
        if (const auto& forced = options.os_support_type.value) {
          if (*forced >= 0 && *forced <= 2) {
            verdict = *forced;
          } else {
            logging::LogFormatted(GenericLogLevel::kWarning, kTransitionScope,
                                  L"os_support_type %1% is not 0, 1 or 2: ignored", *forced);
          }
        }
        if (verdict == 0) {
          logging::Log(GenericLogLevel::kDebug, L"OS not support", kTransitionScope);
          ErrorInfo::Set(context_, ErrorTypes::OsNotSupported, "");
          view.NextStage<InstallStages::Fail>();
        } else if (verdict == 2) {
          logging::Log(GenericLogLevel::kDebug, L"OS maybe support", kTransitionScope);
          view.NextStage<InstallStages::OSSupportMaybe>();
        } else {
          view.NextStage<OfflineArchiveStage>();
        }
      }));
  // 8
  stages.push_back(Tag<InstallStages::OSSupportMaybe, InstallStages::Fail>(
      "OSSupportMaybe", [this](const PipelineView& view) {
        Publish(UI::Slot::OSSupportMaybe{});
        Await<UI::Signal::Welcome>();
        view.NextStage<OfflineArchiveStage>();
      }));
  // 9
  stages.push_back(GuardedStaged<OfflineArchiveStage, InstallStages::Fail>(
      "OfflineArchiveStage",
      [updateImmediately](OfflineArchiveStage& stage, const PipelineView& view) {
        const bool result = stage.Run();
        logging::LogFormatted(GenericLogLevel::kDebug, kTransitionScope,
                              L"OfflineArchiveStage result: %1%", static_cast<int>(result));
        // A refused archive fails the run with the cause it recorded.
        if (!result) {
          view.NextStage<InstallStages::Fail>();
        } else if (updateImmediately) {
          view.NextStage<UpdateParamsStage>();
        } else {
          view.pipeline.Next();
        }
      }));
}

// Stages 10 to 13: the environment, then the welcome page and its elevation.
void InstallerPipelineController::AddWelcomeStages(std::vector<StageEntry>& stages) {
  const ProgramOptions& options = environment_.options;
  auto errorRecorded = [this] { return ErrorRecorded(); };

  // 10
  stages.push_back(GuardedStaged<CheckEnvironmentStage, InstallStages::Fail>(
      "CheckEnvironmentStage", [this](CheckEnvironmentStage& stage, const PipelineView& view) {
        Publish(UI::Slot::CheckEnvironment{});
        Publish(status::Progress{0});
        const bool result = stage.Run(false);
        logging::LogFormatted(GenericLogLevel::kDebug, kTransitionScope,
                              L"CheckEnvironmentStage result: %1%", static_cast<int>(result));
        // The configured location is always asked for (and logged), then the run's replaces it.
        std::string location;
        const ParseConfig& config = ParseConfig::Instance();
        if (config.PrimaryIndex) location = Utf8(config.InstallPath());
        if (!context_.InstallLocation.empty()) location = context_.InstallLocation;
        // The command line's location wins over every other, in every run.
        if (HasText(environment_.options.install_path)) {
          location = Helper::ToNarrowPath(*environment_.options.install_path.value);
        }
        logging::LogFormatted(GenericLogLevel::kDebug, kTransitionScope,
                              L"CheckEnvironmentStage InstallLocation: %1%", location);
        appcore::EventBus* events = &environment_.app.event_bus;
        logicQueue_.Post([events, location] {
          appcore::Emit(*events, UI::Signal::SetPreferences{location, {}});
        });
        if (context_.Error.type == ErrorTypes::None) {
          view.NextStage<InstallStages::Welcome>();
        } else if (context_.Error.type == ErrorTypes::ActualVersionInstalled) {
          view.NextStage<InstallStages::AlreadyInstalled>();
        } else {
          view.NextStage<InstallStages::Fail>();
        }
      }));
  // 11
  stages.push_back(Tag<InstallStages::AlreadyInstalled, InstallStages::Fail>(
      "AlreadyInstalled", [this](const PipelineView& view) {
        context_.ResetErrorInfo();
        for (const std::unique_ptr<IEntry>& entry : context_.Entries) {
          entry->SetErrorType(context_.Error.type);
        }
        Publish(UI::Slot::AlreadyInstalled{});
        Await<UI::Signal::Welcome>();
        view.pipeline.Next();
      }));
  // 12
  stages.push_back(Tag<InstallStages::Welcome, InstallStages::Fail>(
      "Welcome", [this, &options](const PipelineView& view) {
        Publish(UI::Slot::Welcome{});
        context_.Params = std::get<0>(Await<UI::Signal::StartDownload>()).params;
        if (context_.Reinstall) {
          // Through the merge, so that this process (first key wins) and the elevated copy
          // (last key wins) read the same value.
          context_.MergeParams({{"IsShouldSkipSameVersionCheck", "1"}});
        }
        if (!context_.RequireElevation) {
          view.pipeline.Next();
          return;
        }
        RelaunchOrGoOn(view, [this, &options](ProgramOptions& copy) {
          copy.multi_start.value = true;
          copy.update_immediately.value = true;
          copy.raw_arguments.value = context_.ParamsToRawArguments();
          if (!options.log_path.value) {
            copy.log_path.value = Helper::FromNarrowPath(Helper::HomePath());
          }
          copy.original_user_locale.value = GetSystemLocaleName();
        });
      }));
  // 13
  stages.push_back(
      MakeGatewayStage<UniqueStage<ExclusiveGateway<InstallStages::Fail>, 550>>(errorRecorded));
}

// Stages 14 to 19: the download and the setup.
void InstallerPipelineController::AddInstallStages(std::vector<StageEntry>& stages) {
  // 14
  stages.push_back(GuardedStaged<UpdateParamsStage, InstallStages::Fail>(
      "UpdateParamsStage", [](UpdateParamsStage& stage, const PipelineView& view) {
        stage.Do();
        view.pipeline.Next();
      }));
  // 15
  stages.push_back(LockUpdateStage<InstallStages::LockUpdate, InstallStages::Fail>());
  // 16
  stages.push_back(GuardedStaged<DownloadStage, InstallStages::Fail>(
      "DownloadStage", [this](DownloadStage& stage, const PipelineView& view) {
        Publish(status::Progress{0});
        Publish(UI::Slot::Download{});
        const bool result = stage.Run();
        logging::LogFormatted(GenericLogLevel::kDebug, kTransitionScope,
                              L"DownloadStage result: %1%", static_cast<int>(result));
        if (context_.Error.type == ErrorTypes::None) {
          view.pipeline.Next();
        } else {
          view.NextStage<InstallStages::Fail>();
        }
      }));
  // 17
  stages.push_back(GuardedStaged<SetupStage, InstallStages::Fail>(
      "SetupStage", [this](SetupStage& stage, const PipelineView& view) {
        Publish(status::Progress{0});
        Publish(UI::Slot::Setup{});
        SendStatistic(L"Тип=" + context_.GetParam(L"InstallType").value_or(L"full"));
        const bool result = stage.Run();
        logging::LogFormatted(GenericLogLevel::kDebug, kTransitionScope, L"SetupStage result: %1%",
                              static_cast<int>(result));
        context_.UnlockUpdate();
        if (context_.Error.type == ErrorTypes::None) {
          // A stop handed to a failed tool that the configuration let pass ends the run now.
          remotehelper::EndStopOfPassedFailure();
          // The package is installed: a run without a window owns its end from here, as the
          // archive's rename does, so that a stop now cannot call an install made a stopped one.
          if (!::web::IsGuiMode(environment_.options) && !ClaimRunEnd()) WaitForExit();
          if (Chosen(context_, L"SetupDefender")) Publish(status::SetupDefender{});
          view.NextStage<InstallStages::Finish>();
        } else {
          view.NextStage<AnalyzeLogStage>();
        }
      }));
  // 18
  stages.push_back(GuardedStaged<AnalyzeLogStage, InstallStages::Fail>(
      "AnalyzeLogStage", [this](AnalyzeLogStage& stage, const PipelineView& view) {
        stage.Run();
        logging::LogFormatted(GenericLogLevel::kDebug, kTransitionScope,
                              L"AnalyzeLogStage result: %1% (%2%)",
                              static_cast<std::uint32_t>(context_.Error.type), context_.Error.text);
        view.NextStage<InstallStages::Fail>();
      }));
  // 19: entered only when the stage before it goes on, which it never does.
  stages.push_back(GuardedStaged<RecoveryStage, InstallStages::Fail>(
      "RecoveryStage", [](RecoveryStage& stage, const PipelineView& view) {
        const bool result = stage.Run();
        logging::LogFormatted(GenericLogLevel::kDebug, kTransitionScope,
                              L"RecoveryStage result: %1%", static_cast<int>(result));
        view.NextStage<SetupStage>();
      }));
}

// Stages 20 to 23: the finish, the failure and the end.
void InstallerPipelineController::AddEndStages(std::vector<StageEntry>& stages) {
  // 20
  stages.push_back(
      Tag<InstallStages::Finish, InstallStages::Fail>("Finish", [this](const PipelineView& view) {
        std::wstring directory = InstalledAppDataDirectory();
        boost::algorithm::trim(directory);
        const std::string flag =
            (std::filesystem::path(Helper::ToNarrowPath(directory)) / "single-app-install")
                .string();
        Helper::FileCreate(flag, L"");
        logging::LogFormatted(GenericLogLevel::kDebug, kTransitionScope, L"Flag: %1%", flag);
        const ParseConfig& config = ParseConfig::Instance();
        logging::LogFormatted(
            GenericLogLevel::kDebug, kTransitionScope, L"Product name: %1%",
            config.PrimaryIndex ? config.PrimaryAppSettings().ProductName : std::wstring());
        Publish(UI::Slot::Finish{});
        SendStatistic(L"Успех");
        view.NextStage<InstallStages::End>();
      }));
  // 21
  stages.push_back(
      Tag<InstallStages::Fail, InstallStages::Fail>("Fail", [this](const PipelineView& view) {
        PublishFail();
        SendStatistic(L"Ошибка=" +
                      std::to_wstring(static_cast<std::uint32_t>(context_.Error.type)));
        if (AwaitRetry()) {
          view.NextStage<InstallStages::CheckOSSupportStage>();
        } else {
          view.pipeline.Next();
        }
      }));
  // 22
  stages.push_back(
      Tag<InstallStages::End, InstallStages::Fail>("End", [this](const PipelineView& view) {
        AwaitExit();
        if (context_.Error.type != ErrorTypes::None) {
          view.pipeline.Exit();
          return;
        }
        if (Chosen(context_, L"IsReplaceUserInit")) {
          const ParseConfig& config = ParseConfig::Instance();
          if (config.PrimaryIndex) {
            const AppSettings& primary = config.PrimaryAppSettings();
            if (const std::optional<std::string> location = GetAppInstallLocation(primary)) {
              const std::filesystem::path program = std::filesystem::path(*location) /
                                                    Helper::ToNarrowPath(primary.ExeName + L".exe");
              std::error_code error;
              if (std::filesystem::exists(program, error)) {
                logging::LogFormatted(GenericLogLevel::kDebug, kTransitionScope,
                                      L"Replacing default user init with %1%", program.string());
              }
            }
          }
        }
        RestartWhenChosen();
        view.pipeline.Exit();
      }));
  // 23
  stages.push_back(Tag<InstallStages::CloseApp, InstallStages::Fail>(
      "CloseApp", [this](const PipelineView& view) { CloseApp(view); }));
}

}  // namespace quor::shared::setup::web::installer
