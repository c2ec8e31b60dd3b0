// Task queue tests: batch order, timed and periodic tasks, the wake-up counter, failing tasks,
// owner-bound tasks and posting from many threads while the queue drains.
#include "appcore/framework/task_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "appcore/framework/alive_checker.h"
#include "appcore/framework/task_queue_local.h"
#include "appcore/framework/tests/framework_test_support.h"

namespace quor::appcore::task_queue {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<Task> MakeTask(Work work) { return std::make_shared<Task>(std::move(work)); }

// A task with a fixed due time that is always ready: isolates the ordering of timed tasks.
class DueTask final : public Task {
 public:
  DueTask(Work work, TimePoint due) : Task(std::move(work)), due_(due) {}
  std::optional<TimePoint> NextDueTime() override { return due_; }

 private:
  TimePoint due_;
};

TEST(TaskQueue, PlainTasksRunInPostOrderBeforeTimedTasksByDueTime) {
  TaskQueueSystem queue;
  std::string order;
  const TimePoint base = Clock::now() - 1h;
  queue.Post(std::make_shared<DueTask>([&] { order += "t3"; }, base + 3s));
  queue.Post(MakeTask([&] { order += "A"; }));
  queue.Post(std::make_shared<DueTask>([&] { order += "t1"; }, base + 1s));
  queue.Post(MakeTask([&] { order += "B"; }));
  queue.Post(std::make_shared<DueTask>([&] { order += "t2"; }, base + 2s));
  queue.Post(MakeTask([&] { order += "C"; }));
  queue.ProcessTasks();
  EXPECT_EQ(order, "ABCt1t2t3");
  EXPECT_TRUE(queue.IsEmpty());
}

TEST(TaskQueue, TaskPostedDuringABatchRunsInTheNextCall) {
  TaskQueueSystem queue;
  std::vector<std::string> runs;
  queue.Post(MakeTask([&] {
    runs.push_back("outer");
    queue.Post(MakeTask([&] { runs.push_back("inner"); }));
  }));
  queue.ProcessTasks();
  EXPECT_EQ(runs, (std::vector<std::string>{"outer"}));
  EXPECT_FALSE(queue.IsEmpty());
  queue.ProcessTasks();
  EXPECT_EQ(runs, (std::vector<std::string>{"outer", "inner"}));
  EXPECT_TRUE(queue.IsEmpty());
}

TEST(TaskQueue, CancelledTaskDoesNotRunAndIsDropped) {
  TaskQueueSystem queue;
  bool ran = false;
  auto task = MakeTask([&] { ran = true; });
  queue.Post(task);
  task->Cancel();
  queue.ProcessTasks();
  EXPECT_FALSE(ran);
  EXPECT_TRUE(queue.IsEmpty());
}

TEST(TaskQueue, PeriodicTaskWaitsOnePeriodUnlessRunImmediately) {
  TaskQueueSystem queue;
  int later = 0;
  int now = 0;
  queue.Post(std::make_shared<PeriodicTask>([&] { ++later; }, 1h, false, false));
  queue.Post(std::make_shared<PeriodicTask>([&] { ++now; }, 1h, true, false));
  queue.ProcessTasks();
  queue.ProcessTasks();
  EXPECT_EQ(later, 0);
  EXPECT_EQ(now, 1);  // once per period, not once per call
  EXPECT_FALSE(queue.IsEmpty());
}

TEST(TaskQueue, FixedRateMovesTheDueTimeFromThePreviousDueTime) {
  PeriodicTask task([] { std::this_thread::sleep_for(2ms); }, 100ms, true, true);
  const TimePoint first_due = *task.NextDueTime();
  task();
  EXPECT_EQ(*task.NextDueTime(), first_due + 100ms);
  task();
  EXPECT_EQ(*task.NextDueTime(), first_due + 200ms);
}

TEST(TaskQueue, WithoutFixedRateTheDueTimeFollowsTheEndOfTheWork) {
  TimePoint work_ended;
  PeriodicTask task(
      [&] {
        std::this_thread::sleep_for(2ms);
        work_ended = Clock::now();
      },
      100ms, true, false);
  const TimePoint first_due = *task.NextDueTime();
  task();
  const TimePoint after = Clock::now();
  EXPECT_GE(*task.NextDueTime(), work_ended + 100ms);
  EXPECT_LE(*task.NextDueTime(), after + 100ms);
  EXPECT_GT(*task.NextDueTime(), first_due + 100ms);
}

TEST(TaskQueue, PeriodicTaskCancelledInsideItsRunIsDroppedAfterIt) {
  TaskQueueSystem queue;
  int runs = 0;
  std::shared_ptr<PeriodicTask> task;
  task = std::make_shared<PeriodicTask>(
      [&] {
        ++runs;
        task->Cancel();
      },
      1ms, true, false);
  queue.Post(task);
  queue.ProcessTasks();
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(queue.IsEmpty());
}

TEST(TaskQueue, WaitReturnsAtOnceAfterPostsAndKeepsOnlyOneWakeUp) {
  TaskQueueSystem queue;
  for (int i = 0; i < 10; ++i) queue.Post(MakeTask([] {}));
  queue.Wait();  // returns: the counter held a wake-up

  // The second wait must block although ten tasks sit in incoming; only the flag set before
  // the wake-up can be seen after it returns.
  std::atomic<bool> woken{false};
  std::thread waker([&] {
    std::this_thread::sleep_for(20ms);
    woken = true;
    queue.WakeUp();
  });
  queue.Wait();
  EXPECT_TRUE(woken.load());
  waker.join();
}

TEST(TaskQueue, WaitOnEmptyQueueBlocksUntilAPostFromAnotherThread) {
  TaskQueueSystem queue;
  std::atomic<bool> posted{false};
  std::thread poster([&] {
    std::this_thread::sleep_for(10ms);
    posted = true;
    queue.Post(MakeTask([] {}));
  });
  queue.Wait();
  EXPECT_TRUE(posted.load());
  poster.join();
}

TEST(TaskQueue, WaitReturnsWhenTheHeldPeriodicTaskIsDueNotBefore) {
  TaskQueueSystem queue;
  int runs = 0;
  const TimePoint posted_at = Clock::now();
  queue.Post(std::make_shared<PeriodicTask>([&] { ++runs; }, 20ms, false, false));
  queue.ProcessTasks();  // takes it in; not due yet
  EXPECT_EQ(runs, 0);
  queue.Wait();  // the post's wake-up
  queue.Wait();  // the due time
  EXPECT_GE(Clock::now(), posted_at + 20ms);
  queue.ProcessTasks();
  EXPECT_EQ(runs, 1);
}

TEST(TaskQueue, ThrowingTaskKeepsTheRestOfItsBatchAndPeriodicTasksQueued) {
  TaskQueueSystem queue;
  std::string order;
  int periodic_runs = 0;
  queue.Post(std::make_shared<PeriodicTask>([&] { ++periodic_runs; }, 1h, true, false));
  queue.Post(MakeTask([&] { order += "A"; }));
  queue.Post(MakeTask([&] { throw std::runtime_error("boom"); }));
  queue.Post(MakeTask([&] { order += "B"; }));
  queue.Post(MakeTask([&] { order += "C"; }));
  EXPECT_THROW(queue.ProcessTasks(), std::runtime_error);
  EXPECT_EQ(order, "A");
  queue.ProcessTasks();
  EXPECT_EQ(order, "ABC");
  EXPECT_EQ(periodic_runs, 1);
  EXPECT_FALSE(queue.IsEmpty());  // the periodic task stays
}

TEST(TaskQueue, PeriodicTaskThatThrowsWaitsForItsNextPeriod) {
  TaskQueueSystem queue;
  int runs = 0;
  queue.Post(std::make_shared<PeriodicTask>(
      [&] {
        ++runs;
        throw std::runtime_error("again");
      },
      1h, true, true));
  EXPECT_THROW(queue.ProcessTasks(), std::runtime_error);
  queue.ProcessTasks();  // not due again for an hour
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(queue.IsEmpty());
}

class TaskQueueLocal : public testing::LogCaptureTest {};

TEST_F(TaskQueueLocal, TaskOfADeadOwnerIsSkippedLoggedAndDropped) {
  TaskQueueSystem queue;
  int runs = 0;
  auto periodic = std::make_shared<PeriodicTask>([&] { ++runs; }, 1ms, true, false);
  {
    TaskQueueSystemLocal local(queue);
    local.Post(MakeTask([&] { ++runs; }));
    local.Post(periodic);
  }
  queue.ProcessTasks();
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(Log().Count(L"TRACE <TaskLocal::operator()> TaskQueueSystemLocal says: !!! NOT "
                        L"EXECUTING FUNC !!!"),
            2u);
  EXPECT_TRUE(queue.IsEmpty());  // the periodic one too, after one skipped run
}

TEST_F(TaskQueueLocal, TaskOfALiveOwnerRunsAndPostLocalCallsTheResumeCallable) {
  TaskQueueSystem queue;
  struct Owner {
    explicit Owner(TaskQueueSystem& q) : local(q) {}
    TaskQueueSystemLocal local;
    UniqueFunction<void()>* resume = nullptr;
  } owner(queue);
  int resumed = 0;
  UniqueFunction<void()> resume = [&] { ++resumed; };
  owner.resume = &resume;
  TaskQueueSystemLocal::PostLocal(owner);
  queue.ProcessTasks();
  EXPECT_EQ(resumed, 1);
  EXPECT_EQ(Log().Count(L"NOT EXECUTING FUNC"), 0u);
}

TEST(AliveChecker, ObserverStopsSeeingTheOwnerOnceItIsDestroyed) {
  std::optional<AliveCheckerMt> owner;
  owner.emplace();
  const AliveObserverMt observer = owner->Observer();
  int steps = 0;
  EXPECT_TRUE(observer.IfAlive([&] { ++steps; }));
  owner.reset();
  EXPECT_FALSE(observer.IfAlive([&] { ++steps; }));
  EXPECT_EQ(steps, 1);
}

TEST(AliveChecker, OwnerDestructionWaitsForAGuardedStepInProgress) {
  auto owner = std::make_unique<AliveCheckerMt>();
  const AliveObserverMt observer = owner->Observer();
  std::atomic<bool> inside{false};
  std::atomic<bool> step_done{false};
  std::thread worker([&] {
    observer.IfAlive([&] {
      inside = true;
      std::this_thread::sleep_for(20ms);
      step_done = true;
    });
  });
  while (!inside) std::this_thread::yield();
  owner.reset();
  EXPECT_TRUE(step_done.load());
  worker.join();
}

// Eight threads post while the draining thread processes; every task runs exactly once and each
// thread's tasks run in that thread's posting order.
TEST(TaskQueue, ConcurrentPostingFromEightThreadsWhileDraining) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 2000;
  TaskQueueSystem queue;
  std::vector<int> last(kThreads, -1);
  std::vector<int> count(kThreads, 0);
  bool out_of_order = false;
  std::atomic<int> finished_threads{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        queue.Post(MakeTask([&, t, i] {
          if (i != last[t] + 1) out_of_order = true;
          last[t] = i;
          ++count[t];
        }));
      }
      ++finished_threads;
      queue.WakeUp();
    });
  }
  int total = 0;
  while (total < kThreads * kPerThread) {
    queue.Wait();
    queue.ProcessTasks();
    total = 0;
    for (int c : count) total += c;
  }
  for (auto& poster : posters) poster.join();
  queue.ProcessTasks();
  EXPECT_FALSE(out_of_order);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(count[t], kPerThread) << t;
}

}  // namespace
}  // namespace quor::appcore::task_queue
