// A logic thread for tests and benchmarks: a thread of its own drains a real task queue until the
// object goes, with the event bus and coroutine stack an application context needs.
#pragma once

#include <atomic>
#include <future>
#include <thread>

#include "appcore/framework/application.h"
#include "appcore/framework/coroutine.h"
#include "appcore/framework/event_bus.h"
#include "appcore/framework/task_queue.h"

namespace quor::appcore::testing {

class LogicThread {
 public:
  LogicThread() {
    thread_ = std::thread([this] {
      while (!stop_) {
        queue_.Wait();
        queue_.ProcessTasks();
      }
    });
  }
  ~LogicThread() {
    stop_ = true;
    queue_.WakeUp();
    thread_.join();
  }
  LogicThread(const LogicThread&) = delete;
  LogicThread& operator=(const LogicThread&) = delete;

  // Runs the work on the logic thread and waits for it.
  template <class Work>
  void Run(Work work) {
    std::promise<void> done;
    queue_.Post([&] {
      work();
      done.set_value();
    });
    done.get_future().wait();
  }

  AppContext Context() { return AppContext{bus_, holder_, coroutines_, queue_}; }
  EventBus& Bus() { return bus_; }
  task_queue::TaskQueueSystem& Queue() { return queue_; }
  std::thread::id Id() const { return thread_.get_id(); }

 private:
  EventBus bus_;
  task_queue::TaskQueueSystem queue_;
  task_queue::TaskQueueSystem* holder_ = &queue_;
  CoroutineStack coroutines_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace quor::appcore::testing
