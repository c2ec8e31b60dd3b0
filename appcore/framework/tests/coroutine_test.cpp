// Coroutine tests: start, yield, resume and stop; the stack of running coroutines; coroutine
// tasks awaiting events; scope guards; and the guard page under the coroutine stack.
#include "appcore/framework/coroutine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "appcore/framework/coroutine_task.h"
#include "appcore/framework/event_awaiter.h"
#include "appcore/framework/tests/framework_test_support.h"

namespace quor::appcore {
namespace {

// Drives coroutines directly and through the task queue, and checks what has run after each step.
// Bodies append to a shared string, so one comparison shows both what ran and in which order. A
// body runs inside Start until it yields or returns; it then goes on when resumed, or is unwound
// when stopped, destroyed or started anew. In the task tests an event or another thread only
// requests the resume, and the next ProcessTasks carries it out. The last tests check the memory
// underneath: separate stacks for coroutines alive together, and a guard page that ends an
// overflow.
struct Go {
  int value = 0;
};
// Differs from Go in type and content, so the test with two awaited events can tell which one was
// delivered.
struct Halt {
  std::string why;
};

class CoroutineTest : public testing::LogCaptureTest {
 protected:
  CoroutineStack stack;
  std::string trace;
};

TEST_F(CoroutineTest, HandlesOutsideACoroutineThrow) {
  try {
    GetYield(stack);
    // Reached only if the call above returned instead of throwing.
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Call to GetYield in a non coroutine context");
  }
  try {
    GetResume(stack);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Call to GetResume in a non coroutine context");
  }
}

TEST_F(CoroutineTest, BodyThatReturnsAtOnceLeavesTheCoroutineEnded) {
  Coroutine co(stack, L"quick", true, nullptr);
  co.Start([&] {
    EXPECT_EQ(stack.Size(), 1u);
    trace += "body";
  });
  EXPECT_EQ(trace, "body");
  EXPECT_TRUE(stack.Empty());
  EXPECT_FALSE(co.IsValid());
  co.Resume();  // nothing to continue
  EXPECT_EQ(trace, "body");
}

TEST_F(CoroutineTest, YieldSuspendsAndResumeContinuesWhereItLeft) {
  Coroutine co(stack, L"steps", true, nullptr);
  co.Start([&] {
    trace += "1";
    // GetYield only returns the handle of the running coroutine; the second pair of parentheses
    // calls it and suspends here.
    GetYield(stack)();
    trace += "2";
    GetYield(stack)();
    trace += "3";
  });
  EXPECT_EQ(trace, "1");
  EXPECT_TRUE(co.IsValid());
  EXPECT_TRUE(co.IsSuspended());
  // The stack lists running coroutines only, so a suspended one is no longer on it.
  EXPECT_TRUE(stack.Empty());
  co.Resume();
  EXPECT_EQ(trace, "12");
  co.Resume();
  EXPECT_EQ(trace, "123");
  EXPECT_FALSE(co.IsValid());
  EXPECT_TRUE(Log().Has(L"TRACE <(anonymous class)::operator()> steps: CO_YIELD"));
  EXPECT_EQ(Log().Count(L"TRACE <Coroutine::Resume> steps: CO_RESUME"), 2u);
}

TEST_F(CoroutineTest, DefaultResumeHandleResumesAtOnce) {
  Coroutine co(stack, L"default", false, nullptr);
  CoroutineHandle* resume = nullptr;
  co.Start([&] {
    // The address is taken inside the body because GetResume throws when no coroutine is running;
    // the handle is then called from outside.
    resume = &GetResume(stack);
    GetYield(stack)();
    trace += "resumed";
  });
  ASSERT_NE(resume, nullptr);
  (*resume)();
  EXPECT_EQ(trace, "resumed");
}

TEST_F(CoroutineTest, NestedCoroutinesKeepTheStackOfRunningCoroutines) {
  Coroutine outer(stack, L"outer", false, nullptr);
  Coroutine inner(stack, L"inner", false, nullptr);
  outer.Start([&] {
    // Kept to show by address that GetYield answers for the innermost running coroutine: another
    // handle inside the inner body, this one again afterwards.
    CoroutineHandle* outer_yield = &GetYield(stack);
    inner.Start([&] {
      EXPECT_EQ(stack.Size(), 2u);
      EXPECT_NE(&GetYield(stack), outer_yield);
      GetYield(stack)();  // back to the outer body
      trace += "i";
    });
    EXPECT_EQ(stack.Size(), 1u);
    EXPECT_EQ(&GetYield(stack), outer_yield);
    trace += "o";
  });
  EXPECT_TRUE(stack.Empty());
  // The inner coroutine does not depend on the one that started it: the outer body has ended, and
  // the inner one is continued from the test, hence "o" before "i".
  inner.Resume();
  EXPECT_EQ(trace, "oi");
}

TEST_F(CoroutineTest, StopUnwindsASuspendedBodyRunningItsDestructors) {
  Coroutine co(stack, L"stopped", true, nullptr);
  co.Start([&] {
    // Lives in the suspended frame, so its text appears only if Stop really unwinds that frame.
    ScopeExit guard([&] { trace += "guard"; });
    GetYield(stack)();
    trace += "never";
  });
  co.Stop();
  EXPECT_EQ(trace, "guard");
  EXPECT_FALSE(co.IsValid());
  EXPECT_TRUE(Log().Has(L"INFO <Coroutine::Stop> stopped: CO_STOP"));
  co.Resume();
  EXPECT_EQ(trace, "guard");
}

TEST_F(CoroutineTest, DestroyingASuspendedCoroutineUnwindsIt) {
  {
    Coroutine co(stack, L"dying", false, nullptr);
    co.Start([&] {
      ScopeExit guard([&] { trace += "guard"; });
      GetYield(stack)();
    });
  }
  EXPECT_EQ(trace, "guard");
}

TEST_F(CoroutineTest, StartStopsThePreviousRunFirst) {
  Coroutine co(stack, L"again", false, nullptr);
  co.Start([&] {
    ScopeExit guard([&] { trace += "first-unwound "; });
    GetYield(stack)();
  });
  co.Start([&] { trace += "second"; });
  EXPECT_EQ(trace, "first-unwound second");
}

TEST_F(CoroutineTest, StoppedFromInsideItIsNotResumedButUnwoundByTheNextStart) {
  Coroutine co(stack, L"self", false, nullptr);
  co.Start([&] {
    ScopeExit guard([&] { trace += "unwound "; });
    // A body cannot be unwound from under itself, so it runs on to its next yield; from there
    // Resume leaves it alone and the next Start unwinds it.
    co.Stop();
    trace += "runs-on ";
    GetYield(stack)();
    trace += "never ";
  });
  EXPECT_EQ(trace, "runs-on ");
  co.Resume();
  EXPECT_EQ(trace, "runs-on ");
  co.Start([&] { trace += "next"; });
  EXPECT_EQ(trace, "runs-on unwound next");
}

TEST_F(CoroutineTest, ScopeExitSwallowsAndLogsItsActionsFailures) {
  // Destructors are noexcept by default, so an exception leaving this one would end the process.
  // The inner braces make the guard die inside the checked statement.
  EXPECT_NO_THROW({ ScopeExit guard([] { throw std::runtime_error("cleanup failed"); }); });
  EXPECT_NO_THROW({ ScopeExit guard([] { throw 7; }); });
  EXPECT_TRUE(
      Log().Has(L"ERROR <ScopeExit::~ScopeExit> SCOPE_EXIT throws exception: cleanup failed"));
  EXPECT_TRUE(Log().Has(L"ERROR <ScopeExit::~ScopeExit> SCOPE_EXIT throws."));
}

class CoroutineTaskTest : public CoroutineTest {
 protected:
  std::shared_ptr<CoroutineTask> Post(task_queue::Work function) {
    auto task = std::make_shared<CoroutineTask>(std::move(function), stack, L"task", queue);
    // The queue holds its own share of the task, so callers need the returned pointer only for
    // Cancel.
    queue.Post(task);
    return task;
  }

  task_queue::TaskQueueSystem queue;
  EventBus bus;
};

TEST_F(CoroutineTaskTest, AwaitsAnEventAndIsResumedFromTheQueue) {
  Post([&] {
    trace += "waiting ";
    const Go go = AwaitEvent<Go>(stack, bus);
    trace += "got " + std::to_string(go.value);
  });
  queue.ProcessTasks();
  EXPECT_EQ(trace, "waiting ");
  queue.ProcessTasks();  // nothing arrived: not ready
  EXPECT_EQ(trace, "waiting ");
  Emit(bus, Go{5});
  EXPECT_EQ(trace, "waiting ");  // the resume only wakes the queue
  queue.ProcessTasks();
  EXPECT_EQ(trace, "waiting got 5");
  EXPECT_TRUE(queue.IsEmpty());
  EXPECT_TRUE(
      Log().Has(L"TRACE <EventCoAwaiterImpl::Await> AWAITING ON "
                L"quor::appcore::{anonymous}::Go..."));
}

TEST_F(CoroutineTaskTest, OnlyTheFirstOfTheAwaitedEventsIsDelivered) {
  std::variant<Go, Halt> result;
  Post([&] { result = AwaitEvents<Go, Halt>(stack, bus); });
  queue.ProcessTasks();
  // Both events are emitted before the queue runs again, so the coroutine has not yet continued
  // when the second arrives; the second must not replace the first.
  Emit(bus, Halt{"first"});
  Emit(bus, Go{1});
  queue.ProcessTasks();
  ASSERT_TRUE(std::holds_alternative<Halt>(result));
  EXPECT_EQ(std::get<Halt>(result).why, "first");
  // The arrival of one event ends the subscriptions to both types, including the one that was not
  // delivered.
  EXPECT_FALSE(bus.IsConnected(0, TypeId<Go>()));
  EXPECT_FALSE(bus.IsConnected(0, TypeId<Halt>()));
}

TEST_F(CoroutineTaskTest, CancelOfASuspendedTaskUnwindsItAndDisconnectsTheAwaiter) {
  auto task = Post([&] {
    ScopeExit guard([&] { trace += "unwound"; });
    AwaitEvent<Go>(stack, bus);
    trace += "never";
  });
  queue.ProcessTasks();
  // Shows that the awaiter was connected, so the same check after the cancel proves a change.
  EXPECT_TRUE(bus.IsConnected(0, TypeId<Go>()));
  task->Cancel();
  queue.ProcessTasks();
  EXPECT_EQ(trace, "unwound");
  EXPECT_FALSE(bus.IsConnected(0, TypeId<Go>()));
  // Emitted after the unwinding: it must reach nobody and leave no task in the queue.
  Emit(bus, Go{});
  queue.ProcessTasks();
  EXPECT_EQ(trace, "unwound");
  EXPECT_TRUE(queue.IsEmpty());
}

TEST_F(CoroutineTaskTest, CancelBeforeTheFirstRunDropsTheTask) {
  auto task = Post([&] { trace += "ran"; });
  task->Cancel();
  queue.ProcessTasks();
  EXPECT_EQ(trace, "");
  EXPECT_TRUE(queue.IsEmpty());
}

TEST_F(CoroutineTaskTest, FunctionExceptionIsLoggedAndFinishesTheTask) {
  Post([&] { throw std::runtime_error("stage broke"); });
  Post([&] { trace += "next"; });
  // One pass runs both tasks, so the failure of the first neither leaves the queue nor stops the
  // second.
  EXPECT_NO_THROW(queue.ProcessTasks());
  EXPECT_EQ(trace, "next");
  EXPECT_TRUE(Log().Has(L"ERROR <Coroutine::OnException> task: CO_ERROR EXCEPTION: stage broke"));
  EXPECT_TRUE(queue.IsEmpty());
}

TEST_F(CoroutineTaskTest, ResumeRequestedFromAnotherThreadRunsOnTheQueueThread) {
  CoroutineHandle* resume = nullptr;
  std::thread::id resumed_on;
  Post([&] {
    resume = &GetResume(stack);
    GetYield(stack)();
    resumed_on = std::this_thread::get_id();
  });
  queue.ProcessTasks();
  // Calling the handle here only requests the resume; the body goes on when the test's thread
  // processes the queue.
  std::thread other([&] { (*resume)(); });
  other.join();
  queue.Wait();
  queue.ProcessTasks();
  EXPECT_EQ(resumed_on, std::this_thread::get_id());
}

TEST_F(CoroutineTest, CoroutinesAliveTogetherNeverShareAStack) {
  // Two rounds: the second runs on stacks the first gave back.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    constexpr int kAlive = 8;
    // Held by pointer, so growth of the vector does not move coroutines that are already
    // suspended.
    std::vector<std::unique_ptr<Coroutine>> coroutines;
    // Sized in advance, since the bodies write to its elements by index.
    std::vector<std::uintptr_t> frames(kAlive);
    int intact = 0;
    for (int i = 0; i < kAlive; ++i) {
      coroutines.push_back(std::make_unique<Coroutine>(stack, L"alive", false, nullptr));
      coroutines.back()->Start([&, i] {
        // The frame itself (AddressSanitizer may keep locals apart from the stack).
        frames[i] = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
        // The reference bytes are on the heap and the copy below is on the coroutine's own stack,
        // so another coroutine using the same stack would spoil only the copy. Coroutine 3, for
        // example, fills its block with 3.
        std::vector<unsigned char> expected(4096, static_cast<unsigned char>(i));
        unsigned char mine[4096];
        std::memcpy(mine, expected.data(), sizeof mine);
        GetYield(stack)();
        if (std::memcmp(mine, expected.data(), sizeof mine) == 0) ++intact;
      });
    }
    std::vector<std::uintptr_t> sorted = frames;
    std::sort(sorted.begin(), sorted.end());
    // Sorted first, because stacks may be handed out in any address order; neighbours then have to
    // lie at least 64 KiB apart, half of one 128 KiB stack.
    for (int i = 1; i < kAlive; ++i) EXPECT_GE(sorted[i] - sorted[i - 1], 64u * 1024);
    for (auto& co : coroutines) co->Resume();
    EXPECT_EQ(intact, kAlive);
  }
}

void Recurse(int depth) {
  // Volatile, so the compiler has to keep the accesses to the array; each level then takes at
  // least 1 KiB.
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (depth > 0) Recurse(depth - 1);
  // Work after the recursive call keeps it from becoming a tail call, which would reuse one frame
  // and never overflow.
  frame[1] = frame[0];
}

TEST(CoroutineDeathTest, StackOverflowHitsTheGuardPage) {
  // This style runs the test binary anew for the child process instead of continuing from a plain
  // fork, which is unreliable when other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        CoroutineStack stack;
        Coroutine co(stack, L"deep", false, nullptr);
        co.Start([] { Recurse(1000); });  // about 1 MiB on a 128 KiB stack
      },
      "");
}

TEST(CoroutineDeathTest, AStackUsedBeforeKeepsItsGuardPage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        CoroutineStack stack;
        for (int i = 0; i < 3; ++i) {
          Coroutine done(stack, L"done", false, nullptr);
          // Eleven levels of about 1 KiB fit easily in the stack, so these runs end normally and
          // give their stack back before the deep one starts.
          done.Start([] { Recurse(10); });
        }
        Coroutine co(stack, L"deep", false, nullptr);
        co.Start([] { Recurse(1000); });
      },
      "");
}

}  // namespace
}  // namespace quor::appcore
