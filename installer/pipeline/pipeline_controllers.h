// The pipeline controllers: each drives one kind of run (install, update, UI testing). Its
// constructor fills the run's context, makes the application entries, registers the stages of
// its pipeline and starts it; the stages then run as coroutines on the logic queue, their
// blocking work on the asynchronous worker.
//   auto pipeline = std::make_unique<InstallerPipelineController>(&context);
//   // ... the run ends when the pipeline emits Events::System::Exit on the context's bus
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "appcore/framework/controller.h"
#include "appcore/framework/event_bus.h"
#include "appcore/framework/pipeline.h"
#include "installer/stages/pipeline_context.h"
#include "installer/stages/stage_runner.h"

namespace quor::shared::setup::web {
struct ControllerContext;
}

namespace quor::shared::setup::web::installer {

// What the three controllers share: the environment, their subscriptions, the run's stop and
// gate, the pipeline and the context.
class PipelineControllerBase : public appcore::IController {
 public:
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
  explicit PipelineControllerBase(ControllerContext* environment);

  // The context's update block list, install scope, elevation requirement and entries, from the
  // options and the configuration.
  void FillRunFacts();
  // A stage object of class S working on this run.
  template <class S, class... Extra>
  std::shared_ptr<S> MakeStageObject(const Extra&... extra) {
    return std::make_shared<S>(environment_, context_, run_, extra...);
  }
  // The entry of stage class S with its object.
  template <class S, class... Extra>
  appcore::pipeline::StageEntry WithObject(const Extra&... extra);
  // Logs the pipeline's size at INFO under `scope`, assembles it and starts it: stage 0 runs on
  // the logic queue's next pass.
  void StartPipeline(std::string name, std::vector<appcore::pipeline::StageEntry> stages,
                     const char* scope);

  ControllerContext& environment_;
  appcore::ScopedConnections connections_;
  appcore::task_queue::TaskQueueSystem& logicQueue_;
  RunControl run_;
  std::unique_ptr<appcore::pipeline::DefaultPipelineExecutor> pipeline_;
  PipelineContext context_;
};

class InstallerPipelineController final : public PipelineControllerBase {
 public:
  struct Slot {
    // Asks the installer pipeline to run the installation again (the window's reinstall button).
    struct LetReinstall {};
  };

  explicit InstallerPipelineController(ControllerContext* environment);

 private:
  std::vector<appcore::pipeline::StageEntry> RegisterStages();

  // The UI-testing session, made by the base-controller stage when a run asks for one.
  std::shared_ptr<void> uiTesting_;
};

class UpdaterPipelineController final : public PipelineControllerBase {
 public:
  // Throws when option raw_arguments holds no transport form of run parameters.
  explicit UpdaterPipelineController(ControllerContext* environment);

 private:
  std::vector<appcore::pipeline::StageEntry> RegisterStages();

  std::shared_ptr<void> uiTesting_;
};

class UiTestingPipelineController final : public PipelineControllerBase {
 public:
  explicit UiTestingPipelineController(ControllerContext* environment);

 private:
  std::vector<appcore::pipeline::StageEntry> RegisterStages();

  std::shared_ptr<void> uiTesting_;
};

}  // namespace quor::shared::setup::web::installer
