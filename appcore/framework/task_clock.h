// Clocks for timed tasks, and a periodic task that reads its clock: the steady clock in the
// product, in a test a clock that moves only when the test moves it, so that a period is checked
// without waiting it out.
//   auto retry = std::make_shared<ClockedPeriodicTask>([] { Retry(); }, 1s, clock);
//   queue.Post(retry);
#pragma once

#include <chrono>
#include <optional>
#include <utility>

#include "appcore/framework/task_queue.h"

namespace quor::appcore::task_queue {

class ITaskClock {
 public:
  virtual ~ITaskClock() = default;
  virtual TimePoint Now() const = 0;
};

// The steady clock.
inline const ITaskClock& SteadyTaskClock() noexcept {
  struct Steady final : ITaskClock {
    TimePoint Now() const override { return Clock::now(); }
  };
  static const Steady clock;
  return clock;
}

// Runs its work every period by its clock, which must outlive it, until cancelled: the first run
// one period after creation, the next one period after each run returned (also when the work
// threw). The queue is told the due time on the steady clock as now plus what is left, so a
// drainer waiting for it looks again after that long; a test that moves its clock wakes the queue.
class ClockedPeriodicTask final : public Task {
 public:
  ClockedPeriodicTask(Work work, std::chrono::nanoseconds period, const ITaskClock& clock)
      : Task(std::move(work)), clock_(clock), period_(period), due_(clock.Now() + period) {}

  void operator()() override {
    if (cancelled_) return;
    executed_ = true;
    struct MoveDueTime {
      ClockedPeriodicTask& task;
      ~MoveDueTime() { task.due_ = task.clock_.Now() + task.period_; }
    } move_due_time{*this};
    work_();
  }
  // A cancelled task reports ready, so that the queue takes it out and drops it.
  bool IsReady() override { return cancelled_ || clock_.Now() >= due_; }
  bool IsFinished() override { return cancelled_; }
  std::optional<TimePoint> NextDueTime() override { return Clock::now() + (due_ - clock_.Now()); }

 private:
  const ITaskClock& clock_;
  std::chrono::nanoseconds period_;
  TimePoint due_;
};

}  // namespace quor::appcore::task_queue
