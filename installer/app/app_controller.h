// The root controller of an installer run: made by the application's start function, it
// chooses, from the logic queue, the view controller, the pipeline controller and (for a
// windowed install) the proxy controller, hands the proxy in force to the pipeline's downloads
// whenever it changes, and forwards each frame to the view.
//   table.Register<AppController>(start.Context(), gui, resources, worker, options, services);
//   // ...the next logic-queue batch runs ChooseController()
#pragma once

#include <memory>

#include "appcore/framework/application.h"
#include "appcore/framework/controller.h"
#include "appcore/framework/data_context.h"
#include "appcore/framework/event_bus.h"
#include "installer/startup/controller_context.h"

namespace quor::shared::setup::web {

class AppController final : public appcore::IController {
 public:
  // A windowed run: the context gets the GUI part.
  AppController(const appcore::AppContext& app, appcore::GUIContext& gui,
                appcore::IResourceManager& resources, appcore::AsyncThread& worker,
                const ProgramOptions& options, appcore::DependencyTable& services);
  // A run without a window; the resource manager is not kept.
  AppController(const appcore::AppContext& app, appcore::IResourceManager& resources,
                appcore::AsyncThread& worker, const ProgramOptions& options,
                appcore::DependencyTable& services);
  // Releases the proxy, view and pipeline controllers in that order, then disconnects.
  ~AppController() override;

  // Calls the view controller's frame operation, if there is a view controller.
  void OnFrame() override;

  // Fills the controller slots for the run's kind (see the .cpp for the table).
  void ChooseController();

  const ControllerContext& Context() const noexcept { return context_; }
  appcore::IController* PipelineController() const noexcept { return pipeline_.get(); }
  appcore::IController* ViewController() const noexcept { return view_.get(); }
  appcore::IController* ProxyController() const noexcept { return proxy_.get(); }
  // The run's data context: the window writes the user's choices into it, the proxy controller
  // publishes the proxy in force there. Outlives every controller of the run.
  appcore::DataContext& Data() noexcept { return data_; }

 private:
  void WatchFailures();
  void PostChoice();
  // Hands the effective proxy of the data context (none when there is none) to the installer
  // pipeline's downloads.
  void ForwardEffectiveProxy();

  ControllerContext context_;
  appcore::DataContext data_;
  appcore::ScopedConnections connections_;
  std::unique_ptr<appcore::IController> pipeline_;
  std::unique_ptr<appcore::IController> view_;
  std::unique_ptr<appcore::IController> proxy_;
  // The user confirmed the cancel popup: the exit request that follows is a cancel.
  bool cancelConfirmed_ = false;
};

}  // namespace quor::shared::setup::web
