// Task queues: posting, batching by readiness and due time, and the wake-up counter.
#include "appcore/framework/task_queue.h"

#include <algorithm>
#include <iterator>

namespace quor::appcore::task_queue {

void Task::operator()() {
  if (cancelled_) return;
  executed_ = true;
  work_();
}

PeriodicTask::PeriodicTask(Work work, Duration period, bool run_immediately, bool fixed_rate)
    : Task(std::move(work)),
      period_(period),
      due_(run_immediately ? Clock::now() : Clock::now() + period),
      run_immediately_(run_immediately),
      fixed_rate_(fixed_rate) {}

void PeriodicTask::operator()() {
  if (cancelled_) return;
  executed_ = true;
  // The due time moves on also when the work throws: a failing task that stays queued must
  // wait for its next period rather than run again at once.
  struct MoveDueTime {
    PeriodicTask& task;
    ~MoveDueTime() { task.due_ = (task.fixed_rate_ ? task.due_ : Clock::now()) + task.period_; }
  } move_due_time{*this};
  work_();
}

TaskQueueSystem::~TaskQueueSystem() {
  try {
    SignalWakeUp();
  } catch (...) {
  }
}

void TaskQueueSystem::SignalWakeUp() {
  bool notify = false;
  {
    std::lock_guard lock(wake_up_mutex_);
    if (wake_ups_ == 0) {
      wake_ups_ = 1;
      notify = true;
    }
  }
  if (notify) wake_up_condition_.notify_all();
}

void TaskQueueSystem::Post(TaskPtr task) {
  {
    std::lock_guard lock(queue_mutex_);
    incoming_.push_back(std::move(task));
  }
  SignalWakeUp();
}

void TaskQueueSystem::WakeUp() { Post(std::make_shared<WakeUpTask>()); }

bool TaskQueueSystem::IsEmpty() {
  std::lock_guard lock(queue_mutex_);
  return incoming_.empty() && held_.empty();
}

std::vector<TaskPtr> TaskQueueSystem::TakeReadyTasks() {
  {
    std::lock_guard lock(queue_mutex_);
    held_.insert(held_.end(), std::make_move_iterator(incoming_.begin()),
                 std::make_move_iterator(incoming_.end()));
    incoming_.clear();
  }
  std::vector<TaskPtr> waiting;
  std::vector<TaskPtr> batch;
  waiting.reserve(held_.size());
  for (TaskPtr& task : held_) {
    (task->IsReady() ? batch : waiting).push_back(std::move(task));
  }
  held_.swap(waiting);

  const auto timed = std::stable_partition(
      batch.begin(), batch.end(), [](const TaskPtr& task) { return !task->NextDueTime(); });
  std::sort(timed, batch.end(), [](const TaskPtr& a, const TaskPtr& b) {
    return *a->NextDueTime() < *b->NextDueTime();
  });
  return batch;
}

void TaskQueueSystem::ProcessTasks() {
  std::vector<TaskPtr> batch = TakeReadyTasks();
  std::vector<TaskPtr> kept;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    try {
      (*batch[i])();
    } catch (...) {
      // Nothing of the batch is lost: what ran and is unfinished, the failed task when it is
      // not finished, and what did not run yet go back, in that order.
      held_.insert(held_.end(), std::make_move_iterator(kept.begin()),
                   std::make_move_iterator(kept.end()));
      if (!batch[i]->IsFinished()) held_.push_back(std::move(batch[i]));
      held_.insert(held_.end(), std::make_move_iterator(batch.begin() + i + 1),
                   std::make_move_iterator(batch.end()));
      throw;
    }
    if (!batch[i]->IsFinished()) kept.push_back(std::move(batch[i]));
  }
  held_.insert(held_.end(), std::make_move_iterator(kept.begin()),
               std::make_move_iterator(kept.end()));
}

void TaskQueueSystem::Wait() {
  std::unique_lock lock(wake_up_mutex_);
  if (wake_ups_ > 0) {
    wake_ups_ = 0;
    return;
  }
  std::optional<TimePoint> deadline;
  for (const TaskPtr& task : held_) {
    if (task->IsReady()) return;
    if (const std::optional<TimePoint> due = task->NextDueTime()) {
      if (!deadline || *due < *deadline) deadline = due;
    }
  }
  if (!deadline) {
    wake_up_condition_.wait(lock, [this] { return wake_ups_ > 0; });
    wake_ups_ = 0;
    return;
  }
  if (*deadline <= Clock::now()) return;
  if (wake_up_condition_.wait_until(lock, *deadline, [this] { return wake_ups_ > 0; })) {
    wake_ups_ = 0;
  }
}

}  // namespace quor::appcore::task_queue
