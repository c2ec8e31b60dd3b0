// A task that runs its function as a coroutine on its queue: the function may suspend (await an
// event or blocking work) and is resumed from the queue's thread after its resume handle was
// called, from any thread.
//   queue.Post(std::make_shared<CoroutineTask>([&] { auto e = AwaitEvent<Ping>(...); }, stack,
//                                              L"ping", queue));
#pragma once

#include <atomic>
#include <string>

#include "appcore/framework/coroutine.h"
#include "appcore/framework/task_queue.h"

namespace quor::appcore {

class CoroutineTask final : public task_queue::Task {
 public:
  CoroutineTask(task_queue::Work function, CoroutineStack& stack, std::wstring name,
                task_queue::ITaskQueueSystem& queue);

  void operator()() override;
  bool IsReady() override { return !started_ || finished_ || resume_requested_.load(); }
  bool IsFinished() override { return finished_ || cancel_requested_.load(); }
  // Any thread: the next run unwinds a suspended function; a task that never ran is dropped.
  void Cancel() override;

 private:
  void Body();

  Coroutine coroutine_;
  task_queue::ITaskQueueSystem& queue_;
  bool started_ = false;
  bool finished_ = false;
  std::atomic<bool> resume_requested_{false};
  std::atomic<bool> cancel_requested_{false};
};

}  // namespace quor::appcore
