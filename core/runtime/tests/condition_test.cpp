// Conditions and resettable conditions: waiting, ready callbacks and their removal.
#include "core/runtime/condition.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quor {
namespace {

using namespace std::chrono_literals;

TEST(ConditionTest, SetRunsEachCallbackOnceInOrderAndWakesWaiters) {
  Condition condition;
  std::vector<int> calls;
  condition.AddReadyCallback([&] { calls.push_back(1); });
  condition.AddReadyCallback([&] { calls.push_back(2); });
  condition.AddReadyCallback([&] { calls.push_back(3); });
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      condition.Wait();
      ++woken;
    });
  }
  condition.Set();
  condition.Set();  // a set condition runs nothing again
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 3);
  EXPECT_EQ(calls, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(condition.IsSet());
}

TEST(ConditionTest, AddOnSetConditionCallsAtOnceAndReturnsEmptyHandle) {
  Condition condition;
  condition.Set();
  int calls = 0;
  Waitable::ReadyCallbackHandle handle = condition.AddReadyCallback([&] { ++calls; });
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(handle.expired());
  condition.RemoveReadyCallback(handle);  // empty handle: nothing happens
  condition.RemoveReadyCallback({});
  EXPECT_THROW(condition.AddReadyCallback(nullptr), std::bad_function_call);
}

TEST(ConditionTest, RemovedCallbackIsNotCalled) {
  Condition condition;
  int calls = 0;
  auto handle = condition.AddReadyCallback([&] { ++calls; });
  condition.RemoveReadyCallback(handle);
  condition.Set();
  EXPECT_EQ(calls, 0);
}

TEST(ConditionTest, CallbackRemovingItselfKeepsRunningAndIsNotCalledAgain) {
  ResetCondition condition;
  int calls = 0;
  Waitable::ReadyCallbackHandle handle;
  auto owned = std::make_shared<int>(42);
  handle = condition.AddReadyCallback([&, owned] {
    ++calls;
    condition.RemoveReadyCallback(handle);
    EXPECT_EQ(*owned, 42);  // the callable (and what it holds) is still alive
  });
  condition.Set();
  condition.Reset();
  condition.Set();
  EXPECT_EQ(calls, 1);
}

TEST(ConditionTest, ResetConditionRunsCallbacksAtEverySet) {
  ResetCondition condition;
  int calls = 0;
  condition.AddReadyCallback([&] { ++calls; });
  condition.Set();
  EXPECT_EQ(calls, 1);
  condition.Set();  // still set: nothing
  EXPECT_EQ(calls, 1);
  condition.Reset();
  EXPECT_FALSE(condition.IsSet());
  EXPECT_FALSE(condition.WaitFor(0ms));
  condition.Set();
  EXPECT_EQ(calls, 2);

  // Added while set: runs once at once and stays registered.
  int late = 0;
  auto handle = condition.AddReadyCallback([&] { ++late; });
  EXPECT_EQ(late, 1);
  EXPECT_FALSE(handle.expired());
  condition.Reset();
  condition.Set();
  EXPECT_EQ(late, 2);
  EXPECT_EQ(calls, 3);
}

TEST(ConditionTest, TimedWaitsReportTimeoutAndSet) {
  Condition condition;
  EXPECT_FALSE(condition.WaitFor(0ms));
  EXPECT_FALSE(condition.WaitFor(20ms));
  EXPECT_FALSE(condition.WaitUntil(std::chrono::system_clock::now() + 20ms));
  EXPECT_FALSE(condition.WaitUntil(std::chrono::system_clock::now() - 1h));
  std::thread setter([&] { condition.Set(); });
  EXPECT_TRUE(condition.WaitFor(60s));
  setter.join();
  EXPECT_TRUE(condition.WaitFor(0ms));
  EXPECT_TRUE(condition.WaitUntil(std::chrono::system_clock::now() - 1h));
  EXPECT_TRUE(condition.WaitFor(kInfiniteWait));
}

TEST(ConditionTest, WaitHandlerRunsWhenSomebodyWaitsOnAClearCondition) {
  Condition condition;
  int handler_calls = 0;
  condition.SetWaitHandler([&] { ++handler_calls; });
  condition.WaitFor(1ms);
  EXPECT_EQ(handler_calls, 1);
  condition.AddReadyCallback([] {});
  EXPECT_EQ(handler_calls, 2);
  condition.Set();
  condition.Wait();
  EXPECT_EQ(handler_calls, 2);  // not called once set
}

TEST(ConditionTest, ThrowingCallbackStillLeavesNoWaiterBlocked) {
  Condition condition;
  bool second_called = false;
  condition.AddReadyCallback([] { throw std::runtime_error("boom"); });
  condition.AddReadyCallback([&] { second_called = true; });
  std::thread waiter([&] { condition.Wait(); });
  // Give the waiter a chance to block; correctness does not depend on it.
  std::this_thread::sleep_for(10ms);
  EXPECT_THROW(condition.Set(), std::runtime_error);
  waiter.join();
  EXPECT_TRUE(condition.IsSet());
  EXPECT_FALSE(second_called);
}

// Removal while the callback runs on another thread must wait for it to finish, and the callback
// must never run after the removal returned.
TEST(ConditionTest, RemoveWaitsForCallbackRunningOnAnotherThread) {
  for (int round = 0; round < 50; ++round) {
    ResetCondition condition;
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    auto handle = condition.AddReadyCallback([&] {
      entered = true;
      while (!release) std::this_thread::yield();
      finished = true;
    });
    std::thread setter([&] { condition.Set(); });
    while (!entered) std::this_thread::yield();
    std::thread releaser([&] {
      std::this_thread::sleep_for(1ms);
      release = true;
    });
    condition.RemoveReadyCallback(handle);
    EXPECT_TRUE(finished.load());
    setter.join();
    releaser.join();
    condition.Reset();
    condition.Set();  // removed: does not run again (it would spin forever otherwise)
  }
}

// Callbacks come and go while another thread sets and resets: once its removal returned, a
// callback has let go of what it holds and never runs again.
TEST(ConditionTest, ConcurrentAddRemoveAndSetAreSafe) {
  ResetCondition condition;
  std::atomic<bool> stop{false};
  std::atomic<long> cycles{0};
  std::thread setter([&] {
    while (!stop) {
      condition.Set();
      condition.Reset();
      ++cycles;
    }
  });
  while (cycles == 0) std::this_thread::yield();
  struct Removed {
    std::shared_ptr<std::atomic<int>> runs;
    int runs_at_removal;
  };
  std::vector<Removed> removed;
  for (int i = 0; i < 2000; ++i) {
    auto runs = std::make_shared<std::atomic<int>>(0);
    auto handle = condition.AddReadyCallback([runs] { ++*runs; });
    condition.RemoveReadyCallback(handle);
    EXPECT_EQ(runs.use_count(), 1) << "the removed callable still lives, round " << i;
    removed.push_back({runs, runs->load()});
  }
  // A few more set cycles, each of which would run a callback that was not really removed.
  const long seen = cycles;
  while (cycles < seen + 3) std::this_thread::yield();
  stop = true;
  setter.join();
  for (std::size_t i = 0; i < removed.size(); ++i) {
    EXPECT_EQ(removed[i].runs->load(), removed[i].runs_at_removal)
        << "ran after removal, round " << i;
  }
}

}  // namespace
}  // namespace quor
