// The inside of the future-invoke executor: its workers, their lists and the bookkeeping of
// running jobs. Tests build an Impl with their own settings and event loop.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "blcore/executor/future_invoke_thread_manager.h"
#include "blcore/executor/pending_call_table.h"
#include "blcore/loops/timer.h"
#include "core/runtime/condition.h"
#include "core/runtime/condition_variable.h"
#include "core/runtime/thread.h"

namespace quor {
class EventLoopService;
}

namespace quor::blcore {

class SpawnController;

namespace detail {

// One task handed to one worker.
struct Job {
  std::shared_ptr<FutureInvokeThreadManagerTask> task;
  std::shared_ptr<Condition> done;  // set when the job has finished
  std::function<void()> onFinished;
};

// One worker; kept as a list element so that it keeps its address while moving between lists.
class TaskExecutionThread {
 public:
  // Runs jobs until a stop is requested while it waits; a job in hand is run to its end first.
  void ThreadFunc(const StopToken& token);

  std::optional<Job> slot;
  std::mutex slotMutex;
  ConditionVariable wakeUp;
  Thread thread;

 private:
  // False when the worker must end.
  bool RunPass(const StopToken& token);
  void Finish(std::shared_ptr<FutureInvokeThreadManagerTask>& task);
};

using WorkerList = std::list<TaskExecutionThread>;

}  // namespace detail

class FutureInvokeThreadManager::Impl {
 public:
  Impl(const FutureInvokeSettings& settings, EventLoopService& loop);
  // Stops and joins the pooled workers, then the reaper, the junctions and the temporary
  // workers (idle and busy) before any worker list goes.
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  void Execute(std::unique_ptr<FutureInvokeThreadManagerTask> task, int mode);
  // Queues the task as a coroutine, or runs it inline when the coroutines are all taken or the
  // caller is the single junction's own thread and may not wait there.
  void SpawnOnJunction(std::unique_ptr<FutureInvokeThreadManagerTask> task);

  struct Counts {
    std::size_t busy = 0;
    std::size_t idle = 0;
    std::size_t busyTemporary = 0;
    std::size_t idleTemporary = 0;
    int freeThreadPermits = 0;
  };
  Counts GetCounts();
  // Group keys with jobs on a worker now, and how many.
  std::size_t RegisteredTasks(const std::wstring& groupKey);
  SpawnController& Spawner() noexcept { return *spawnController_; }

 private:
  using WorkerIt = detail::WorkerList::iterator;

  bool AcquirePermit();
  WorkerIt CreateWorkerLocked(detail::WorkerList& list, const wchar_t* name);
  void ExecuteTaskOnThread(WorkerIt worker, std::unique_ptr<FutureInvokeThreadManagerTask> task,
                           const std::wstring& groupKey, bool temporary);
  void OnJobFinished(WorkerIt worker, const std::wstring& groupKey, unsigned number,
                     bool temporary);
  void Reap();
  static void StopAndJoin(const std::vector<detail::TaskExecutionThread*>& workers);

  std::atomic<std::int32_t> freeThreadPermits_;
  std::mutex listMutex_;
  detail::WorkerList busyThreads_;
  detail::WorkerList idleThreads_;
  detail::WorkerList busyTemporaryThreads_;
  detail::WorkerList idleTemporaryThreads_;
  std::recursive_mutex registryMutex_;
  std::unordered_map<std::wstring, std::unordered_map<unsigned, WorkerIt>> taskRegistry_;
  unsigned nextTaskNumber_ = 0;
  std::shared_ptr<SpawnController> spawnController_;
  std::unique_ptr<Timer> reaperTimer_;
  std::mutex pendingMutex_;
  PendingCallTable pendingCalls_;
};

}  // namespace quor::blcore
