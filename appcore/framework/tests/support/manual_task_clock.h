// A clock for timed tasks that stands still until the test moves it: a period is checked by
// moving the clock, not by waiting it out.
//   ManualTaskClock clock;
//   queue.Post(std::make_shared<PeriodicTask>(work, 1s, false, false, clock));
//   clock.Advance(1s);
//   queue.WakeUp();  // a waiting drainer looks again and finds the task due
#pragma once

#include <atomic>

#include "appcore/framework/task_queue.h"

namespace quor::appcore::testing {

class ManualTaskClock final : public task_queue::ITaskClock {
 public:
  task_queue::TimePoint Now() const override {
    return task_queue::TimePoint(task_queue::Clock::duration(ticks_.load()));
  }
  // Any thread.
  void Advance(task_queue::Clock::duration by) { ticks_ += by.count(); }

 private:
  std::atomic<task_queue::Clock::duration::rep> ticks_{0};
};

}  // namespace quor::appcore::testing
