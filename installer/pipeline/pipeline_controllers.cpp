// The pipeline controllers.
#include "installer/pipeline/pipeline_controllers.h"

#include <memory>

#include "appcore/framework/event_bus.h"
#include "appcore/framework/events.h"
#include "appcore/framework/generic_log.h"
#include "appcore/framework/task_queue.h"
#include "installer/startup/controller_context.h"

namespace quor::shared::setup::web::installer {

namespace {

namespace logging = appcore::generic::logging;

// Says which pipeline the run would drive, then ends the run with code 0 from the logic queue,
// as the pipeline's closing stage does.
void RunPipeline(ControllerContext& context, const wchar_t* name, int stages, const char* scope) {
  logging::LogFormatted(logging::GenericLogLevel::kInfo, scope,
                        L"Pipeline %1% with %2% stages: its stages are not built yet, the run "
                        L"ends with code 0",
                        name, stages);
  appcore::EventBus* bus = &context.app.event_bus;
  context.app.logic_queue.Post(std::make_shared<appcore::task_queue::Task>(
      [bus] { appcore::Emit(*bus, appcore::Events::System::Exit{0}); }));
}

}  // namespace

InstallerPipelineController::InstallerPipelineController(ControllerContext* context)
    : context_(context) {
  RunPipeline(*context_, L"InstallerPipeline", 24,
              "InstallerPipelineController::InstallerPipelineController");
}

UpdaterPipelineController::UpdaterPipelineController(ControllerContext* context)
    : context_(context) {
  RunPipeline(*context_, L"UpdaterPipeline", 20,
              "UpdaterPipelineController::UpdaterPipelineController");
}

UiTestingPipelineController::UiTestingPipelineController(ControllerContext* context)
    : context_(context) {
  RunPipeline(*context_, L"UiTestingPipeline", 5,
              "UiTestingPipelineController::UiTestingPipelineController");
}

}  // namespace quor::shared::setup::web::installer
