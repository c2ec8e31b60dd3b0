// quor::ServiceTaskThread: the worker slot the RPC service pool keeps beside its event loop: a
// wake-up event and a queue of tasks, each with the token of its owner. Nothing starts or feeds
// it yet; Stop and destruction leave it empty.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace quor {

class EventImpl;
class Thread;

class ServiceTaskThread {
 public:
  ServiceTaskThread();
  ServiceTaskThread(const ServiceTaskThread&) = delete;
  ServiceTaskThread& operator=(const ServiceTaskThread&) = delete;
  ~ServiceTaskThread();

  // Stops and joins a worker (std::system_error "boost thread: trying joining itself" on the
  // worker itself), then drops the queued tasks unrun.
  void Stop();

  std::size_t QueuedTasks();

 private:
  struct QueuedTask {
    std::shared_ptr<void> owner;
    std::function<void()> task;
  };

  std::recursive_mutex mutex_;
  std::unique_ptr<Thread> worker_;
  std::shared_ptr<EventImpl> wakeUp_;
  std::deque<QueuedTask> tasks_;
  int state_ = 0;
};

}  // namespace quor
