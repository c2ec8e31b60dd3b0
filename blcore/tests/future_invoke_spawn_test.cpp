// The executor's coroutine path with the tests' "template" scheduler: which settings make
// junctions, the capacity and own-thread fall-backs, group counting and a stop with queued
// commands.
#include "blcore/executor/future_invoke_spawn.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "blcore/loops/event_loop_service.h"
#include "blcore/fibers/fiber.h"
#include "blcore/executor/future_invoke_thread_manager_impl.h"
#include "blcore/tests/support/promise_task.h"
#include "blcore/tests/support/record_capture.h"
#include "blcore/tests/support/template_scheduler.h"
#include "blcore/tests/support/waiting.h"
#include "core/runtime/future.h"
#include "core/runtime/session.h"
#include "core/runtime/thread.h"
#include "core/text/exception.h"

namespace quor::blcore {
namespace {

using namespace std::chrono_literals;
using testing::MakePromiseTask;
using testing::RecordCapture;
using Manager = FutureInvokeThreadManager;

// Logged when a call falls back to running inline. The tests count this text to tell an inline run
// from a queued one.
constexpr wchar_t kNoCoroutineText[] =
    L"Не удалось запустить корутину для выполнения future-invoke Метод будет выполнен синхронно";

using testing_support::Eventually;
using testing_support::Tid;
using testing_support::Gate;


// The numbers are signed, and tests pass -1 for each of them. maxThreads stays at 4, so only the
// coroutine settings differ between cases.
FutureInvokeSettings Coroutines(const std::wstring& type, int maximum, int count) {
  FutureInvokeSettings settings;
  settings.maxThreads = 4;
  settings.schedulerType = type;
  settings.maxCoroutines = maximum;
  settings.coroutineThreads = count;
  return settings;
}

// Reads the junctions one after another, so the sum is a snapshot that may be out of date at once;
// poll it rather than read it a single time while calls are starting or ending.
std::uint64_t BusyFibers(Manager::Impl& impl) {
  std::uint64_t busy = 0;
  for (const auto& junction : impl.Spawner().junctions) busy += junction->BusyFibers();
  return busy;
}

// Each test builds its manager as a local of the test body, so it is destroyed before loop_ and
// the scheduler registration.
class FutureInvokeCoroutineTest : public ::testing::Test {
 protected:
  testing::TemplateSchedulerRegistration scheduler_;
  EventLoopService loop_{L"SpawnTestLoop"};
};

// The maximum is shared out with the remainder dropped: 8 / 3 = 2 fibers for each junction, 6 in
// all, while the queue's capacity stays at the full 8.
TEST_F(FutureInvokeCoroutineTest, TemplateMaximum8Count3MakesThreeJunctionsOfTwoCoroutines) {
  std::mutex mutex;
  std::vector<unsigned long> limits;
  // Registering the name again puts this factory in place of the fixture's, so the limit given to
  // each junction can be recorded. The lock allows for calls from several threads. limits is later
  // read without it, which relies on the factory calls being over once the manager is constructed.
  fiber::RegisterScheduler(
      L"template", [&](std::function<bool()> body, unsigned long maxFibers, bool option) {
        EXPECT_TRUE(option);
        std::lock_guard lock(mutex);
        limits.push_back(maxFibers);
        return std::make_unique<testing::RoundRobinScheduler>(std::move(body), maxFibers);
      });
  Manager::Impl impl(Coroutines(L"template", 8, 3), loop_);
  SpawnController& spawner = impl.Spawner();
  EXPECT_EQ(spawner.junctions.size(), 3u);
  EXPECT_EQ(spawner.junctionThreads.size(), 3u);
  EXPECT_EQ(limits, std::vector<unsigned long>({2, 2, 2}));
  EXPECT_EQ(spawner.queue->Capacity(), 8u);
  auto [task, result] = MakePromiseTask<std::wstring>([] {
    return GetCurrentThreadName() + (fiber::Fiber::Current() != nullptr ? L" fiber" : L"");
  });
  impl.Execute(std::move(task), Manager::Default);
  EXPECT_EQ(result.Get(), L"JunctionWithSch fiber");
  // Pooled calls never take a coroutine.
  auto [pooled, pooled_result] =
      MakePromiseTask<std::wstring>([] { return GetCurrentThreadName(); });
  // The junctions are idle here, so the pooled thread's name comes from the call type and not from
  // a lack of room.
  impl.Execute(std::move(pooled), Manager::PooledThread);
  EXPECT_EQ(pooled_result.Get(), L"FutureInvoke");
}

TEST_F(FutureInvokeCoroutineTest, OtherSettingsMakeNoJunctionsAndDefaultCallsUsePooledThreads) {
  // Each row spoils the choice in one way: the scheduler name must match exactly, including case,
  // and both numbers must be above zero. A maximum of -1 is treated like 0.
  const FutureInvokeSettings cases[] = {
      Coroutines(L"", 8, 3),         Coroutines(L"Template", 8, 3),  Coroutines(L"fibers", 8, 1),
      Coroutines(L"template", 0, 3), Coroutines(L"template", -1, 3), Coroutines(L"template", 8, 0),
  };
  for (const FutureInvokeSettings& settings : cases) {
    SCOPED_TRACE(std::to_string(settings.schedulerType.size()) + " " +
                 std::to_string(settings.maxCoroutines) + " " +
                 std::to_string(settings.coroutineThreads));
    Manager::Impl impl(settings, loop_);
    EXPECT_FALSE(impl.Spawner().HasJunctions());
    auto [task, result] = MakePromiseTask<std::wstring>([] { return GetCurrentThreadName(); });
    impl.Execute(std::move(task), Manager::Default);
    EXPECT_EQ(result.Get(), L"FutureInvoke");
  }
}

// A negative count is not treated like 0: turned into an unsigned size, -1 becomes a huge number,
// and vector's reserve throws length_error before any junction is made.
TEST_F(FutureInvokeCoroutineTest, ANegativeJunctionCountFailsTheConstruction) {
  try {
    Manager::Impl impl(Coroutines(L"template", 8, -1), loop_);
    ADD_FAILURE() << "constructed";
  } catch (const std::length_error& e) {
    EXPECT_STREQ(e.what(), "vector::reserve");
  }
}

// With capacity 2, one busy fiber and one queued command make 1 + 1 = 2, so the third call finds
// no room and runs on the caller's thread.
TEST_F(FutureInvokeCoroutineTest, QueuedPlusBusyAtCapacityRunsInlineAfterTheRecord) {
  RecordCapture capture(3);
  Manager::Impl impl(Coroutines(L"template", 2, 1), loop_);
  Gate gate;
  // The first call holds the junction's thread; the second waits in the queue.
  auto [first, first_result] = MakePromiseTask<int>([&] {
    gate.Wait();
    return 1;
  });
  impl.Execute(std::move(first), Manager::Default);
  ASSERT_TRUE(gate.WaitForWaiters(1));
  // The first call has to be counted as busy before the others are submitted, or the sum would
  // fall short of the capacity.
  ASSERT_TRUE(Eventually([&] { return BusyFibers(impl) == 1; }));
  auto [second, second_result] = MakePromiseTask<int>([] { return 2; });
  impl.Execute(std::move(second), Manager::Default);
  EXPECT_EQ(impl.Spawner().queue->Size(), 1u);
  EXPECT_TRUE(capture.WithText(kNoCoroutineText).empty());
  const std::int64_t caller = Tid();
  auto [third, third_result] = MakePromiseTask<std::int64_t>([] { return Tid(); });
  impl.Execute(std::move(third), Manager::Default);
  // Get returns while the gate is still shut, which a queued third call could not manage, as the
  // junction's thread is held.
  EXPECT_EQ(third_result.Get(), caller);
  const auto records = capture.WithText(kNoCoroutineText);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, 3);
  gate.Open();
  EXPECT_EQ(first_result.Get() + second_result.Get(), 3);
}

// Both rounds give the same thread id, since there is one junction with one thread. Only the
// record tells them apart: without leave to wait, the inner call runs inline and logs; with it,
// the inner call is queued and runs after the outer one lets go of the thread.
TEST_F(FutureInvokeCoroutineTest, SpawnOnTheSingleJunctionsThreadRunsInlineUnlessItMayWait) {
  RecordCapture capture(3);
  Manager::Impl impl(Coroutines(L"template", 4, 1), loop_);
  for (bool may_wait : {false, true}) {
    SCOPED_TRACE(may_wait);
    // Carries the inner future out to the test. The outer body must not wait on it, since a queued
    // inner call needs the same thread.
    std::promise<Future<std::int64_t>> inner_future;
    auto [outer, outer_result] = MakePromiseTask<std::int64_t>([&, may_wait] {
      fiber::Fiber* fiber = fiber::Fiber::Current();
      fiber->waitFlagSelect = true;
      // The one thing that differs between the two rounds.
      fiber->waitFlagA = may_wait;
      auto [inner, inner_result] = MakePromiseTask<std::int64_t>([] { return Tid(); });
      inner_future.set_value(std::move(inner_result));
      impl.Execute(std::move(inner), Manager::Default);
      return Tid();
    });
    // The capture lives through both rounds, so each is measured against its own start: 0 to 1 in
    // the first, 1 to 1 in the second.
    const std::size_t before = capture.WithText(kNoCoroutineText).size();
    impl.Execute(std::move(outer), Manager::Default);
    const std::int64_t junction = outer_result.Get();
    Future<std::int64_t> inner = inner_future.get_future().get();
    EXPECT_EQ(inner.Get(), junction);  // the junction's thread either way
    EXPECT_EQ(capture.WithText(kNoCoroutineText).size(), before + (may_wait ? 0 : 1));
  }
}

TEST_F(FutureInvokeCoroutineTest, GroupCountsPendingCommandsUntilAllAreDone) {
  Manager::Impl impl(Coroutines(L"template", 8, 1), loop_);
  FutureInvokeJunctionQueue& queue = *impl.Spawner().queue;
  Gate gate;
  // The group is taken from this context value when a call is submitted. Clearing it afterwards
  // leaves the first two calls counted, and the third stays out of the group.
  CurrentContext().SetValue(18, L"заказы");
  std::vector<Future<int>> results;
  for (int i = 0; i < 2; ++i) {
    auto [task, result] = MakePromiseTask<int>([&gate, i] {
      gate.Wait();
      return i;
    });
    impl.Execute(std::move(task), Manager::Default);
    results.push_back(std::move(result));
  }
  CurrentContext().SetValue(18, nullptr);
  auto [ungrouped, ungrouped_result] = MakePromiseTask<int>([] { return 5; });
  impl.Execute(std::move(ungrouped), Manager::Default);
  EXPECT_EQ(queue.PendingCount(L"заказы"), 2);
  EXPECT_FALSE(queue.AllDone(L"заказы"));
  EXPECT_EQ(queue.PendingCount(L""), 0);
  // One junction thread means one call at the gate while the other is still queued; the group
  // counts both until they are done.
  ASSERT_TRUE(gate.WaitForWaiters(1));
  EXPECT_FALSE(queue.AllDone(L"заказы"));
  gate.Open();
  EXPECT_EQ(results[0].Get() + results[1].Get() + ungrouped_result.Get(), 6);
  // A result can be ready before the queue has counted its command off, so the group is polled
  // instead of checked at once.
  EXPECT_TRUE(Eventually([&] { return queue.AllDone(L"заказы"); }));
  EXPECT_EQ(queue.PendingCount(L"заказы"), 0);
}

// 3 running and 2 queued make 5, under the capacity of 8, so none of these calls falls back to
// running inline.
TEST_F(FutureInvokeCoroutineTest, StoppedJunctionsDropQueuedCommandsAndBreakTheirPromises) {
  auto impl = std::make_unique<Manager::Impl>(Coroutines(L"template", 8, 3), loop_);
  Gate gate;
  std::vector<Future<int>> running;
  for (int i = 0; i < 3; ++i) {
    auto [task, result] = MakePromiseTask<int>([&gate, i] {
      gate.Wait();
      return i;
    });
    impl->Execute(std::move(task), Manager::Default);
    running.push_back(std::move(result));
  }
  ASSERT_TRUE(gate.WaitForWaiters(3));  // every junction's thread holds one
  std::vector<Future<int>> queued;
  for (int i = 0; i < 2; ++i) {
    auto [task, result] = MakePromiseTask<int>([] { return 9; });
    impl->Execute(std::move(task), Manager::Default);
    queued.push_back(std::move(result));
  }
  EXPECT_EQ(impl->Spawner().queue->Size(), 2u);
  // Runs on its own thread because the destructor has to wait for junction threads that the gate
  // still holds. Done here, it would never reach the Open below.
  std::thread shutdown([&] { impl.reset(); });  // stops all three junctions
  // Dropped while the running calls still hold the junctions' threads.
  for (auto& result : queued) result.Wait();
  gate.Open();
  shutdown.join();
  for (auto& result : queued) {
    try {
      result.Get();
      ADD_FAILURE() << "a dropped command ran";
    } catch (const FutureError& e) {
      EXPECT_EQ(e.Details(), L"Не установлен результат для объекта Promise");
    }
  }
  // Calls already running when the stop began still finish and deliver their values.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(running[i].Get(), i);
}

}  // namespace
}  // namespace quor::blcore
