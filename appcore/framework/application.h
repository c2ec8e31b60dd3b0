// The application loop without a window: the main thread drains one task queue, which serves as
// logic queue, until the exit event arrives, and returns its code.
//   auto app = Application::Create([](ApplicationStart& start) { ...post work, fill table... });
//   int code = app->Execute();   // after some task emitted Events::System::Exit{code}
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "appcore/framework/coroutine.h"
#include "appcore/framework/dependency_table.h"
#include "appcore/framework/event_bus.h"
#include "appcore/framework/task_queue.h"
#include "appcore/framework/unique_function.h"

namespace quor::appcore {

// What every controller copies and keeps.
struct AppContext {
  EventBus& event_bus;
  task_queue::TaskQueueSystem*& queue_holder;
  CoroutineStack& coroutine_stack;
  task_queue::TaskQueueSystem& logic_queue;
};

// What an application loop hands its start function.
struct ApplicationStart {
  EventBus& event_bus;
  task_queue::TaskQueueSystem*& queue_holder;
  CoroutineStack& coroutine_stack;
  task_queue::TaskQueueSystem& logic_queue;
  std::optional<DependencyTable>& dependencies;

  AppContext Context() const noexcept {
    return AppContext{event_bus, queue_holder, coroutine_stack, logic_queue};
  }
};

class Application {
 public:
  using StartFunction = UniqueFunction<void(ApplicationStart&)>;

  static std::unique_ptr<Application> Create(StartFunction start);
  ~Application();

  // Runs the loop on the calling thread; returns the exit event's code (all 32 bits). Call once.
  std::int32_t Execute();

 private:
  explicit Application(StartFunction start) : start_(std::move(start)) {}

  EventBus event_bus_;
  task_queue::TaskQueueSystem queue_;
  StartFunction start_;
};

}  // namespace quor::appcore
