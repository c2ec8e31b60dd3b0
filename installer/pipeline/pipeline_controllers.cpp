// The pipeline controllers and their stage lists.
//
// The updater's and the UI-testing pipeline's stage functions are not built yet: each but the
// gateways goes on to the next stage, and CloseApp ends the run with exit code 0.
#include "installer/pipeline/pipeline_controllers.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "appcore/framework/events.h"
#include "appcore/framework/generic_log.h"
#include "appcore/framework/pipeline_stages.h"
#include "appcore/framework/stage_executor.h"
#include "appcore/deploy/elevation.h"
#include "appcore/deploy/error_sink.h"
#include "installer/pipeline/launch.h"
#include "installer/pipeline/package_manager.h"
#include "installer/pipeline/stage_types.h"
#include "installer/stages/entry.h"
#include "installer/stages/changelog.h"
#include "installer/stages/stages.h"
#include "installer/stages/ui_signals.h"
#include "installer/startup/controller_context.h"
#include "installer/startup/option_arguments.h"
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

// The scope of what the stage transitions log.
constexpr char kTransitionScope[] = "(anonymous class)::operator()";

constexpr auto GoOn = [](StageEntry&, const PipelineView& view) { view.pipeline.Next(); };

// A stage without an object.
template <class S>
StageEntry Plain() {
  return MakeStageEntry<S>(GoOn);
}

// The last stage of every pipeline: ends the run.
appcore::pipeline::StageFunction CloseApp(appcore::EventBus& bus) {
  return [&bus](StageEntry&, const PipelineView&) {
    appcore::Emit(bus, appcore::Events::System::Exit{0});
  };
}

}  // namespace

PipelineControllerBase::PipelineControllerBase(ControllerContext* environment,
                                               ElevateFunction elevate)
    : environment_(*environment),
      connections_(environment->app.event_bus),
      logicQueue_(environment->app.logic_queue),
      elevate_(std::move(elevate)) {
  context_.DownloadManager.stop = run_.Token();
  appcore::Subscribe<appcore::Events::System::Exit>(
      connections_, [this](const appcore::Events::System::Exit&) { exitPublished_ = true; });
  if (!elevate_) {
    elevate_ = [](std::uint32_t request, const std::vector<appcore::OptionArgument>& arguments) {
      return appcore::elevation::Elevation().Up(request, arguments);
    };
  }
}

PipelineControllerBase::~PipelineControllerBase() { run_.StopAndWait(); }

const appcore::pipeline::PipelineDescription& PipelineControllerBase::Stages() const {
  static const appcore::pipeline::PipelineDescription kNone;
  return pipeline_ ? pipeline_->Description() : kNone;
}

template <class S, class... Extra>
StageEntry PipelineControllerBase::WithObject(const Extra&... extra) {
  return MakeStageEntry<S>(GoOn, MakeStageObject<S>(extra...));
}

void PipelineControllerBase::FillRunFacts() {
  const ParseConfig& config = ParseConfig::Instance();
  context_.UpdateBlock = environment_.options.update_block.value.value_or(OptionList{});
  context_.InstallScope = static_cast<std::int32_t>(config.InstallScope);
  context_.RequireElevation = config.RequireElevation;
  context_.Entries = CreateEntries(environment_, context_, config);
}

void PipelineControllerBase::CreateBaseControllers() {
  const ProgramOptions& options = environment_.options;
  if (IsSet(options.gui_test) && ::web::IsGuiMode(options)) {
    // The UI-testing session is not part of this build: the run goes on without it.
    logging::Log(GenericLogLevel::kWarning,
                 L"UI testing was asked for but is not available in this build; going on",
                 kTransitionScope);
  }
}

void PipelineControllerBase::PrepareExitAction(std::function<void(std::int32_t)> onExit) {
  appcore::Subscribe<UI::Signal::FinishInstall>(
      connections_,
      [this](const UI::Signal::FinishInstall& signal) { context_.MergeParams(signal.params); });
  appcore::Subscribe<status::RequestExit>(
      connections_, [onExit = std::move(onExit)](const status::RequestExit& request) {
        onExit(request.code);
      });
}

bool PipelineControllerBase::Relaunch(const std::function<void(ProgramOptions&)>& prepare) {
  using appcore::elevation::ElevationResult;
  // What came back from the worker: the answer, or the text of what was thrown there.
  struct Answer {
    std::optional<ElevationResult> result;
    std::optional<std::string> failure;
  };
  Answer answer;
  try {
    ProgramOptions copy = environment_.options;
    prepare(copy);
    std::vector<appcore::OptionArgument> arguments = ToArguments(copy);
    // pkexec may wait for a password for a long time: the worker asks while the stage waits, so
    // the logic thread (and the window) go on.
    answer = RunStageBody(
        environment_, run_,
        [elevate = elevate_, arguments = std::move(arguments)]() -> Answer {
          try {
            return {elevate(1, arguments), std::nullopt};
          } catch (const std::exception& e) {
            return {std::nullopt, std::string(e.what())};
          }
        },
        Answer{});
    if (answer.failure) throw std::runtime_error(*answer.failure);
  } catch (const std::exception& e) {
    logging::LogFormatted(GenericLogLevel::kError, kTransitionScope,
                          L"Unable to elevate privileges %1%", e);
    ErrorInfo::Set(context_, ErrorTypes::NoRights, "");
    return false;
  }
  if (answer.result == ElevationResult::Launched) return true;
  if (!answer.result || *answer.result == ElevationResult::AccessNotGranted ||
      *answer.result == ElevationResult::NoExecutable) {
    ErrorInfo::Set(context_, ErrorTypes::NoRights, "");
  }
  return false;
}

void PipelineControllerBase::AwaitExit() {
  if (!exitPublished_) Await<appcore::Events::System::Exit>();
}

bool PipelineControllerBase::TakeUpdateLocks() {
  if (context_.LockUpdate()) {
    logging::Log(GenericLogLevel::kDebug, L"LockUpdate: ok", kTransitionScope);
    return true;
  }
  logging::Log(GenericLogLevel::kInfo, L"LockUpdate: failed", kTransitionScope);
  ErrorInfo::Set(context_, ErrorTypes::UpdateLocked, "");
  return false;
}

void PipelineControllerBase::ReportLaunchFailures(const std::function<void()>& launch) noexcept {
  try {
    launch();
  } catch (...) {
    try {
      ExceptionLogFunc::Error(
          remotehelper::deployers::CurrentExceptionText("RunInstalledApplication", "launch"));
    } catch (...) {
      // Nothing is left to report with.
    }
  }
}

void PipelineControllerBase::StartPipeline(std::string name, std::vector<StageEntry> stages,
                                           const char* scope) {
  logging::LogFormatted(GenericLogLevel::kInfo, scope, L"Pipeline %1% with %2% stages", name,
                        stages.size());
  auto executor = std::make_unique<appcore::pipeline::CoroutineStageExecutor>(
      name, logicQueue_, environment_.app.coroutine_stack);
  pipeline_ = std::make_unique<appcore::pipeline::DefaultPipelineExecutor>(
      std::move(executor), appcore::pipeline::AssemblePipeline(std::move(name), std::move(stages)));
  pipeline_->Start();
}

UpdaterPipelineController::UpdaterPipelineController(ControllerContext* environment)
    : PipelineControllerBase(environment) {
  context_.PackageManager = DetectPackageManager();
  FillRunFacts();
  if (const auto& raw = environment_.options.raw_arguments.value) {
    context_.ParamsFromRawArguments(*raw);
  }
  context_.Reinstall = true;
  StartPipeline("UpdaterPipeline", RegisterStages(),
                "UpdaterPipelineController::UpdaterPipelineController");
}

std::vector<StageEntry> UpdaterPipelineController::RegisterStages() {
  namespace S = UpdateStages;
  const ProgramOptions& options = environment_.options;
  const ParseConfig& config = ParseConfig::Instance();
  auto errorRecorded = [this] { return context_.Error.type != ErrorTypes::None; };
  std::vector<StageEntry> stages;
  stages.reserve(19);
  stages.push_back(Plain<S::CreateBaseControllersStage>());
  stages.push_back(Plain<S::PrepareExitActionStage>());
  stages.push_back(MakeGatewayStage<ExclusiveGateway<S::AfterCheckEnvironment>>(
      [&options] { return IsSet(options.skip_check) || IsSet(options.obsolete); }));
  stages.push_back(WithObject<CheckEnvironmentStage>());
  stages.push_back(MakeGatewayStage<UniqueStage<ExclusiveGateway<S::Fail>, 215>>(errorRecorded));
  stages.push_back(Plain<S::AfterCheckEnvironment>());
  // A configuration without a primary application leaves the changelog nothing to look for.
  stages.push_back(
      WithObject<GetChangelog>(config.PrimaryIndex ? config.PrimaryAppSettings() : AppSettings()));
  stages.push_back(Plain<S::Update>());
  stages.push_back(Plain<S::SetUpdateParams>());
  stages.push_back(Plain<S::Elevate>());
  stages.push_back(MakeGatewayStage<UniqueStage<ExclusiveGateway<S::Fail>, 386>>(errorRecorded));
  stages.push_back(Plain<S::LockUpdate>());
  stages.push_back(WithObject<DownloadStage>());
  stages.push_back(WithObject<SetupStage>());
  stages.push_back(WithObject<AnalyzeLogStage>());
  stages.push_back(Plain<S::Finish>());
  stages.push_back(Plain<S::Fail>());
  stages.push_back(Plain<S::End>());
  stages.push_back(MakeStageEntry<S::CloseApp>(CloseApp(environment_.app.event_bus)));
  return stages;
}

UiTestingPipelineController::UiTestingPipelineController(ControllerContext* environment)
    : PipelineControllerBase(environment) {
  StartPipeline("UiTestingPipeline", RegisterStages(),
                "UiTestingPipelineController::UiTestingPipelineController");
}

std::vector<StageEntry> UiTestingPipelineController::RegisterStages() {
  namespace S = UiTestingStages;
  std::vector<StageEntry> stages;
  stages.reserve(5);
  stages.push_back(Plain<S::CreateBaseControllersStage>());
  stages.push_back(Plain<S::PrepareExitActionStage>());
  stages.push_back(Plain<S::ShowPageStage>());
  stages.push_back(Plain<S::End>());
  stages.push_back(MakeStageEntry<S::CloseApp>(CloseApp(environment_.app.event_bus)));
  return stages;
}

}  // namespace quor::shared::setup::web::installer
