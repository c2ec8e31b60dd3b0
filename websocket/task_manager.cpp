/*
 * Runs repeating actions on a boost::asio loop, with one steady timer per task. AddTask stores a
 * task under its id and hands it to ScheduleTask, while AttachTasks and DetachTasks start and stop
 * the timers of the whole map. A tick runs the action, then sets the same timer again until the
 * action returns false. TasksMutex guards the map and a task's own Mutex guards its timer; where
 * both are held, TasksMutex is taken first.
 */
#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "websocket/client.h"

namespace quor::websocket {

class TaskManager::TaskTimer : public boost::asio::steady_timer {
 public:
  using boost::asio::steady_timer::steady_timer;
};

namespace {

// now + period, held at the clock's limits.
std::chrono::steady_clock::time_point SaturatingAdd(std::chrono::steady_clock::time_point at,
                                                    std::chrono::steady_clock::duration period) {
  using Clock = std::chrono::steady_clock;
  // Compares with max - period because at + period could itself overflow.
  if (period > Clock::duration::zero() && at > Clock::time_point::max() - period) {
    return Clock::time_point::max();
  }
  if (period < Clock::duration::zero() && at < Clock::time_point::min() - period) {
    return Clock::time_point::min();
  }
  return at + period;
}

}  // namespace

std::shared_ptr<TaskManager::Task> TaskManager::Task::Create(
    std::chrono::steady_clock::duration period, std::function<bool()> action,
    std::function<void()> onFinished) {
  std::shared_ptr<Task> task(new Task());
  task->Period = period;
  task->Action = std::move(action);
  task->OnFinished = std::move(onFinished);
  task->Self = task;
  return task;
}

TaskManager::Task::~Task() = default;

std::chrono::steady_clock::time_point TaskManager::Task::NextDue(
    std::chrono::steady_clock::time_point due, std::chrono::steady_clock::duration period,
    std::chrono::steady_clock::time_point now) {
  // Ticks keep to their schedule, but missed ones merge into one: with a due time of 1000 ms and a
  // period of 100 ms, the next is 1100 if now is 1030, and 1350 if now is 1350.
  return std::max(SaturatingAdd(due, period), now);
}

void TaskManager::Task::Attach(boost::asio::io_context& loop) {
  std::lock_guard<std::mutex> lock(Mutex);
  auto timer = std::make_unique<TaskTimer>(loop);
  timer->expires_at(SaturatingAdd(std::chrono::steady_clock::now(), Period));
  Timer = std::move(timer);
  Wait();
}

void TaskManager::Task::Detach() {
  std::lock_guard<std::mutex> lock(Mutex);
  // Destroying the timer cancels its wait; a handler already queued with success still runs and
  // stops at the pointer check in Wait().
  Timer.reset();
}

// Under Mutex, with Timer set.
void TaskManager::Task::Wait() {
  std::shared_ptr<Task> self(Self);  // a task no longer owned throws bad_weak_ptr
  TaskTimer* timer = Timer.get();
  timer->async_wait([self, timer](const boost::system::error_code& ec) {
    if (ec) return;  // cancelled: detached or replaced
    {
      // A wait that ended just as its timer was replaced runs nothing.
      std::lock_guard<std::mutex> lock(self->Mutex);
      if (self->Timer.get() != timer) return;
    }
    // Runs without Mutex, so the action may detach or replace its own task; the check after it
    // catches that.
    if (!self->Action()) {
      if (self->OnFinished) self->OnFinished();
      return;
    }
    std::lock_guard<std::mutex> lock(self->Mutex);
    if (!self->Timer || self->Timer.get() != timer) return;
    self->Timer->expires_at(
        NextDue(self->Timer->expiry(), self->Period, std::chrono::steady_clock::now()));
    self->Wait();
  });
}

void TaskManager::AddTask(const TaskId& id, const std::shared_ptr<Task>& task) {
  std::shared_ptr<Task> replaced;
  {
    std::lock_guard<std::mutex> lock(TasksMutex);
    auto& slot = Tasks[id];
    replaced = std::move(slot);
    slot = task;
  }
  if (replaced) replaced->Detach();
  ScheduleTask(task);
}

bool TaskManager::RemoveTask(const TaskId& id) {
  std::shared_ptr<Task> removed;
  {
    std::lock_guard<std::mutex> lock(TasksMutex);
    auto found = Tasks.find(id);
    if (found == Tasks.end()) return false;
    // Holds the task past the erase, so that Detach runs outside TasksMutex.
    removed = std::move(found->second);
    Tasks.erase(found);
  }
  removed->Detach();
  return true;
}

void TaskManager::AttachTasks(boost::asio::io_context& loop) {
  std::lock_guard<std::mutex> lock(TasksMutex);
  for (auto& [id, task] : Tasks) task->Attach(loop);
}

void TaskManager::DetachTasks() {
  std::lock_guard<std::mutex> lock(TasksMutex);
  for (auto& [id, task] : Tasks) task->Detach();
}

}  // namespace quor::websocket
