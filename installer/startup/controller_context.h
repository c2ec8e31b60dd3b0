// What every controller of an installer run shares: the application context, the worker for
// blocking work, the options, the service table and, in a windowed run, the GUI part.
#pragma once

#include <cstdint>
#include <optional>

#include "appcore/framework/application.h"
#include "appcore/framework/task_queue.h"

namespace quor::appcore {
class AsyncThread;
class DataContext;
class DependencyTable;
class GUIContext;
class IResourceManager;
}  // namespace quor::appcore

namespace quor::shared::setup::web {

struct ProgramOptions;

// The run's shape, chosen by the root controller.
enum ControllerKind : std::int32_t {
  kWindowedInstall = 0,  // install or uninstall with a window
  kWindowedUpdate = 1,
  kNoWindow = 2,
  kUiTesting = 5,
};

struct ControllerGuiPart {
  appcore::GUIContext& gui_context;
  appcore::IResourceManager& resource_manager;
};

struct ControllerContext {
  appcore::AppContext app;
  appcore::AsyncThread& async_thread;
  const ProgramOptions& options;
  appcore::DependencyTable& services;
  std::optional<ControllerGuiPart> gui;
  std::int32_t kind = kWindowedInstall;
  // The run's data context (one value per type), owned by the root controller; the window
  // stores the user's proxy choice there. Null where no root controller made one.
  appcore::DataContext* data = nullptr;
  // The clock of the controllers' timed tasks (the window's ticker); a test's clock moves only
  // when the test moves it.
  const appcore::task_queue::ITaskClock* clock = &appcore::task_queue::SteadyTaskClock();
};

}  // namespace quor::shared::setup::web
