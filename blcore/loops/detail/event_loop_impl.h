// The inside of quor::EventLoopService, for the timers bound to it: Boost.Asio stays out of the
// public header.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "blcore/loops/event_loop_service.h"
#include "core/runtime/fork_handler.h"
#include "core/runtime/thread.h"

namespace quor {

class EventLoopService::Impl : public ForkHandler {
 public:
  explicit Impl(std::wstring name);
  ~Impl() override;

  void Stop();
  // Starts the worker thread (named after the loop) unless one runs; the first timer start
  // on a loop calls it.
  void EnsureWorker();
  bool HasWorker();

  // The loop's worker must not be running a handler while the process forks: a child would
  // inherit a context whose reactor is owned by a thread that does not exist there. So the
  // worker is parked before the fork, restarted in the parent, and left absent in the child
  // until the next timer start.
  void BeforeFork() override;
  bool EndsThreadsBeforeFork() const noexcept override { return true; }
  void AfterForkInParent() override;
  void AfterForkInChild() override;

  const std::wstring name;
  boost::asio::io_context context;

 private:
  using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

  void StartWorkerLocked();
  void RunLoop();

  std::mutex mutex_;  // guards thread_, work_, forking_ and parked_
  std::unique_ptr<Thread> thread_;
  std::optional<WorkGuard> work_;
  bool forking_ = false;
  bool parked_ = false;
};

}  // namespace quor
