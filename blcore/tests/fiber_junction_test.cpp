// Fiber junctions and the counting semaphore, edge cases as one table; fibers with their logger
// and switch hooks; full method names.
#include "blcore/fibers/fiber_junction.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "blcore/executor/future_invoke_spawn.h"
#include "blcore/fibers/fiber.h"
#include "blcore/loops/counting_semaphore.h"
#include "blcore/services/method_full_name.h"
#include "blcore/tests/support/record_capture.h"
#include "blcore/tests/support/template_scheduler.h"
#include "blcore/tests/support/waiting.h"
#include "core/runtime/condition.h"
#include "core/text/exception.h"
#include "core/values/date_time.h"

namespace quor {
namespace {

using namespace std::chrono_literals;
using fiber::Fiber;
using fiber::junction::CommandBase;
using fiber::junction::Junction;
using fiber::junction::JunctionCommandQueue;

// A plain command queue: Pop waits for a command or the close.
class SimpleQueue final : public JunctionCommandQueue {
 public:
  // Close drops whatever is still queued as well as marking the queue closed, so a Pop blocked on
  // changed_ wakes to an empty deque and returns null. closes counts calls rather than the change
  // of closed_, so a repeated close would show up as 2.
  void Close() override {
    std::lock_guard lock(mutex_);
    closed_ = true;
    ++closes;
    commands_.clear();
    changed_.notify_all();
  }
  // The closed check and the append share one lock. No command can slip in after Close has cleared
  // the deque, which keeps a null from Pop final.
  bool Push(std::shared_ptr<CommandBase> command) override {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    commands_.push_back(std::move(command));
    changed_.notify_all();
    return true;
  }
  // The wait ends on an empty deque only when closed_ is set, so null means closed and never
  // merely "nothing yet".
  std::shared_ptr<CommandBase> Pop() override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return closed_ || !commands_.empty(); });
    if (commands_.empty()) return nullptr;
    auto command = commands_.front();
    commands_.pop_front();
    return command;
  }
  std::size_t Size() override {
    std::lock_guard lock(mutex_);
    return commands_.size();
  }
  // A nominal figure: Push does not enforce it.
  std::uint64_t Capacity() override { return 100; }
  void OnJunctionCreated(Junction&) override { ++created; }

  std::atomic<int> closes{0};
  std::atomic<int> created{0};

 private:
  // Guards commands_ and closed_. The two public counters are atomic instead, because tests read
  // them without this lock.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<CommandBase>> commands_;
  bool closed_ = false;
};

// Bodies here capture test locals by reference and run on another thread, so a command must have
// finished or been dropped before those locals go out of scope.
class CallCommand final : public CommandBase {
 public:
  explicit CallCommand(std::function<void()> body) : body_(std::move(body)) {}
  void Execute() override { body_(); }

 private:
  std::function<void()> body_;
};

std::shared_ptr<CommandBase> Command(std::function<void()> body) {
  return std::make_shared<CallCommand>(std::move(body));
}

using quor::blcore::testing_support::Eventually;

// Catches only the core Exception; a standard exception passes through and fails the test. When
// nothing is thrown, the returned marker matches none of the expected texts, so a missing error
// shows as a plain mismatch.
std::wstring ErrorText(const std::function<void()>& body) {
  try {
    body();
  } catch (const Exception& e) {
    return e.Details();
  }
  return L"(no error)";
}

struct EdgeCase {
  const char* name;
  std::function<void()> check;
};

// Each row builds its own queue, junction or semaphore, so rows do not depend on each other's
// state. An ASSERT inside a row returns from that row's lambda only, and the loop goes on to the
// next one.
TEST(FiberJunctionTest, EdgeCases) {
  const EdgeCase cases[] = {
      {"a cancelled command is skipped and the junction goes on",
       [] {
         auto queue = std::make_shared<SimpleQueue>();
         Junction junction(queue, 0, false, false);
         std::atomic<int> cancelled_runs{0};
         std::atomic<int> runs{0};
         auto cancelled = Command([&] { ++cancelled_runs; });
         // Cancelled before it is pushed, so the junction has no chance to take it first.
         cancelled->Cancel();
         EXPECT_EQ(cancelled->state.load(), CommandBase::kCancelled);
         auto normal = Command([&] { ++runs; });
         // The cancelled command goes in ahead of the normal one. Pop is first in, first out, so
         // once normal has run the cancelled one has already been popped, and its zero count is a
         // real result rather than an early reading.
         queue->Push(cancelled);
         queue->Push(normal);
         EXPECT_TRUE(Eventually([&] { return runs == 1; }));
         EXPECT_EQ(cancelled_runs, 0);
         EXPECT_EQ(normal->state.load(), CommandBase::kTaken);
         EXPECT_EQ(queue->created, 1);
       }},
      {"Stop twice closes once and the second does nothing",
       [] {
         auto queue = std::make_shared<SimpleQueue>();
         Junction junction(queue, 0, false, false);
         junction.Stop();
         junction.Stop();
         // Read while junction is still in scope, so the count comes from the two Stop calls alone
         // and not from the destructor.
         EXPECT_EQ(queue->closes, 1);
       }},
      {"one junction's stop closes the shared queue for the others",
       [] {
         blcore::testing::TemplateSchedulerRegistration scheduler;
         auto queue = std::make_shared<blcore::FutureInvokeJunctionQueue>(8);
         auto first = std::make_unique<Junction>(queue, 2, true, true);
         auto second = std::make_unique<Junction>(queue, 2, true, true);
         std::atomic<int> runs{0};
         queue->Push(Command([&] { ++runs; }));
         // The run must be seen before the stop: closing the queue drops what is still queued, and
         // the count could then stay at 0.
         ASSERT_TRUE(Eventually([&] { return runs == 1; }));
         first->Stop();
         // second has not been stopped, yet the push is refused, because the closed state belongs
         // to the shared queue and not to one junction.
         EXPECT_FALSE(queue->Push(Command([&] { ++runs; })));
         EXPECT_EQ(queue->Pop(), nullptr);  // closed: none at once
         // That something does not happen cannot be polled for, so the pause gives a wrongly kept
         // command time to run.
         std::this_thread::sleep_for(30ms);
         EXPECT_EQ(runs, 1);
         // Every junction closes the queue as it stops; the wake-up is released once.
         EXPECT_NO_THROW(second->Stop());
         EXPECT_NO_THROW(second.reset());
         EXPECT_NO_THROW(first.reset());
       }},
      {"without a scheduler named template no junction with a scheduler is made",
       [] {
         auto queue = std::make_shared<SimpleQueue>();
         // The constructor looks up the scheduler named template, so no registration may be alive
         // here; the row above keeps its own in a local that ends with that row. created staying
         // at 0 shows that the failure comes before the queue is told of the junction.
         EXPECT_EQ(ErrorText([&] { Junction junction(queue, 2, true, true); }),
                   L"Планировщик корутин с именем template не зарегистрирован");
         EXPECT_EQ(queue->created, 0);
       }},
      {"a waiter with a far deadline waits for the release, not before",
       [] {
         // The releaser dawdles first: a wait that took its deadline wrongly would end false,
         // or before the release.
         CountingSemaphore semaphore(0, 1);
         std::atomic<bool> released{false};
         std::thread releaser([&] {
           std::this_thread::sleep_for(100ms);
           // Set before Release, so an Acquire that succeeds through this release must find it
           // true. In the other order the check below would race with the store.
           released = true;
           semaphore.Release();
         });
         const DateTime far = DateTime::Now() + DateTimeDelta(0, 600'000'000);
         EXPECT_TRUE(semaphore.Acquire(&far));
         EXPECT_TRUE(released.load());
         releaser.join();
         EXPECT_EQ(semaphore.WaiterCount(), 0u);
       }},
      {"release 3 with two waiters wakes both and leaves 1",
       [] {
         CountingSemaphore semaphore(0, 10);
         std::atomic<int> woken{0};
         std::thread a([&] { woken += semaphore.Acquire() ? 1 : 0; });
         std::thread b([&] { woken += semaphore.Acquire() ? 1 : 0; });
         // Both threads must be counted as waiters first. Otherwise one could arrive after the
         // release and take a unit without being woken. The sum is then 0 + 3 - 2 = 1.
         ASSERT_TRUE(Eventually([&] { return semaphore.WaiterCount() == 2; }));
         semaphore.Release(3);
         a.join();
         b.join();
         EXPECT_EQ(woken, 2);
         EXPECT_EQ(semaphore.Count(), 1u);
         EXPECT_EQ(semaphore.WaiterCount(), 0u);
       }},
      {"an overflowing release is refused with its text and changes nothing",
       [] {
         CountingSemaphore semaphore(2, 5);
         // An increment of 4 is within the maximum, but 2 + 4 = 6 passes 5, so the error names all
         // three numbers. An increment of 6 is above 5 by itself and gets the other text, whatever
         // the count.
         EXPECT_EQ(ErrorText([&] { semaphore.Release(4); }),
                   L"Попытка переполнить счётчик семафора: инкремент=4 текущее=2 максимальное=5.");
         EXPECT_EQ(ErrorText([&] { semaphore.Release(6); }),
                   L"Значение инкремента счётчика семафора не может превышать максимальное!");
         EXPECT_EQ(semaphore.Count(), 2u);
         // Zero is accepted and changes nothing, and 2 + 3 = 5 shows that reaching the maximum
         // exactly is allowed.
         semaphore.Release(0);
         semaphore.Release(3);
         EXPECT_EQ(semaphore.Count(), 5u);
       }},
      {"a deadline that passes answers false and leaves no waiter",
       [] {
         CountingSemaphore semaphore(0, 1);
         const DateTime soon = DateTime::Now() + DateTimeDelta(0, 20'000);
         EXPECT_FALSE(semaphore.Acquire(&soon));
         EXPECT_EQ(semaphore.WaiterCount(), 0u);
         // This deadline is over before the call begins. With no unit at hand the answer is false,
         // and no waiter may be left counted.
         const DateTime past = DateTime::Now() - DateTimeDelta(0, 1000);
         EXPECT_FALSE(semaphore.Acquire(&past));
         EXPECT_EQ(semaphore.WaiterCount(), 0u);
         semaphore.Release();
         EXPECT_TRUE(semaphore.Acquire(&past));  // a unit at hand is taken whatever the deadline
       }},
      {"maximum 0 and an initial count above the maximum are refused",
       [] {
         // 0 is not above 0, so only the rule against a zero maximum can refuse this pair; 5 over
         // 4 then tests the other rule.
         EXPECT_EQ(ErrorText([] { CountingSemaphore semaphore(0, 0); }),
                   L"Максимальное значение счётчика семафора не может быть нулевым!");
         EXPECT_EQ(ErrorText([] { CountingSemaphore semaphore(5, 4); }),
                   L"Начальное значение счётчика семафора не может превышать максимальное!");
       }},
  };
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    c.check();
  }
}

TEST(FiberJunctionTest, SchedulerJunctionRunsCommandsInFibersAndCountsThemBusy) {
  blcore::testing::TemplateSchedulerRegistration scheduler;
  auto queue = std::make_shared<blcore::FutureInvokeJunctionQueue>(8);
  Junction junction(queue, 2, true, true);
  std::mutex gate;
  // Locked before the push, so the body cannot get past the gate and finish before the busy count
  // is read. The body blocks on a plain mutex, which holds the junction's thread itself instead of
  // suspending the fiber.
  std::unique_lock closed(gate);
  std::atomic<bool> in_fiber{false};
  std::atomic<bool> on_junction{false};
  std::atomic<int> runs{0};
  queue->Push(Command([&] {
    in_fiber = Fiber::Current() != nullptr;
    on_junction = junction.IsJunctionThread();
    // Raised after both flags are stored, so a reader that sees 1 also sees their final values,
    // and before the gate, so the test can go on while the fiber is still busy.
    ++runs;
    std::lock_guard wait(gate);
  }));
  ASSERT_TRUE(Eventually([&] { return runs == 1; }));
  EXPECT_EQ(junction.BusyFibers(), 1u);
  EXPECT_TRUE(in_fiber);
  EXPECT_TRUE(on_junction);
  // The same call gave true inside the command: the answer depends on the calling thread.
  EXPECT_FALSE(junction.IsJunctionThread());
  EXPECT_TRUE(junction.MayWaitInFiber());  // no fiber on this thread
  closed.unlock();
  // gate and the flags are declared after junction and so are destroyed before it. Waiting for
  // zero keeps them alive until the body has finished with them.
  EXPECT_TRUE(Eventually([&] { return junction.BusyFibers() == 0; }));
}

// The caller is outside any fiber, as in the scheduler test above where MayWaitInFiber is true, so
// the false here comes from how the junction was built.
TEST(FiberJunctionTest, PlainJunctionNeverWaitsInAFiber) {
  auto queue = std::make_shared<SimpleQueue>();
  Junction junction(queue, 0, false, false);
  EXPECT_FALSE(junction.MayWaitInFiber());
  EXPECT_EQ(junction.BusyFibers(), 0u);
}

// Three Resume calls drive a body with two suspensions: the first stops after step 1, the second
// after step 2 and the third runs to the end. Running off the end counts as leaving too, hence 3
// leaves and 3 suspended records for only 2 Suspend calls.
TEST(FiberTest, ResumeRunsToEachSuspensionWithHooksAndRecords) {
  blcore::testing::RecordCapture capture(4);
  struct CountingHook final : fiber::ISwitchHook {
    void Enter(Fiber&) override { ++enters; }
    void Leave(Fiber&) override { ++leaves; }
    int enters = 0;
    int leaves = 0;
  } hook;
  // Registered by address, so it must be removed before hook goes out of scope.
  fiber::AddSwitchHook(&hook);
  std::vector<int> steps;
  auto condition = std::make_shared<ResetCondition>();
  // The body refers to fiber while fiber is still being constructed. That works because the body
  // does not start until the first Resume.
  Fiber fiber([&] {
    steps.push_back(1);
    EXPECT_EQ(Fiber::Current(), &fiber);
    Fiber::Current()->Suspend();
    steps.push_back(2);
    Fiber::Current()->Suspend();
    steps.push_back(3);
  });
  fiber.logger = std::make_unique<Fiber::Logger>(
      Fiber::Logger::Texts{L"fiber resumed", L"fiber suspended", L"fiber ready"});
  EXPECT_TRUE(fiber.IsAlive());
  EXPECT_TRUE(fiber.IsDue());
  fiber.Resume();  // no waitable, no deadline: ready at once
  EXPECT_EQ(steps, std::vector<int>({1}));
  EXPECT_EQ(Fiber::Current(), nullptr);
  fiber.waitable = condition;
  EXPECT_FALSE(fiber.IsDue());
  // Resume does not check IsDue: the condition is unset, yet the body goes on from its first
  // suspension to its second. Holding back a fiber that is not due is up to the caller.
  fiber.Resume();  // waits for the condition now
  EXPECT_EQ(capture.WithCode(Fiber::Logger::kReadyCode).size(), 1u);
  condition->Set();
  EXPECT_TRUE(fiber.IsDue());
  // The count went from 1 to 2 with no Resume in between, so this ready record does not come from
  // resuming.
  EXPECT_EQ(capture.WithCode(Fiber::Logger::kReadyCode).size(), 2u);
  fiber.waitable.reset();
  fiber.Resume();
  EXPECT_EQ(steps, std::vector<int>({1, 2, 3}));
  EXPECT_FALSE(fiber.IsAlive());
  fiber::RemoveSwitchHook(&hook);
  EXPECT_EQ(hook.enters, 3);
  EXPECT_EQ(hook.leaves, 3);
  const auto resumed = capture.WithCode(Fiber::Logger::kResumedCode);
  const auto suspended = capture.WithCode(Fiber::Logger::kSuspendedCode);
  ASSERT_EQ(resumed.size(), 3u);
  ASSERT_EQ(suspended.size(), 3u);
  EXPECT_EQ(resumed[0].text, L"fiber resumed");
  EXPECT_EQ(suspended[0].text, L"fiber suspended");
  EXPECT_EQ(suspended[0].level, 4);
  EXPECT_EQ(capture.WithCode(Fiber::Logger::kReadyCode)[0].text, L"fiber ready");
}

// Walks one fiber through the rule: a passed deadline makes it due even with an unset waitable,
// and a future one does not.
TEST(FiberTest, DeadlineMakesAFiberDue) {
  Fiber fiber([] {});
  fiber.hasDeadline = true;
  fiber.deadline = DateTime::Now() + DateTimeDelta(0, 60'000'000);
  EXPECT_FALSE(fiber.IsDue());
  fiber.deadline = DateTime::Now() - DateTimeDelta(0, 1);
  EXPECT_TRUE(fiber.IsDue());
  fiber.waitable = std::make_shared<ResetCondition>();
  EXPECT_TRUE(fiber.IsDue());  // the deadline passed, though the waitable is not set
  // deadline still holds a past time, but without the flag it is ignored, which leaves only the
  // unset waitable to decide.
  fiber.hasDeadline = false;
  EXPECT_FALSE(fiber.IsDue());
}

// The body's locals live on the fiber's own stack. Destroying a suspended fiber must run their
// destructors, or whatever they own would leak. Flag writes to a bool declared outside the block,
// so the result can be read after the fiber is gone.
TEST(FiberTest, DestroyingASuspendedFiberUnwindsItsStack) {
  bool unwound = false;
  struct Flag {
    bool& flag;
    ~Flag() { flag = true; }
  };
  {
    Fiber fiber([&] {
      Flag flag{unwound};
      Fiber::Current()->Suspend();
    });
    fiber.Resume();
    EXPECT_FALSE(unwound);
  }
  EXPECT_TRUE(unwound);
  bool ran = false;
  {
    Fiber never_resumed([&] { ran = true; });
  }
  EXPECT_FALSE(ran);  // a fiber destroyed before it ever ran skips its body
}

// Only the object name has a fall-back; an empty method leaves the trailing dot.
TEST(MethodFullNameTest, JoinsObjectAndMethod) {
  EXPECT_EQ(MethodFullName(L"Заказы", L"Провести"), L"Заказы.Провести");
  EXPECT_EQ(MethodFullName(L"", L"Run"), L"БазовыйОбъект.Run");
  EXPECT_EQ(MethodFullName(L"", L""), L"БазовыйОбъект.");
}

}  // namespace
}  // namespace quor
