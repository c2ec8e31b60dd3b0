// Task queues: posting, batching by readiness and due time, and the wake-up flag.
#include "appcore/framework/task_queue.h"

#include <algorithm>
#include <iterator>
#include <thread>
#include <typeinfo>
#include <utility>

namespace quor::appcore::task_queue {
namespace {

// A one-shot Task of no derived type is always ready and never timed, so asking it changes
// nothing: the batch takes it in without the two virtual calls.
bool IsPlainTask(const ITask& task) { return typeid(task) == typeid(Task); }

}  // namespace

void Task::operator()() {
  if (cancelled_) return;
  executed_ = true;
  work_();
}

const ITaskClock& SteadyTaskClock() noexcept {
  struct Steady final : ITaskClock {
    TimePoint Now() const override { return Clock::now(); }
    TimePoint OnSteadyClock(TimePoint time) const override { return time; }
  };
  static const Steady clock;
  return clock;
}

PeriodicTask::PeriodicTask(Work work, Duration period, bool run_immediately, bool fixed_rate,
                           const ITaskClock& clock)
    : Task(std::move(work)),
      clock_(clock),
      period_(period),
      due_(run_immediately ? clock.Now() : clock.Now() + period),
      fixed_rate_(fixed_rate) {}

void PeriodicTask::operator()() {
  if (cancelled_) return;
  executed_ = true;
  // The due time moves on also when the work throws: a failing task that stays queued must
  // wait for its next period rather than run again at once.
  struct MoveDueTime {
    PeriodicTask& task;
    ~MoveDueTime() {
      task.due_ = (task.fixed_rate_ ? task.due_ : task.clock_.Now()) + task.period_;
    }
  } move_due_time{*this};
  work_();
}

TaskQueueSystem::~TaskQueueSystem() {
  try {
    SignalWakeUp();
  } catch (...) {
  }
  // The drainer may have run a task whose poster is still notifying: the queue outlives that.
  while (notifying_.load(std::memory_order_acquire) != 0) std::this_thread::yield();
}

void TaskQueueSystem::SignalWakeUp() {
  std::lock_guard lock(mutex_);
  if (!std::exchange(woken_, true)) wake_up_condition_.notify_one();
}

template <class... EntryParts>
void TaskQueueSystem::Push(EntryParts&&... parts) {
  bool notify = false;
  {
    std::lock_guard lock(mutex_);
    // Braces, not emplace_back: clang before 16 cannot make an aggregate from parentheses.
    if constexpr (sizeof...(EntryParts) == 1) {
      incoming_.push_back(Entry{std::forward<EntryParts>(parts)..., TaskPtr()});
    } else {
      incoming_.push_back(Entry{std::forward<EntryParts>(parts)...});
    }
    notify = !std::exchange(woken_, true);
    if (notify) notifying_.fetch_add(1, std::memory_order_relaxed);
  }
  if (notify) {
    // Outside the lock, so that the woken drainer does not block on it at once.
    wake_up_condition_.notify_one();
    notifying_.fetch_sub(1, std::memory_order_release);
  }
}

void TaskQueueSystem::Post(TaskPtr task) { Push(nullptr, std::move(task)); }

void TaskQueueSystem::Post(Work work) { Push(std::move(work)); }

void TaskQueueSystem::WakeUp() { Push(); }

bool TaskQueueSystem::IsEmpty() {
  std::lock_guard lock(mutex_);
  return incoming_.empty() && held_.empty();
}

std::vector<TaskQueueSystem::Entry> TaskQueueSystem::TakeReadyTasks() {
  std::vector<Entry> batch = std::move(spare_);
  {
    std::lock_guard lock(mutex_);
    batch.swap(incoming_);
  }
  // Tasks held from earlier calls come before the new ones.
  if (!held_.empty()) {
    held_.insert(held_.end(), std::make_move_iterator(batch.begin()),
                 std::make_move_iterator(batch.end()));
    batch.clear();
    batch.swap(held_);
  }
  // Plain work and wake-ups are always ready and untimed; only tasks with handles are asked.
  // The untimed ready tasks close up at the front in their order, the rest move out.
  std::vector<std::pair<TimePoint, TaskPtr>> timed;
  std::size_t untimed = 0;
  for (Entry& entry : batch) {
    if (entry.task && !IsPlainTask(*entry.task)) {
      if (!entry.task->IsReady()) {
        held_.push_back(std::move(entry));
        continue;
      }
      if (const std::optional<TimePoint> due = entry.task->NextDueTime()) {
        timed.emplace_back(*due, std::move(entry.task));
        continue;
      }
    }
    if (&batch[untimed] != &entry) batch[untimed] = std::move(entry);
    ++untimed;
  }
  batch.resize(untimed);
  if (!timed.empty()) {
    std::stable_sort(timed.begin(), timed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [due, task] : timed) batch.push_back(Entry{nullptr, std::move(task)});
  }
  return batch;
}

void TaskQueueSystem::ProcessTasks() {
  std::vector<Entry> batch = TakeReadyTasks();
  std::vector<Entry> kept;
  // A plain one-shot task is finished once it has been run (or was cancelled).
  const auto unfinished = [](const Entry& entry) {
    return entry.task && !IsPlainTask(*entry.task) && !entry.task->IsFinished();
  };
  for (std::size_t i = 0; i < batch.size(); ++i) {
    Entry& entry = batch[i];
    try {
      if (!entry.task) {
        if (entry.work) entry.work();
      } else if (IsPlainTask(*entry.task)) {
        static_cast<Task&>(*entry.task).Task::operator()();
      } else {
        (*entry.task)();
      }
    } catch (...) {
      // Nothing of the batch is lost: what ran and is unfinished, the failed task when it is
      // not finished, and what did not run yet go back, in that order.
      held_.insert(held_.end(), std::make_move_iterator(kept.begin()),
                   std::make_move_iterator(kept.end()));
      if (unfinished(entry)) held_.push_back(std::move(entry));
      held_.insert(held_.end(), std::make_move_iterator(batch.begin() + i + 1),
                   std::make_move_iterator(batch.end()));
      throw;
    }
    if (unfinished(entry)) kept.push_back(std::move(entry));
  }
  held_.insert(held_.end(), std::make_move_iterator(kept.begin()),
               std::make_move_iterator(kept.end()));
  batch.clear();
  spare_ = std::move(batch);
}

void TaskQueueSystem::Wait() {
  std::unique_lock lock(mutex_);
  if (std::exchange(woken_, false)) return;
  // Held tasks are asked without the lock, so that posting never waits for them.
  lock.unlock();
  std::optional<TimePoint> deadline;
  for (const Entry& entry : held_) {
    if (!entry.task || entry.task->IsReady()) return;
    if (const std::optional<TimePoint> due = entry.task->NextDueTime()) {
      if (!deadline || *due < *deadline) deadline = due;
    }
  }
  lock.lock();
  const auto woken = [this] { return woken_; };
  if (!deadline) {
    wake_up_condition_.wait(lock, woken);
    woken_ = false;
    return;
  }
  if (*deadline <= Clock::now()) return;
  if (wake_up_condition_.wait_until(lock, *deadline, woken)) woken_ = false;
}

}  // namespace quor::appcore::task_queue
