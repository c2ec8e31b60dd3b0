// What a controller test needs around a ControllerContext: an event bus and a logic queue that
// the test drains itself, a worker, options, a service table, and a count of exit events.
//   ControllerContextFixture f;
//   InstallerPipelineController pipeline(&f.context);
//   f.Drain();   // f.exit_codes == {0}
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "appcore/framework/application.h"
#include "appcore/framework/async_thread.h"
#include "appcore/framework/coroutine.h"
#include "appcore/framework/dependency_table.h"
#include "appcore/framework/event_bus.h"
#include "appcore/framework/events.h"
#include "appcore/framework/task_queue.h"
#include "installer/startup/controller_context.h"
#include "installer/startup/program_options.h"

namespace quor::shared::setup::web::testing {

struct ControllerContextFixture {
  ControllerContextFixture() {
    appcore::Subscribe<appcore::Events::System::Exit>(
        exits, [this](const appcore::Events::System::Exit& e) { exit_codes.push_back(e.code); });
  }

  appcore::AppContext App() { return appcore::AppContext{bus, holder, coroutines, queue}; }

  // Runs queued tasks, and the ones they post, until the queue is empty.
  void Drain() {
    for (int round = 0; round < 100 && !queue.IsEmpty(); ++round) queue.ProcessTasks();
  }

  appcore::EventBus bus;
  appcore::task_queue::TaskQueueSystem queue;
  appcore::task_queue::TaskQueueSystem* holder = &queue;
  appcore::CoroutineStack coroutines;
  std::unique_ptr<appcore::AsyncThread> worker = appcore::AsyncThread::CreateNamed();
  ProgramOptions options;
  appcore::DependencyTable services;
  ControllerContext context{App(), *worker, options, services, std::nullopt, kWindowedInstall};
  appcore::ScopedConnections exits{bus};
  std::vector<std::int32_t> exit_codes;
};

}  // namespace quor::shared::setup::web::testing
