// The coroutine path of the future-invoke executor: the command queue its fiber junctions
// drain, the command that carries one task, per-group counting of coroutine tasks, and the
// controller that owns the junctions. Off unless the scheduler type is "template" and the
// maximum of coroutines is above 0.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "blcore/loops/counting_semaphore.h"
#include "blcore/fibers/fiber_junction.h"
#include "blcore/executor/pending_call_table.h"
#include "core/runtime/condition.h"

namespace quor::blcore {
class FutureInvokeThreadManagerTask;
}

namespace quor::fiber::junction {

// A command whose body is a callable.
template <class F, class Queue>
class SpawnCommand : public CommandBase {
 public:
  explicit SpawnCommand(F body) : body_(std::move(body)) {}
  void Execute() override { body_(); }

 private:
  F body_;
};

}  // namespace quor::fiber::junction

namespace quor::blcore {

class FutureInvokeJunctionQueue : public fiber::junction::JunctionCommandQueue,
                                  public std::enable_shared_from_this<FutureInvokeJunctionQueue> {
 public:
  struct GroupEntry {
    int pendingCount = 0;
    ResetCondition allDone;
  };

  explicit FutureInvokeJunctionQueue(std::uint64_t capacity);
  ~FutureInvokeJunctionQueue() override;

  // Drops every queued command unrun and wakes every junction waiting in Pop. Only the first
  // call releases the wake-up semaphore: every junction on the queue calls it when it stops.
  void Close() override;
  // False, and the command dropped unrun, once the queue is closed.
  bool Push(std::shared_ptr<fiber::junction::CommandBase> command) override;
  std::shared_ptr<fiber::junction::CommandBase> Pop() override;
  std::size_t Size() override;
  std::uint64_t Capacity() override { return capacity_; }

  // Counts the task in the caller's group and queues it for the junctions (once the queue is
  // closed, drops it unrun: its promise breaks).
  void Spawn(std::shared_ptr<FutureInvokeThreadManagerTask> task);
  // No coroutine can take the task: runs it on the caller after the level-3 record "Не удалось
  // запустить корутину для выполнения future-invoke Метод будет выполнен синхронно", counted in
  // its group all the same.
  void ExecuteInline(std::shared_ptr<FutureInvokeThreadManagerTask> task);
  // Makes the command of a task and counts it in its group (a non-empty key); the caller holds
  // the queue's mutex.
  std::shared_ptr<fiber::junction::CommandBase> CreateJunctionCommand(
      const std::wstring& groupKey, std::shared_ptr<FutureInvokeThreadManagerTask> task);

  // The group's count of commands made and not yet finished (0 for an unknown group), and
  // whether all of them have finished (true for an unknown group).
  int PendingCount(const std::wstring& groupKey);
  bool AllDone(const std::wstring& groupKey);

 private:
  struct CommandBody;
  void Finished(const std::wstring& groupKey);

  std::unordered_map<std::wstring, GroupEntry> groups_;
  PendingCallTable pendingCalls_;
  const std::uint64_t capacity_;
  std::deque<std::shared_ptr<fiber::junction::CommandBase>> commands_;
  CountingSemaphore wakeUp_;
  std::mutex mutex_;
  bool closed_ = false;
  bool wakeUpReleased_ = false;
};

// Owns the queue and the junctions of the coroutine path, for the executor's lifetime.
class SpawnController : public std::enable_shared_from_this<SpawnController> {
 public:
  // Junctions only for the type "template" (exactly) and a maximum above 0: `count` junctions of
  // maximum / count coroutines each (all of them for a count of 1), one shared capacity of
  // `maximum`. A negative count fails with the length error "vector::reserve".
  SpawnController(const std::wstring& schedulerType, int maximum, int count);
  // Releasing the junctions stops them; commands still queued are dropped unrun.
  ~SpawnController();

  bool HasJunctions() const noexcept { return !junctions.empty(); }

  std::shared_ptr<FutureInvokeJunctionQueue> queue;
  std::vector<std::shared_ptr<fiber::junction::Junction>> junctions;
  std::unordered_set<pthread_t> junctionThreads;
};

}  // namespace quor::blcore
