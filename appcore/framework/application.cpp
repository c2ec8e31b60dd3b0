// The windowless application loop.
#include "appcore/framework/application.h"

#include <exception>

#include "appcore/framework/events.h"
#include "appcore/framework/generic_log.h"
#include "core/text/format.h"

namespace quor::appcore {

namespace {

using generic::logging::GenericLogLevel;

constexpr char kApplicationScope[] = "Application::Execute";
// The code of a run whose start function failed: nothing is left that could emit the exit
// event, so waiting on would never end.
constexpr std::int32_t kStartFailedExitCode = 1;

}  // namespace

std::unique_ptr<Application> Application::Create(StartFunction start) {
  return std::unique_ptr<Application>(new Application(std::move(start)));
}

Application::~Application() = default;

std::int32_t Application::Execute() {
  task_queue::TaskQueueSystem* queue_holder = &queue_;
  CoroutineStack coroutines;
  std::optional<DependencyTable> dependencies;
  dependencies.emplace();
  std::optional<std::int32_t> exit_code;
  bool start_failed = false;

  // It holds references to locals of Execute, so whatever keeps the start object's contents must
  // not use those after Execute returns.
  ApplicationStart start{event_bus_, queue_holder, coroutines, queue_, dependencies};
  // Only queued here: it runs on this thread in the loop below, after the exit handler is
  // subscribed, so the start function may emit the exit event itself.
  queue_.Post([this, &start, &start_failed] {
    try {
      start_(start);
    } catch (...) {
      // The flag lets the loop end; the rethrow leaves the failure to be reported like that of any
      // other task.
      start_failed = true;
      throw;
    }
  });

  ScopedConnections connections(event_bus_);
  Subscribe<Events::System::Exit>(connections, [this, &exit_code](const Events::System::Exit& e) {
    queue_.WakeUp();
    exit_code = e.code;
  });

  while (!exit_code) {
    try {
      queue_.ProcessTasks();
    } catch (const std::exception& e) {
      // Building the text can itself throw; swallowing that keeps a reporting failure from ending
      // the loop.
      try {
        generic::logging::Log(GenericLogLevel::kError,
                              Format(L"Исключение при обработке очереди: %1%", e), kApplicationScope);
      } catch (...) {
      }
    } catch (...) {
      generic::logging::Log(GenericLogLevel::kError, L"Неизвестное исключение", kApplicationScope);
    }
    // A code already stored wins: if the exit handler stored 5 before the start function threw,
    // Execute returns 5, not 1.
    if (start_failed && !exit_code) exit_code = kStartFailedExitCode;
    // Checked again before waiting, since after the exit event there may be no further task to end
    // the wait.
    if (exit_code) break;
    queue_.Wait();
  }

  generic::logging::Log(GenericLogLevel::kTrace, L"EXITING THE APPLICATION", kApplicationScope);
  // Emptied while the coroutine stack, event bus and queue still exist, so destructors of its
  // entries can still use them.
  dependencies.reset();
  connections.DisconnectAll();
  return exit_code.value_or(0);
}

}  // namespace quor::appcore
