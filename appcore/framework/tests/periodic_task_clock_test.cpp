// The periodic task on a clock of its own: due by that clock alone, its next run a period after
// the previous one returned (also when it threw), and a waiting drainer that looks again after a
// wake-up when a test moved the clock.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <thread>

#include "appcore/framework/task_queue.h"
#include "appcore/framework/tests/support/manual_task_clock.h"

namespace quor::appcore::task_queue {
namespace {

using namespace std::chrono_literals;
using testing::ManualTaskClock;

TEST(PeriodicTaskOnItsClock, RunsWhenItsClockReachesTheDueTimeAndAPeriodAfterEachRun) {
  ManualTaskClock clock;
  TaskQueueSystem queue;
  int runs = 0;
  queue.Post(std::make_shared<PeriodicTask>(
      [&] {
        ++runs;
        clock.Advance(5ms);  // the run itself takes time by the clock
      },
      1s, false, false, clock));
  // Each step moves the clock, then drains the queue once.
  struct Step {
    std::chrono::milliseconds advance;
    int runs;
  };
  const Step steps[] = {{0ms, 0},
                        {999ms, 0},
                        {1ms, 1},
                        {0ms, 1},
                        // A period after the run returned, not after it was due.
                        {999ms, 1},
                        {1ms, 2}};
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    clock.Advance(steps[i].advance);
    queue.ProcessTasks();
    EXPECT_EQ(runs, steps[i].runs) << "step " << i;
  }
  EXPECT_FALSE(queue.IsEmpty());
}

TEST(PeriodicTaskOnItsClock, AThrowingRunWaitsForItsNextPeriodAndACancelledTaskIsDropped) {
  ManualTaskClock clock;
  TaskQueueSystem queue;
  int runs = 0;
  auto task = std::make_shared<PeriodicTask>(
      [&] {
        ++runs;
        throw std::runtime_error("again");
      },
      1s, false, false, clock);
  queue.Post(task);
  clock.Advance(1s);
  EXPECT_THROW(queue.ProcessTasks(), std::runtime_error);
  queue.ProcessTasks();
  EXPECT_EQ(runs, 1);
  task->Cancel();
  clock.Advance(1s);
  queue.ProcessTasks();
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(queue.IsEmpty());
}

// The queue hears of the due time on the steady clock as what is left: a drainer waits that long
// and looks again, and moving the clock with a wake-up makes the task due at once.
TEST(PeriodicTaskOnItsClock, ADrainerLooksAgainAfterAWakeUpWhenTheClockMoved) {
  ManualTaskClock clock;
  TaskQueueSystem queue;
  int runs = 0;
  auto task = std::make_shared<PeriodicTask>([&] { ++runs; }, 20ms, false, false, clock);
  queue.Post(task);
  queue.ProcessTasks();
  ASSERT_TRUE(task->NextDueTime());
  EXPECT_GT(*task->NextDueTime(), Clock::now());
  queue.Wait();  // the post's wake-up
  queue.Wait();  // what was left passed on the steady clock, but this clock stood still
  queue.ProcessTasks();
  EXPECT_EQ(runs, 0);
  std::thread mover([&] {
    clock.Advance(20ms);
    queue.WakeUp();
  });
  queue.Wait();
  mover.join();
  EXPECT_TRUE(task->IsReady());
  queue.ProcessTasks();
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace quor::appcore::task_queue
