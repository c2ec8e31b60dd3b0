// Stop sources, tokens, callbacks, linked sources and the stoppable condition variable.
#include "core/runtime/stop_token.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "core/runtime/condition_variable.h"

namespace quor {
namespace {

using namespace std::chrono_literals;

TEST(StopTokenTest, EmptyTokenNeverStopsAndSleepsTheWholeInterval) {
  StopToken empty;
  EXPECT_FALSE(empty.IsStopRequested());
  EXPECT_NO_THROW(empty.ThrowIfStopRequested());
  // An empty token can never be stopped, so the sleep simply runs its full length and returns
  // normally.
  EXPECT_NO_THROW(empty.SleepFor(20ms));
  bool called = false;
  StopCallback callback(empty, [&] { called = true; });
  EXPECT_FALSE(called);
  // A source built without state accepts a stop request and ignores it; its tokens behave like the
  // empty one.
  StopSource no_state(nullptr);
  no_state.RequestStop();
  EXPECT_FALSE(no_state.GetToken().IsStopRequested());
}

TEST(StopTokenTest, StopRequestThrowsTheInterruptedException) {
  StopSource source;
  StopToken token = source.GetToken();
  EXPECT_FALSE(token.IsStopRequested());
  source.RequestStop();
  // A second request changes nothing and must not fail.
  source.RequestStop();
  EXPECT_TRUE(token.IsStopRequested());
  try {
    token.SleepFor(1h);  // throws at once, without sleeping
    FAIL();
  } catch (const ExecutionInterruptedException& e) {
    EXPECT_EQ(e.Details(), L"Задача была прервана");
    EXPECT_EQ(e.ErrorCode(), -1);
    EXPECT_EQ(e.ErrorType(), kErrorTypeWarning);
    const auto types = e.TypeHierarchy();
    // The hierarchy runs from the base to the most derived type.
    ASSERT_EQ(types.size(), 3u);
    EXPECT_EQ(*types[0], typeid(Exception));
    EXPECT_EQ(*types[1], typeid(WarningException));
    EXPECT_EQ(*types[2], typeid(ExecutionInterruptedException));
  }
}

// The sleep lasts until the stop request, not before (the stopper dawdles first) and not to
// the end of its interval (which would far outlast the test's time limit).
TEST(StopTokenTest, StopDuringSleepEndsItWithTheException) {
  StopSource source;
  std::atomic<bool> requested{false};
  std::thread stopper([&] {
    std::this_thread::sleep_for(50ms);
    // Set before the request, so a sleep that ended because of the stop must see it as true. If
    // the sleep gave up early, the check after it would find false.
    requested = true;
    source.RequestStop();
  });
  EXPECT_THROW(SleepFor(10h, source.GetToken()), ExecutionInterruptedException);
  EXPECT_TRUE(requested.load());
  stopper.join();
}

TEST(StopTokenTest, CallbacksRunOnTheRequestingThreadOrAtOnceWhenStoppedAlready) {
  StopSource source;
  // A plain variable is enough: the requesting thread writes it, and it is read only after that
  // thread was joined.
  std::thread::id ran_on;
  StopCallback callback(source.GetToken(), [&] { ran_on = std::this_thread::get_id(); });
  std::thread requester([&] { source.RequestStop(); });
  // Taken before join, because a joined thread object no longer has the id.
  const std::thread::id requester_id = requester.get_id();
  requester.join();
  EXPECT_EQ(ran_on, requester_id);

  bool at_once = false;
  // The source is already stopped, so the callback runs inside this constructor, on the current
  // thread.
  StopCallback late(source.GetToken(), [&] { at_once = true; });
  EXPECT_TRUE(at_once);
}

TEST(StopTokenTest, DestroyedCallbackIsNotCalled) {
  StopSource source;
  int calls = 0;
  {
    StopCallback callback(source.GetToken(), [&] { ++calls; });
    // The registration passes to the new object. Both are gone at the end of the block, and
    // neither may leave a callback behind.
    StopCallback moved(std::move(callback));
  }
  source.RequestStop();
  EXPECT_EQ(calls, 0);
}

TEST(StopTokenTest, LinkedSourceStopsWithAnyParentButNotTheOtherWay) {
  StopSource first, second;
  // An empty token is allowed among the parents and simply never causes a stop.
  const StopToken parents[] = {first.GetToken(), second.GetToken(), StopToken()};
  StopSource linked = MakeLinkedStopSource(parents);
  EXPECT_FALSE(linked.IsStopRequested());
  // Stopping the linked source must not travel up to its parents.
  linked.RequestStop();
  EXPECT_FALSE(first.IsStopRequested());
  EXPECT_FALSE(second.IsStopRequested());

  // A new linked source is needed, as the first one is already stopped and could not show a stop
  // arriving from a parent.
  StopSource linked2 = MakeLinkedStopSource(parents);
  StopSource grandchild = MakeLinkedStopSource(linked2.GetToken());
  second.RequestStop();
  // One request on a parent passes through both levels, while the other parent stays untouched.
  EXPECT_TRUE(linked2.IsStopRequested());
  EXPECT_TRUE(grandchild.IsStopRequested());
  EXPECT_FALSE(first.IsStopRequested());
}

TEST(StopTokenTest, LinkedSourceFromAStoppedTokenIsStoppedAtOnce) {
  StopSource parent;
  parent.RequestStop();
  // The stop happened before the link was made, so no later notification will come; the state has
  // to be taken over during linking.
  EXPECT_TRUE(MakeLinkedStopSource(parent.GetToken()).IsStopRequested());
}

// Half of the linked sources are destroyed while the parent stops: each kept one gets the stop
// and runs its callback exactly once; a destroyed one ran its callback once or not at all.
TEST(StopTokenTest, DestroyingLinkedSourcesWhileTheParentStopsIsSafe) {
  constexpr int kChildren = 8;
  // Each round can interleave differently, so repeating gives the race between the stop and the
  // destruction many chances to show.
  for (int round = 0; round < 100; ++round) {
    StopSource parent;
    std::atomic<int> parent_runs{0};
    StopCallback on_parent(parent.GetToken(), [&] { ++parent_runs; });
    std::vector<StopSource> kept;
    std::vector<StopSource> dropped;
    // Created at full size, since atomics cannot be moved if the vector grows. The callbacks run
    // on the stopping thread while this one is busy destroying sources.
    std::vector<std::atomic<int>> runs(2 * kChildren);
    for (int i = 0; i < 2 * kChildren; ++i) {
      StopSource child = MakeLinkedStopSource(parent.GetToken());
      // Registered on the condition itself: a StopCallback would keep the child's state alive.
      child.GetToken().StopWaitable()->AddReadyCallback([&runs, i] { ++runs[i]; });
      (i % 2 == 0 ? kept : dropped).push_back(std::move(child));
    }
    std::thread stopper([&] { parent.RequestStop(); });
    // Destroys the odd-numbered sources while the stop may be passing through them.
    dropped.clear();
    // After the join no callback can still be running, so the counts below are final.
    stopper.join();
    EXPECT_TRUE(parent.IsStopRequested());
    EXPECT_EQ(parent_runs.load(), 1);
    for (const StopSource& child : kept) EXPECT_TRUE(child.IsStopRequested());
    for (int i = 0; i < 2 * kChildren; ++i) {
      if (i % 2 == 0) {
        EXPECT_EQ(runs[i].load(), 1) << "kept child " << i << ", round " << round;
      } else {
        EXPECT_LE(runs[i].load(), 1) << "dropped child " << i << ", round " << round;
      }
    }
  }
}

TEST(StillAliveTest, MarkDeadWaitsForEngagedGuardsAndDisengagesLaterOnes) {
  auto alive = std::make_shared<StillAlive>();
  std::weak_ptr<StillAlive> weak = alive;
  std::atomic<bool> guard_taken{false};
  std::atomic<bool> guard_released{false};
  std::thread user([&] {
    detail::UseCountGuard guard(weak);
    EXPECT_TRUE(static_cast<bool>(guard));
    guard_taken = true;
    // Holds the guard for a while so that MarkDeadAndWait most likely starts while it is engaged.
    // The flag is set before the guard is released, so returning too early would show it still
    // false.
    std::this_thread::sleep_for(20ms);
    guard_released = true;
  });
  while (!guard_taken) std::this_thread::yield();
  alive->MarkDeadAndWait();
  EXPECT_TRUE(guard_released.load());
  user.join();
  // The object still exists but is marked dead, so the guard must not engage.
  detail::UseCountGuard late(weak);
  EXPECT_FALSE(static_cast<bool>(late));
  alive.reset();
  // Here the object itself is gone, and a guard made from the expired pointer must likewise stay
  // disengaged.
  detail::UseCountGuard gone(weak);
  EXPECT_FALSE(static_cast<bool>(gone));
}

TEST(ConditionVariableTest, WakesOnPredicateAndOnStop) {
  std::mutex mutex;
  ConditionVariable cv;
  bool ready = false;
  StopSource source;
  std::thread producer([&] {
    {
      // The flag changes under the mutex, so the waiter cannot miss the notification between
      // testing the predicate and going to sleep.
      std::lock_guard lock(mutex);
      ready = true;
    }
    cv.NotifyAll();
  });
  {
    std::unique_lock lock(mutex);
    // Returns true because the predicate holds, also when the producer finished before the wait
    // began. The lock is held again on return.
    EXPECT_TRUE(cv.Wait(lock, source.GetToken(), [&] { return ready; }));
    EXPECT_TRUE(lock.owns_lock());
  }
  producer.join();

  std::shared_mutex shared;
  std::thread stopper([&] { source.RequestStop(); });
  {
    std::shared_lock lock(shared);
    // The predicate never holds, so only the stop can end this wait, whether it comes before or
    // during it. The result is false, not an exception, and the shared lock is held again. This
    // also shows that locks other than unique_lock over std::mutex work.
    EXPECT_FALSE(cv.Wait(lock, source.GetToken(), [] { return false; }));
    EXPECT_TRUE(lock.owns_lock());
  }
  stopper.join();
}

}  // namespace
}  // namespace quor
