// The service task thread's stop.
#include "blcore/loops/service_task_thread.h"

#include <pthread.h>

#include "blcore/loops/detail/join_itself.h"
#include "core/runtime/pipe_event.h"
#include "core/runtime/thread.h"

namespace quor {

ServiceTaskThread::ServiceTaskThread() : wakeUp_(MakePipeEvent()) {}

ServiceTaskThread::~ServiceTaskThread() {
  Stop();
  (void)state_;
}

void ServiceTaskThread::Stop() {
  std::unique_ptr<Thread> worker;
  // Declared outside the locked block, so the dropped tasks and their owner tokens are released
  // after the unlock and the join.
  std::deque<QueuedTask> dropped;
  {
    std::lock_guard lock(mutex_);
    if (worker_) {
      worker_->RequestStop();
      wakeUp_->Set();
      // The test precedes the move, so the throw leaves worker_ and tasks_ as they were.
      if (pthread_equal(worker_->GetId(), pthread_self()) != 0) {
        blcore::detail::ThrowJoinItself();
      }
      worker = std::move(worker_);
    }
    dropped.swap(tasks_);
  }
  // Joined unlocked, so a worker waiting for mutex_ can still finish.
  if (worker) worker->Join();
}

std::size_t ServiceTaskThread::QueuedTasks() {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

}  // namespace quor
