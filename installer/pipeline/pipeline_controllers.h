// The pipeline controllers: each drives one kind of run (install, update, UI testing). Its
// constructor fills the run's context, makes the application entries, registers the stages of
// its pipeline and starts it; the stages then run as coroutines on the logic queue, their
// blocking work on the asynchronous worker.
//   auto pipeline = std::make_unique<InstallerPipelineController>(&context);
//   // ... the run ends when the pipeline emits Events::System::Exit on the context's bus
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "appcore/deploy/option_argument.h"
#include "appcore/framework/controller.h"
#include "appcore/framework/event_awaiter.h"
#include "appcore/framework/event_bus.h"
#include "appcore/framework/pipeline.h"
#include "appcore/framework/pipeline_stages.h"
#include "installer/stages/pipeline_context.h"
#include "installer/stages/stage_runner.h"

namespace quor::appcore::elevation {
enum class ElevationResult : std::int32_t;
}

namespace quor::appcore {
class UiTestingSession;
}  // namespace quor::appcore

namespace quor::shared::setup::web {
struct ControllerContext;
struct ProgramOptions;
}  // namespace quor::shared::setup::web

namespace quor::shared::setup::web::installer {

// Asks for the installer's re-launch with administrator rights (request, arguments), as
// appcore::elevation::Elevation::Up does; the pipelines' tests put scripted answers in its place.
using ElevateFunction = std::function<std::optional<appcore::elevation::ElevationResult>(
    std::uint32_t, const std::vector<appcore::OptionArgument>&)>;

// What the three controllers share: the environment, their subscriptions, the run's stop and
// gate, the pipeline and the context.
class PipelineControllerBase : public appcore::IController {
 public:
  // The scope of what the stage transitions log.
  static constexpr char kTransitionScope[] = "(anonymous class)::operator()";

  PipelineControllerBase(const PipelineControllerBase&) = delete;
  PipelineControllerBase& operator=(const PipelineControllerBase&) = delete;
  // Requests the run's stop and waits until a stage body in progress has returned; then
  // releases the context (entries, update locks), the pipeline (a waiting stage is unwound) and
  // the subscriptions.
  ~PipelineControllerBase() override;

  PipelineContext& Context() noexcept { return context_; }
  // The registered stages, in order; empty before the pipeline was assembled.
  const appcore::pipeline::PipelineDescription& Stages() const;

 protected:
  // An empty `elevate` asks the real elevation.
  PipelineControllerBase(ControllerContext* environment, ElevateFunction elevate = {});

  // The context's update block list, install scope, elevation requirement and entries, from the
  // options and the configuration.
  void FillRunFacts();
  // A stage object of class S working on this run.
  template <class S, class... Extra>
  std::shared_ptr<S> MakeStageObject(const Extra&... extra) {
    return std::make_shared<S>(environment_, context_, run_, extra...);
  }
  // The entry of stage class S with its object, which its transition receives:
  //   Staged<DownloadStage>([this](DownloadStage& stage, const PipelineView& view) { ... });
  template <class S, class Transition, class... Extra>
  appcore::pipeline::StageEntry Staged(Transition transition, const Extra&... extra) {
    return appcore::pipeline::MakeStageEntry<S>(
        [transition = std::move(transition)](appcore::pipeline::StageEntry& self,
                                             const appcore::pipeline::PipelineView& view) mutable {
          transition(*static_cast<S*>(self.stage.get()), view);
        },
        MakeStageObject<S>(extra...));
  }
  // The stage type of a pipeline without an error page: a failed transition ends the run.
  struct NoFailStage {};
  // A stage without an object, its whole work in its transition, which is guarded (below):
  //   Tag<UpdateStages::Finish, UpdateStages::Fail>("Finish", [](const PipelineView& view) { ...
  //   });
  template <class T, class Fail, class Transition>
  appcore::pipeline::StageEntry Tag(const char* name, Transition transition) {
    return appcore::pipeline::MakeStageEntry<T>(
        [this, name, transition = std::move(transition)](
            appcore::pipeline::StageEntry&, const appcore::pipeline::PipelineView& view) mutable {
          GuardTransition(name, view, appcore::TypeId<Fail>(), [&] { transition(view); });
        });
  }
  // The update-lock stage T: the run goes on when TakeUpdateLocks (below) got every lock, else to
  // the error page `Fail`.
  template <class T, class Fail>
  appcore::pipeline::StageEntry LockUpdateStage() {
    return Tag<T, Fail>("LockUpdate", [this](const appcore::pipeline::PipelineView& view) {
      if (TakeUpdateLocks()) {
        view.pipeline.Next();
      } else {
        view.NextStage<Fail>();
      }
    });
  }
  // The entry of stage class S with its object, whose transition is guarded (below).
  template <class S, class Fail, class Transition, class... Extra>
  appcore::pipeline::StageEntry GuardedStaged(const char* name, Transition transition,
                                              const Extra&... extra) {
    return Staged<S>(
        [this, name, transition = std::move(transition)](
            S& stage, const appcore::pipeline::PipelineView& view) mutable {
          GuardTransition(name, view, appcore::TypeId<Fail>(), [&] { transition(stage, view); });
        },
        extra...);
  }
  // Runs a transition. An exception that leaves it would leave the run waiting for ever (a run
  // without a window would never end): it is logged and recorded as a stage failure, and the run
  // goes to the stage `fail` names, or ends with exit code 2 when the pipeline has no such stage
  // or the failed transition is the error page's or the end's own.
  void GuardTransition(const char* name, const appcore::pipeline::PipelineView& view,
                       std::uint64_t fail, const std::function<void()>& transition);

  // Logs the pipeline's size at INFO under `scope`, assembles it and starts it: stage 0 runs on
  // the logic queue's next pass.
  void StartPipeline(std::string name, std::vector<appcore::pipeline::StageEntry> stages,
                     const char* scope);

  // Inside a stage only.
  template <class E>
  void Publish(const E& event) {
    appcore::Emit(environment_.app.event_bus, event);
  }
  // Suspends the stage until the first of the events Es is published.
  template <class... Es>
  std::variant<Es...> Await() {
    return appcore::AwaitEvents<Es...>(environment_.app.coroutine_stack,
                                       environment_.app.event_bus);
  }

  // The base-controller stage: a UI-testing session when the run asks for one.
  void CreateBaseControllers();
  // The exit-action stage: the finish page's choices join the run parameters, and an exit
  // request runs `onExit` with its code.
  void PrepareExitAction(std::function<void(std::int32_t)> onExit);
  // The re-launch with administrator rights from a prepared copy of the options; `prepare` runs
  // first and may throw. Elevation::Up runs on the worker while the stage waits. True when the
  // elevated copy was started (this process is to close); a refused, impossible or failed
  // re-launch records error 23.
  bool Relaunch(const std::function<void(ProgramOptions&)>& prepare);
  // Suspends the stage until the application's exit event, unless it was published already: a
  // view may request the exit right after the finish page is shown, before the End stage runs.
  void AwaitExit();
  // Takes the update locks; false, with error 24 recorded, when another process holds one.
  bool TakeUpdateLocks();
  // True when the run's error has a type other than 0 (a text alone is no error).
  bool ErrorRecorded() const noexcept;
  // The error page: logs the error's type and publishes a copy of the error.
  void PublishFail();
  // Suspends the stage until the error page answers; true for Retry, false for Cancel.
  bool AwaitRetry();
  // Restarts the system when the finish page chose it (run parameter "IsRestartOS" exactly "1").
  void RestartWhenChosen();
  // The CloseApp stage: ends the application with code 0, and the pipeline.
  void CloseApp(const appcore::pipeline::PipelineView& view);
  // Runs `launch`, reporting an exception to the exit actions' error sink as
  // "[RunInstalledApplication] launch ...".
  static void ReportLaunchFailures(const std::function<void()>& launch) noexcept;

  ControllerContext& environment_;
  appcore::ScopedConnections connections_;
  appcore::task_queue::TaskQueueSystem& logicQueue_;
  ElevateFunction elevate_;
  bool exitPublished_ = false;
  RunControl run_;
  std::unique_ptr<appcore::pipeline::DefaultPipelineExecutor> pipeline_;
  PipelineContext context_;
  // Made by stage 0 when the run serves a UI-testing driver.
  std::unique_ptr<appcore::UiTestingSession> uiTesting_;
};

class InstallerPipelineController final : public PipelineControllerBase {
 public:
  struct Slot {
    // Asks the installer pipeline to run the installation again (the window's reinstall button).
    struct LetReinstall {};
  };

  explicit InstallerPipelineController(ControllerContext* environment,
                                       ElevateFunction elevate = {});

 private:
  std::vector<appcore::pipeline::StageEntry> RegisterStages();
  // The stages in their order, a group at a time (installer_pipeline.cpp names each group's).
  void AddStartStages(std::vector<appcore::pipeline::StageEntry>& stages);
  void AddCheckStages(std::vector<appcore::pipeline::StageEntry>& stages);
  void AddWelcomeStages(std::vector<appcore::pipeline::StageEntry>& stages);
  void AddInstallStages(std::vector<appcore::pipeline::StageEntry>& stages);
  void AddEndStages(std::vector<appcore::pipeline::StageEntry>& stages);
  // Starts the elevated copy prepared by prepare and closes this run, or goes on without it.
  void RelaunchOrGoOn(const appcore::pipeline::PipelineView& view,
                      const std::function<void(ProgramOptions&)>& prepare);
  // The installer's exit action.
  void RunInstalledApplication(std::int32_t code);

  // The UI-testing session, made by the base-controller stage when a run asks for one.
  std::shared_ptr<void> uiTesting_;
};

class UpdaterPipelineController final : public PipelineControllerBase {
 public:
  // Throws when option raw_arguments holds no transport form of run parameters.
  explicit UpdaterPipelineController(ControllerContext* environment, ElevateFunction elevate = {});

 private:
  std::vector<appcore::pipeline::StageEntry> RegisterStages();
  // The stages in their order, a group at a time (updater_pipeline.cpp names each group's).
  void AddCheckStages(std::vector<appcore::pipeline::StageEntry>& stages);
  void AddParamsStages(std::vector<appcore::pipeline::StageEntry>& stages);
  void AddInstallStages(std::vector<appcore::pipeline::StageEntry>& stages);
  // The updater's exit action: launches the primary application after a success, or after any
  // run when its install type says so, then ends the application with the request's code.
  void RunPrimaryApplication(std::int32_t code);

  std::shared_ptr<void> uiTesting_;
};

class UiTestingPipelineController final : public PipelineControllerBase {
 public:
  explicit UiTestingPipelineController(ControllerContext* environment);

 private:
  std::vector<appcore::pipeline::StageEntry> RegisterStages();
  // Publishes the page that options page, progress and error choose, then the progress value.
  void ShowPage();

  std::shared_ptr<void> uiTesting_;
};

}  // namespace quor::shared::setup::web::installer
