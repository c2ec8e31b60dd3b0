// Task queues: work posted from any thread and run, in batches, by the one thread that drains
// the queue (the logic thread, or the main thread without a window).
//   TaskQueueSystem queue;
//   queue.Post([] { DoWork(); });                            // any thread
//   auto task = std::make_shared<Task>([] { DoWork(); });   // or with a handle, to cancel it
//   queue.Post(task);
//   queue.Wait();  queue.ProcessTasks();                     // the draining thread
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

#include "appcore/framework/unique_function.h"

namespace quor::appcore::task_queue {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
using Work = UniqueFunction<void()>;

class ITask {
 public:
  virtual ~ITask() = default;
  // Runs the work once.
  virtual void operator()() = 0;
  // May run now.
  virtual bool IsReady() = 0;
  // Done: the queue drops the task after the run in which it finds this true.
  virtual bool IsFinished() = 0;
  // When the task wants to run next; empty for tasks without a time.
  virtual std::optional<TimePoint> NextDueTime() = 0;
  // The work is not run any more.
  virtual void Cancel() = 0;
};

using TaskPtr = std::shared_ptr<ITask>;

// A callable other than Work itself that Work can be made from.
template <class F>
concept WorkCallable = !std::is_same_v<std::decay_t<F>, Work> && std::is_constructible_v<Work, F&&>;

// Runs its work once. A task whose work throws still counts as executed.
class Task : public ITask {
 public:
  explicit Task(Work work) noexcept : work_(std::move(work)) {}
  // The work built in place from a callable, sparing the move of a Work made for it:
  //   auto task = std::make_shared<Task>([] { DoWork(); });
  template <WorkCallable F>
  explicit Task(F&& work) : work_(std::forward<F>(work)) {}

  void operator()() override;
  bool IsReady() override { return true; }
  bool IsFinished() override { return executed_ || cancelled_.load(std::memory_order_acquire); }
  std::optional<TimePoint> NextDueTime() override { return std::nullopt; }
  // Any thread: a task may be cancelled from a thread other than the one that drains its queue.
  void Cancel() override { cancelled_.store(true, std::memory_order_release); }

 protected:
  Work work_;
  bool executed_ = false;
  std::atomic<bool> cancelled_{false};
};

// The clock a timed task reads: the steady clock in the product; in a test a clock that moves
// only when the test moves it, so that a period is checked without waiting it out.
class ITaskClock {
 public:
  virtual ~ITaskClock() = default;
  virtual TimePoint Now() const = 0;
  // A time on this clock as the steady clock's time that is as far from now: what the queue
  // waits for.
  virtual TimePoint OnSteadyClock(TimePoint time) const { return Clock::now() + (time - Now()); }
};

// The steady clock.
const ITaskClock& SteadyTaskClock() noexcept;

// Runs its work every period by its clock, which must outlive it, until cancelled. With the fixed
// rate the next due time is the previous one plus the period; without it, the time the work
// returned plus the period (also when the work threw). The queue is told the due time on the
// steady clock, so a drainer waiting for it looks again after that long; a test that moves its
// own clock wakes the queue.
//   auto retry = std::make_shared<PeriodicTask>([] { Retry(); }, 1s, false, false, clock);
class PeriodicTask : public Task {
 public:
  using Duration = std::chrono::nanoseconds;

  PeriodicTask(Work work, Duration period, bool run_immediately, bool fixed_rate,
               const ITaskClock& clock = SteadyTaskClock());

  void operator()() override;
  // A cancelled task reports ready, so that the queue takes it out and drops it.
  bool IsReady() override { return cancelled_ || clock_.Now() >= due_; }
  bool IsFinished() override { return cancelled_; }
  std::optional<TimePoint> NextDueTime() override { return clock_.OnSteadyClock(due_); }
  // The next due time on the task's own clock.
  TimePoint DueTime() const noexcept { return due_; }

 private:
  const ITaskClock& clock_;
  Duration period_;
  TimePoint due_;
  bool fixed_rate_;
};

class ITaskQueueSystem {
 public:
  virtual ~ITaskQueueSystem() = default;
  // Makes a waiting drainer return from Wait. Any thread.
  virtual void WakeUp() = 0;
};

class TaskQueueSystem final : public ITaskQueueSystem {
 public:
  TaskQueueSystem() = default;
  TaskQueueSystem(const TaskQueueSystem&) = delete;
  TaskQueueSystem& operator=(const TaskQueueSystem&) = delete;
  // Wakes a waiter once, then releases every task without running it.
  ~TaskQueueSystem() override;

  // Any thread. A burst of posts costs one notification.
  void Post(TaskPtr task);
  // Work run once, as a Task runs it, for callers that need no handle; empty work only wakes.
  void Post(Work work);
  void WakeUp() override;

  // Draining thread only. Runs every task that is ready now: plain tasks in posting order, then
  // timed ones by due time. Tasks posted meanwhile wait for the next call. When a task throws,
  // the tasks not yet run and the unfinished ones stay queued and the exception is passed on.
  void ProcessTasks();
  // Draining thread only. Returns after a post or wake-up (one pending wake-up is kept), or when
  // the earliest held task is due.
  void Wait();
  bool IsEmpty();

 private:
  // A queued task: plain work, a task posted with its handle, or (neither) a wake-up.
  struct Entry {
    Work work;
    TaskPtr task;
  };

  template <class... EntryParts>
  void Push(EntryParts&&... parts);
  std::vector<Entry> TakeReadyTasks();
  void SignalWakeUp();

  std::mutex mutex_;
  // Only the draining thread waits on it.
  std::condition_variable wake_up_condition_;
  // Guarded by mutex_.
  std::vector<Entry> incoming_;
  bool woken_ = false;
  // Posters between unlocking and notifying; the destructor waits for them.
  std::atomic<int> notifying_{0};
  // The draining thread's own: tasks kept from earlier batches, and the storage of the last
  // batch, reused so that a steady stream of posts allocates nothing.
  std::vector<Entry> held_;
  std::vector<Entry> spare_;
};

}  // namespace quor::appcore::task_queue
