// Task queue tests: batch order, timed and periodic tasks, the wake-up counter, failing tasks,
// owner-bound tasks and posting from many threads while the queue drains.
#include "appcore/framework/task_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "appcore/framework/alive_checker.h"
#include "appcore/framework/task_queue_local.h"
#include "appcore/framework/tests/framework_test_support.h"
#include "appcore/framework/tests/support/manual_task_clock.h"
#include "core/text/tests/support/eventually.h"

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

// Should a wait block, this wakes it after a generous limit, and the test fails instead of
// hanging.
class Rescuer {
 public:
  explicit Rescuer(TaskQueueSystem& queue)
      : thread_([this, &queue] {
          if (testing_support::Eventually([this] { return done_.load(); })) return;
          rescued_ = true;
          queue.WakeUp();
        }) {}
  ~Rescuer() { Finish(); }
  // Whether a wait had to be woken.
  bool Finish() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    return rescued_;
  }

 private:
  std::atomic<bool> done_{false};
  std::atomic<bool> rescued_{false};
  std::thread thread_;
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

// The work takes 2 ms by the task's clock.
TEST(TaskQueue, FixedRateMovesTheDueTimeFromThePreviousDueTime) {
  testing::ManualTaskClock clock;
  PeriodicTask task([&] { clock.Advance(2ms); }, 100ms, true, true, clock);
  const TimePoint first_due = task.DueTime();
  EXPECT_EQ(first_due, clock.Now());
  task();
  EXPECT_EQ(task.DueTime(), first_due + 100ms);
  task();
  EXPECT_EQ(task.DueTime(), first_due + 200ms);
}

TEST(TaskQueue, WithoutFixedRateTheDueTimeFollowsTheEndOfTheWork) {
  testing::ManualTaskClock clock;
  PeriodicTask task([&] { clock.Advance(2ms); }, 100ms, true, false, clock);
  const TimePoint first_due = task.DueTime();
  task();
  EXPECT_EQ(task.DueTime(), first_due + 102ms);
  clock.Advance(1s);  // a late run: the next is a period after it, not after the missed due time
  task();
  EXPECT_EQ(task.DueTime(), first_due + 1104ms);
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

// A clock that stands at zero until the test starts it, then runs with the steady clock.
class ClockStartedByTheTest final : public ITaskClock {
 public:
  TimePoint Now() const override {
    const Clock::rep started = started_;
    if (started == 0) return TimePoint{};
    return TimePoint(Clock::now().time_since_epoch() - Clock::duration(started));
  }
  void Start() { started_ = Clock::now().time_since_epoch().count(); }

 private:
  std::atomic<Clock::rep> started_{0};
};

// A drainer with a held periodic task returns from Wait once the task is due, with no wake-up,
// and not before: the task is ready when Wait returns, and a task due in an hour keeps it waiting
// until a wake-up. The rescuer only ends a wait that would hang.
TEST(TaskQueue, WaitReturnsWhenTheHeldPeriodicTaskIsDueNotBefore) {
  TaskQueueSystem queue;
  int runs = 0;
  ClockStartedByTheTest clock;
  auto soon = std::make_shared<PeriodicTask>([&] { ++runs; }, 20ms, false, false, clock);
  queue.Post(soon);
  queue.ProcessTasks();  // takes it in; not due yet, however slow the machine
  EXPECT_EQ(runs, 0);
  queue.Wait();  // the post's wake-up
  clock.Start();  // from here the task is due in 20 ms of real time, and nobody wakes the queue
  {
    Rescuer rescuer(queue);
    queue.Wait();  // the due time
    EXPECT_FALSE(rescuer.Finish());
  }
  EXPECT_TRUE(soon->IsReady());
  queue.ProcessTasks();
  EXPECT_EQ(runs, 1);
  soon->Cancel();
  queue.ProcessTasks();

  queue.Post(std::make_shared<PeriodicTask>([&] { ++runs; }, 1h, false, false));
  queue.ProcessTasks();
  queue.Wait();  // the post's wake-up
  std::atomic<bool> woken{false};
  std::thread waker([&] {
    std::this_thread::sleep_for(50ms);
    woken = true;
    queue.WakeUp();
  });
  queue.Wait();
  EXPECT_TRUE(woken.load()) << "Wait returned before the task was due and before the wake-up";
  waker.join();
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

// Ready only once its gate is open, and without a time: it stays held until then.
class GatedTask final : public Task {
 public:
  GatedTask(Work work, const bool& open) : Task(std::move(work)), open_(open) {}
  bool IsReady() override { return open_ || cancelled_; }

 private:
  const bool& open_;
};

// Plain work, tasks with handles and timed tasks posted in turn: untimed ones in posting order
// (those held from earlier calls first), then timed ones by due time, equal times in posting
// order.
TEST(TaskQueue, PlainWorkHandlesAndTimedTasksPostedInTurnKeepTheBatchOrder) {
  TaskQueueSystem queue;
  std::string order;
  const auto append = [&order](const char* name) { return [&order, name] { order += name; }; };
  const TimePoint base = Clock::now() - 1h;
  bool gate = false;
  queue.Post(std::make_shared<GatedTask>(append("g"), gate));
  queue.Post(append("a"));
  queue.Post(std::make_shared<DueTask>(append("t2"), base + 2s));
  queue.Post(MakeTask(append("b")));
  queue.Post(std::make_shared<DueTask>(append("t1"), base + 1s));
  queue.Post(std::make_shared<PeriodicTask>(append("p"), 1h, false, false));
  queue.Post(append("c"));
  queue.Post(std::make_shared<DueTask>(append("t1'"), base + 1s));
  queue.ProcessTasks();
  EXPECT_EQ(order, "abct1t1't2");

  order.clear();
  gate = true;
  queue.Post(std::make_shared<DueTask>(append("t0"), base));
  queue.Post(append("d"));
  queue.Post(MakeTask(append("e")));
  queue.ProcessTasks();
  EXPECT_EQ(order, "gdet0");
  EXPECT_FALSE(queue.IsEmpty());  // the periodic task waits for its hour
}

// A task derived from the one-shot task is asked like any other: this one stays queued, and
// runs once per call, until its third run.
class ThriceTask final : public Task {
 public:
  explicit ThriceTask(int& runs) : Task([&runs] { ++runs; }), runs_(runs) {}
  void operator()() override { work_(); }
  bool IsFinished() override { return runs_ >= 3; }

 private:
  const int& runs_;
};

TEST(TaskQueue, TaskOfADerivedTypeIsAskedWhetherItIsFinished) {
  TaskQueueSystem queue;
  int runs = 0;
  queue.Post(std::make_shared<ThriceTask>(runs));
  for (int call = 1; call <= 4; ++call) {
    queue.ProcessTasks();
    EXPECT_EQ(runs, std::min(call, 3)) << call;
  }
  EXPECT_TRUE(queue.IsEmpty());
}

// A queued task with a handle can be cancelled before the drain or by an earlier task of the
// same batch; the rest runs in order and nothing cancelled stays queued.
TEST(TaskQueue, QueuedTaskCancelledByHandleIsSkippedAndDropped) {
  TaskQueueSystem queue;
  std::string order;
  auto before = MakeTask([&] { order += "x"; });
  auto by_earlier_task = MakeTask([&] { order += "y"; });
  auto periodic = std::make_shared<PeriodicTask>([&] { order += "p"; }, 1ms, true, false);
  queue.Post(before);
  queue.Post([&] {
    order += "a";
    by_earlier_task->Cancel();
  });
  queue.Post(periodic);
  queue.Post(by_earlier_task);
  queue.Post([&] { order += "b"; });
  before->Cancel();
  periodic->Cancel();
  queue.ProcessTasks();
  EXPECT_EQ(order, "ab");
  EXPECT_TRUE(queue.IsEmpty());
}

// Plain work that throws counts as run: it is dropped, and what follows it waits, in order.
TEST(TaskQueue, ThrowingPlainWorkIsDroppedAndTheRestOfTheBatchWaits) {
  TaskQueueSystem queue;
  std::string order;
  int throws = 0;
  queue.Post([&] { order += "A"; });
  queue.Post([&] {
    ++throws;
    throw std::runtime_error("boom");
  });
  queue.Post(MakeTask([&] { order += "B"; }));
  queue.Post([&] { order += "C"; });
  EXPECT_THROW(queue.ProcessTasks(), std::runtime_error);
  EXPECT_EQ(order, "A");
  queue.Post([&] { order += "D"; });
  queue.ProcessTasks();
  EXPECT_EQ(order, "ABCD");
  EXPECT_EQ(throws, 1);
  EXPECT_TRUE(queue.IsEmpty());
}

// Work posted from inside a running task waits for the next call and wakes the drainer; empty
// work and wake-ups only wake it and count as queued until drained.
TEST(TaskQueue, WorkPostedDuringTheDrainWakesTheNextWait) {
  TaskQueueSystem queue;
  std::vector<int> runs;
  queue.Post([&] {
    runs.push_back(1);
    queue.Post([&] {
      runs.push_back(2);
      queue.Post([&] { runs.push_back(3); });
    });
  });
  queue.Wait();  // takes the first post's wake-up
  Rescuer rescuer(queue);
  for (int call = 1; call <= 3; ++call) {
    queue.ProcessTasks();
    EXPECT_EQ(runs.size(), static_cast<std::size_t>(call));
    if (call < 3) queue.Wait();
  }
  EXPECT_FALSE(rescuer.Finish());
  EXPECT_EQ(runs, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(queue.IsEmpty());

  queue.Post(Work());
  queue.WakeUp();
  EXPECT_FALSE(queue.IsEmpty());
  queue.Wait();
  EXPECT_NO_THROW(queue.ProcessTasks());
  EXPECT_TRUE(queue.IsEmpty());
}

// Producers mix plain work and tasks with handles while the queue drains: every task runs once,
// each producer's in its posting order.
TEST(TaskQueue, ManyProducersPostingBothKindsKeepEachProducersOrder) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 3000;
  TaskQueueSystem queue;
  std::vector<std::vector<int>> seen(kThreads);  // the draining thread's
  int ran = 0;
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const auto run = [&, t, i] {
          seen[t].push_back(i);
          ++ran;
        };
        // Every third task goes with a handle, at a different place for each producer.
        if ((i + t) % 3 == 0) {
          queue.Post(MakeTask(run));
        } else {
          queue.Post(run);
        }
      }
    });
  }
  while (ran < kThreads * kPerThread) {
    queue.Wait();
    queue.ProcessTasks();
  }
  for (auto& producer : producers) producer.join();
  std::vector<int> expected(kPerThread);
  std::iota(expected.begin(), expected.end(), 0);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen[t], expected) << t;
  EXPECT_TRUE(queue.IsEmpty());
}

// Destroying a queue releases what it holds, fresh, held or timed, without running it.
TEST(TaskQueue, DestroyedQueueReleasesQueuedTasksWithoutRunningThem) {
  auto token = std::make_shared<int>(0);
  int runs = 0;
  {
    TaskQueueSystem queue;
    bool gate = false;
    queue.Post(std::make_shared<GatedTask>([&runs, token] { ++runs; }, gate));
    queue.Post(std::make_shared<PeriodicTask>([&runs, token] { ++runs; }, 1h, false, false));
    queue.ProcessTasks();  // both held now
    queue.Post([&runs, token] { ++runs; });
    queue.Post(MakeTask([&runs, token] { ++runs; }));
    queue.WakeUp();
    EXPECT_EQ(token.use_count(), 5);
  }
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(token.use_count(), 1);
}

// The draining thread stops at a task posted among others: nothing runs twice or out of order,
// what ran is a prefix of the posts, and what did not run is released with the queue.
TEST(TaskQueue, DrainerStoppedWhileTasksAreQueuedRunsAPrefixAndReleasesTheRest) {
  constexpr int kPosts = 2000;
  constexpr int kStopAt = 700;
  auto token = std::make_shared<int>(0);
  std::vector<int> ran;
  {
    TaskQueueSystem queue;
    std::atomic<bool> stop{false};
    std::thread drainer([&] {
      while (!stop) {
        queue.Wait();
        queue.ProcessTasks();
      }
    });
    std::thread producer([&] {
      for (int i = 0; i < kPosts; ++i) {
        if (i == kStopAt) queue.Post([&stop] { stop = true; });
        queue.Post([&ran, token, i] { ran.push_back(i); });
      }
    });
    producer.join();
    drainer.join();
  }
  ASSERT_GE(ran.size(), static_cast<std::size_t>(kStopAt));
  for (std::size_t i = 0; i < ran.size(); ++i) ASSERT_EQ(ran[i], static_cast<int>(i));
  EXPECT_EQ(token.use_count(), 1);
}

// The owner may destroy the queue as soon as a task from another thread has run, while that
// thread may still be returning from the post.
TEST(TaskQueue, QueueDestroyedRightAfterARunTaskOutlivesItsPoster) {
  for (int round = 0; round < 200; ++round) {
    auto queue = std::make_unique<TaskQueueSystem>();
    std::atomic<bool> ran{false};
    std::thread poster([&queue_ref = *queue, &ran] { queue_ref.Post([&ran] { ran = true; }); });
    while (!ran) {
      queue->Wait();
      queue->ProcessTasks();
    }
    queue.reset();
    poster.join();
  }
}

TEST_F(TaskQueueLocal, PostLocalOfADeadOwnerIsSkippedAndLogged) {
  TaskQueueSystem queue;
  int resumed = 0;
  UniqueFunction<void()> resume = [&] { ++resumed; };
  {
    struct Owner {
      explicit Owner(TaskQueueSystem& q) : local(q) {}
      TaskQueueSystemLocal local;
      UniqueFunction<void()>* resume = nullptr;
    } owner(queue);
    owner.resume = &resume;
    TaskQueueSystemLocal::PostLocal(owner);
  }
  queue.ProcessTasks();
  EXPECT_EQ(resumed, 0);
  EXPECT_EQ(Log().Count(L"TRACE <TaskLocal::operator()> TaskQueueSystemLocal says: !!! NOT "
                        L"EXECUTING FUNC !!!"),
            1u);
  EXPECT_TRUE(queue.IsEmpty());
}

// Closures inside the object and boxed ones: moved along with the function, destroyed once.
TEST(UniqueFunction, ClosuresOfEverySizeSurviveMovesAndAreDestroyedOnce) {
  auto token = std::make_shared<int>(7);
  const auto check = [&token](auto closure) {
    UniqueFunction<int()> first = std::move(closure);
    UniqueFunction<int()> second = std::move(first);
    EXPECT_FALSE(first);
    UniqueFunction<int()> third;
    third = std::move(second);
    EXPECT_EQ(third(), 7);
    EXPECT_EQ(token.use_count(), 2);
    third = nullptr;
    EXPECT_EQ(token.use_count(), 1);
  };
  check([s = token] { return *s; });                                     // 16 bytes
  check([a = std::array<char, 24>(), s = token] { return *s + a[0]; });  // 40 bytes
  check([p = std::make_unique<int>(0), s = token] { return *s + *p; });  // 24 bytes
}

// Closures that copying their bytes moves (plain values and pointers, inline or boxed) keep every
// captured value through moves, swaps of storage and reassignment.
TEST(UniqueFunction, TriviallyCopyableClosuresKeepTheirCapturesThroughMoves) {
  const int base = 5;
  const std::array<long, 2> small{11, 13};
  const std::array<long, 8> large{1, 2, 3, 4, 5, 6, 7, 30};
  UniqueFunction<long(int)> inline_closure = [&base, small](int x) {
    return base + small[0] + small[1] + x;
  };
  UniqueFunction<long(int)> boxed_closure = [large](int x) { return large[0] + large[7] + x; };
  std::vector<UniqueFunction<long(int)>> moved;
  for (int round = 0; round < 3; ++round) {  // the vector's growth moves the earlier ones again
    moved.push_back(std::move(inline_closure));
    moved.push_back(std::move(boxed_closure));
    EXPECT_FALSE(inline_closure);
    inline_closure = std::move(moved[moved.size() - 2]);
    boxed_closure = std::move(moved.back());
  }
  EXPECT_EQ(inline_closure(1), 30);
  EXPECT_EQ(boxed_closure(2), 33);
  std::swap(inline_closure, boxed_closure);
  EXPECT_EQ(inline_closure(2), 33);
  EXPECT_EQ(boxed_closure(1), 30);
}

// A task made from a closure runs that closure once; one made from Work takes the Work over.
TEST(TaskQueue, TasksMadeFromClosuresAndFromWorkRunTheirWork) {
  TaskQueueSystem queue;
  std::vector<int> order;
  auto from_closure = std::make_shared<Task>([&order] { order.push_back(1); });
  Work work = [&order, token = std::make_shared<int>(2)] { order.push_back(*token); };
  auto from_work = std::make_shared<Task>(std::move(work));
  EXPECT_FALSE(work);
  queue.Post(from_closure);
  queue.Post(from_work);
  queue.ProcessTasks();
  queue.ProcessTasks();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_TRUE(from_closure->IsFinished());
  EXPECT_TRUE(from_work->IsFinished());
}

}  // namespace
}  // namespace quor::appcore::task_queue
