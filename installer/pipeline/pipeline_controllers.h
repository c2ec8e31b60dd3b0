// The pipeline controllers: each drives one kind of run (install or uninstall, update, UI
// testing) from the application's logic queue once the root controller has made it.
//   auto pipeline = std::make_unique<InstallerPipelineController>(&context);
//   // ... the run ends when the pipeline emits Events::System::Exit on the context's bus
#pragma once

#include "appcore/framework/controller.h"

namespace quor::shared::setup::web {
struct ControllerContext;
}

namespace quor::shared::setup::web::installer {

// Until the stages land, a pipeline controller announces its pipeline and ends the run with
// exit code 0 from a logic-queue task.
class InstallerPipelineController final : public appcore::IController {
 public:
  struct Slot {
    // Asks the installer pipeline to run the installation again (the window's reinstall button).
    struct LetReinstall {};
  };

  explicit InstallerPipelineController(ControllerContext* context);

 private:
  ControllerContext* context_;
};

class UpdaterPipelineController final : public appcore::IController {
 public:
  explicit UpdaterPipelineController(ControllerContext* context);

 private:
  ControllerContext* context_;
};

class UiTestingPipelineController final : public appcore::IController {
 public:
  explicit UiTestingPipelineController(ControllerContext* context);

 private:
  ControllerContext* context_;
};

}  // namespace quor::shared::setup::web::installer
