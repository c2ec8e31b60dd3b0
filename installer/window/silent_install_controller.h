// The view of a run without a window: it answers every page the installer pipeline opens as a user
// who accepts every default would, with the choices of the embedded configuration, and ends the
// run with an exit code (0 installed or already there, 2 failed).
//   auto view = std::make_unique<SilentInstallController>(&context);   // lives for the whole run
#pragma once

#include "appcore/framework/controller.h"
#include "appcore/framework/event_bus.h"
#include "installer/stages/run_params.h"

namespace quor::appcore::task_queue {
class TaskQueueSystem;
}

namespace quor::shared::setup::web {
struct ControllerContext;
class ParseConfig;
struct ProgramOptions;
}  // namespace quor::shared::setup::web

namespace quor::shared::setup::web::installer {

class SilentInstallController final : public appcore::IController {
 public:
  // Subscribes to the pipeline's slots on the context's bus; answers are posted to its logic queue.
  explicit SilentInstallController(ControllerContext* context);
  ~SilentInstallController() override;

  SilentInstallController(const SilentInstallController&) = delete;
  SilentInstallController& operator=(const SilentInstallController&) = delete;

  // A run without a window has no frames.
  void OnFrame() override {}

  // The welcome page's defaults: install location (install_path when the command line gives it,
  // else the configured one), auto-start, install type, shortcut and user init, in this order.
  static RunParams StartParams(const ParseConfig& config, const ProgramOptions& options);
  // The finish page's default: whether to restart the system.
  static RunParams FinishParams(const ParseConfig& config);

 private:
  ControllerContext* context_;
  appcore::ScopedConnections connections_;
  appcore::task_queue::TaskQueueSystem& queue_;
  appcore::EventBus& bus_;
};

}  // namespace quor::shared::setup::web::installer
