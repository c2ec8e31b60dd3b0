// The pipeline controllers and their stage lists.
//
// Until the stages' own work is built, every stage function but the gateways goes on to the
// next stage and each pipeline's CloseApp stage ends the run with exit code 0.
#include "installer/pipeline/pipeline_controllers.h"

#include <utility>

#include "appcore/framework/events.h"
#include "appcore/framework/generic_log.h"
#include "appcore/framework/pipeline_stages.h"
#include "appcore/framework/stage_executor.h"
#include "installer/pipeline/package_manager.h"
#include "installer/pipeline/stage_types.h"
#include "installer/stages/entry.h"
#include "installer/stages/changelog.h"
#include "installer/stages/stages.h"
#include "installer/stages/ui_signals.h"
#include "installer/startup/controller_context.h"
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

PipelineControllerBase::PipelineControllerBase(ControllerContext* environment)
    : environment_(*environment),
      connections_(environment->app.event_bus),
      logicQueue_(environment->app.logic_queue) {
  context_.DownloadManager.stop = run_.Token();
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

InstallerPipelineController::InstallerPipelineController(ControllerContext* environment)
    : PipelineControllerBase(environment) {
  constexpr char kScope[] = "InstallerPipelineController::InstallerPipelineController";
  context_.PackageManager = DetectPackageManager();
  logging::LogFormatted(GenericLogLevel::kInfo, kScope, L"Package Type: %1%",
                        PacketManagerText(context_.PackageManager));
  FillRunFacts();
  appcore::Subscribe<Slot::LetReinstall>(
      connections_, [this](const Slot::LetReinstall&) { context_.Reinstall = true; });
  appcore::Subscribe<UI::Signal::SetProxySettings>(
      connections_, [this](const UI::Signal::SetProxySettings& signal) {
        context_.DownloadManager.SetProxySettings(signal.proxy);
      });
  StartPipeline("InstallerPipeline", RegisterStages(), kScope);
}

std::vector<StageEntry> InstallerPipelineController::RegisterStages() {
  namespace S = InstallStages;
  const ProgramOptions& options = environment_.options;
  auto errorRecorded = [this] { return context_.Error.type != ErrorTypes::None; };
  std::vector<StageEntry> stages;
  stages.reserve(24);
  stages.push_back(Plain<S::CreateBaseControllersStage>());
  stages.push_back(Plain<S::PrepareExitActionStage>());
  stages.push_back(Plain<S::AnalyzeLogStage>());
  stages.push_back(WithObject<CreateArchiveStage>());
  stages.push_back(Plain<S::Elevate>());
  stages.push_back(MakeGatewayStage<UniqueStage<ExclusiveGateway<S::Fail>, 356>>(errorRecorded));
  stages.push_back(MakeGatewayStage<ExclusiveGateway<OfflineArchiveStage>>(
      [&options] { return IsSet(options.update_immediately); }));
  stages.push_back(Plain<S::CheckOSSupportStage>());
  stages.push_back(Plain<S::OSSupportMaybe>());
  stages.push_back(WithObject<OfflineArchiveStage>());
  stages.push_back(WithObject<CheckEnvironmentStage>());
  stages.push_back(Plain<S::AlreadyInstalled>());
  stages.push_back(Plain<S::Welcome>());
  stages.push_back(MakeGatewayStage<UniqueStage<ExclusiveGateway<S::Fail>, 550>>(errorRecorded));
  stages.push_back(WithObject<UpdateParamsStage>());
  stages.push_back(Plain<S::LockUpdate>());
  stages.push_back(WithObject<DownloadStage>());
  stages.push_back(WithObject<SetupStage>());
  stages.push_back(WithObject<AnalyzeLogStage>());
  stages.push_back(WithObject<RecoveryStage>());
  stages.push_back(Plain<S::Finish>());
  stages.push_back(Plain<S::Fail>());
  stages.push_back(Plain<S::End>());
  stages.push_back(MakeStageEntry<S::CloseApp>(CloseApp(environment_.app.event_bus)));
  return stages;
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
