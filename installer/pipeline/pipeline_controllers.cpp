// The pipeline controllers' shared part: the run's environment and context, the stages every
// pipeline has (base controllers, exit action, error page, end, close) and the helpers of their
// transitions. Each pipeline's stage list is in a file of its own.
#include "installer/pipeline/pipeline_controllers.h"

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "appcore/deploy/elevation.h"
#include "appcore/deploy/error_sink.h"
#include "appcore/deploy/stop_signals.h"
#include "appcore/framework/events.h"
#include "appcore/framework/generic_log.h"
#include "appcore/framework/pipeline_stages.h"
#include "appcore/framework/stage_executor.h"
#include "uitest/ui_testing_session.h"
#include "installer/pipeline/launch.h"
#include "installer/stages/entry.h"
#include "installer/stages/ui_signals.h"
#include "installer/startup/controller_context.h"
#include "installer/startup/installer_helpers.h"
#include "installer/startup/installer_paths.h"
#include "installer/startup/option_arguments.h"
#include "installer/startup/parse_config.h"
#include "installer/startup/program_options.h"

namespace quor::shared::setup::web::installer {

namespace {

namespace logging = appcore::generic::logging;
using appcore::pipeline::PipelineView;
using appcore::pipeline::StageEntry;
using logging::GenericLogLevel;

// The exit code of a run that ends at its error page.
constexpr std::int32_t kFailedExitCode = 2;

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
  // A stop that comes while the error page is up ends the run as its failure: the page's wait is
  // answered on the logic thread, as the page's own Cancel would be.
  remotehelper::SetStopAfterFailure(
      [&queue = logicQueue_, &bus = environment->app.event_bus] {
        queue.Post([&bus] { appcore::Emit(bus, UI::Signal::Cancel{}); });
      });
  if (!elevate_) {
    elevate_ = [](std::uint32_t request, const std::vector<appcore::OptionArgument>& arguments) {
      return appcore::elevation::Elevation().Up(request, arguments);
    };
  }
}

PipelineControllerBase::~PipelineControllerBase() {
  remotehelper::SetStopAfterFailure(nullptr);
  run_.StopAndWait();
}

const appcore::pipeline::PipelineDescription& PipelineControllerBase::Stages() const {
  static const appcore::pipeline::PipelineDescription kNone;
  return pipeline_ ? pipeline_->Description() : kNone;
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
  if (!IsSet(options.gui_test) || !environment_.gui) return;
  // The driver reads the run's token in the private log folder.
  const std::string tokenFolder =
      Helper::AppLogDirectory(ParseConfig::Instance().PrimaryAppSettings(),
                              Helper::LogBaseDirectory(options.log_path.value))
          .value_or(Helper::LogBaseDirectory(options.log_path.value));
  // A new session is made before the one it replaces goes.
  auto session = std::make_unique<appcore::UiTestingSession>(
      environment_.app, environment_.gui->gui_context,
      options.gui_test_app_id.value.value_or(std::wstring()), tokenFolder);
  uiTesting_ = std::move(session);
}

void PipelineControllerBase::PrepareExitAction(std::function<void(std::int32_t)> onExit) {
  appcore::Subscribe<UI::Signal::FinishInstall>(
      connections_,
      [this](const UI::Signal::FinishInstall& signal) { context_.MergeParams(signal.params); });
  appcore::Subscribe<status::RequestExit>(
      connections_,
      [onExit = std::move(onExit)](const status::RequestExit& request) { onExit(request.code); });
}

bool PipelineControllerBase::Relaunch(const std::function<void(ProgramOptions&)>& prepare) {
  using appcore::elevation::ElevationResult;
  // What came back from the worker: the answer, or the text of what was thrown there.
  struct Answer {
    std::optional<ElevationResult> result;
    std::optional<std::string> failure;
    // What the elevated copy said when it failed before it started.
    std::optional<std::string> copyFailure;
  };
  Answer answer;
  try {
    ProgramOptions copy = environment_.options;
    prepare(copy);
    // A root copy must never obey the user's UI-testing driver.
    copy.gui_test.value.reset();
    copy.gui_test_app_id.value.reset();
    std::vector<appcore::OptionArgument> arguments = ToArguments(copy);
    // pkexec may wait for a password for a long time: the worker asks while the stage waits, so
    // the logic thread (and the window) go on.
    answer = RunStageBody(
        environment_, run_,
        [elevate = elevate_, arguments = std::move(arguments)]() -> Answer {
          try {
            return {elevate(1, arguments), std::nullopt, std::nullopt};
          } catch (const appcore::elevation::ElevatedCopyFailed& e) {
            return {std::nullopt, std::nullopt, std::string(e.what())};
          } catch (const std::exception& e) {
            return {std::nullopt, std::string(e.what()), std::nullopt};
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
  if (answer.copyFailure) {
    // Logged by the elevation; the run fails with the copy's reason.
    ErrorInfo::Set(context_, ErrorTypes::InstallError, *answer.copyFailure);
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

bool PipelineControllerBase::ErrorRecorded() const noexcept {
  return context_.Error.type != ErrorTypes::None;
}

void PipelineControllerBase::PublishFail() {
  // From here the run ends as this failure, whatever stop comes.
  remotehelper::RunFailed();
  logging::LogFormatted(GenericLogLevel::kError, kTransitionScope, L"Error type: %1%",
                        static_cast<std::uint32_t>(context_.Error.type));
  Publish(UI::Slot::Fail{context_.Error});
}

bool PipelineControllerBase::AwaitRetry() {
  // No page waits for a user who asked the run to stop: a stop handed to the failure, before the
  // page or while it is up, ends the run as the failure (a run without a window ends at its
  // error page anyway).
  if (remotehelper::StopHandedToFailure() == 0 &&
      std::holds_alternative<UI::Signal::Retry>(Await<UI::Signal::Cancel, UI::Signal::Retry>())) {
    // The stages run again: nothing of the failed run's ending holds for the next one.
    remotehelper::RunRetried();
    return true;
  }
  if (remotehelper::StopHandedToFailure() != 0 && ::web::IsGuiMode(environment_.options)) {
    Publish(status::RequestExit{kFailedExitCode});
  }
  return false;
}

void PipelineControllerBase::RestartWhenChosen() {
  if (context_.GetParam(L"IsRestartOS") == std::optional<std::wstring>(L"1")) {
    logging::Log(GenericLogLevel::kDebug, L"Restarting OS", kTransitionScope);
    Helper::RestartOS();
  }
}

void PipelineControllerBase::CloseApp(const PipelineView& view) {
  Publish(appcore::Events::System::Exit{0});
  view.pipeline.Exit();
}

void PipelineControllerBase::GuardTransition(const char* name, const PipelineView& view,
                                             std::uint64_t fail,
                                             const std::function<void()>& transition) {
  try {
    transition();
  } catch (const std::exception& e) {
    const std::string_view stage(name);
    logging::LogFormatted(GenericLogLevel::kError, kTransitionScope, L"%1% EXCEPTION: %2%", stage,
                          e);
    ErrorInfo::Set(context_, ErrorTypes::StageException, e.what());
    if (view.description.stage_index.count(fail) != 0 && stage != "Fail" && stage != "End") {
      view.NextStage(fail);
    } else {
      Publish(appcore::Events::System::Exit{2});
      view.pipeline.Exit();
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

}  // namespace quor::shared::setup::web::installer
