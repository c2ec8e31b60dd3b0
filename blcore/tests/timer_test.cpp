// Timers on a named event loop: rescheduling with a changed interval, stops, destruction with a
// queued handler, single shots, callbacks that restart their timer, the seconds-mode overflow,
// the self-stop of a loop and timers in a forked child.
#include "blcore/loops/timer.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "blcore/loops/event_loop_service.h"
#include "core/config/config.h"
#include "core/runtime/condition.h"
#include "core/runtime/thread.h"
#include "core/text/exception.h"
#include "core/text/tests/support/eventually.h"

namespace quor {
namespace {

using namespace std::chrono_literals;

Value<long> Fixed(long value) { return Value<long>(SimpleValue<long>{value}); }

// Counts calls and lets the test wait for a number of them.
class CallCounter {
 public:
  void Add() {
    std::lock_guard lock(mutex_);
    ++count_;
    changed_.notify_all();
  }
  bool WaitFor(int count, std::chrono::milliseconds limit = testing_support::kHangLimit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return count_ >= count; });
  }
  int Count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

// Returns once the loop has handled every expiry due within `milliseconds` from now: a probe
// timer due that late fires after them (the loop runs expired waits in the order of their due
// times), so a call that should not come is looked for without waiting on the clock.
void WaitPast(EventLoopService& loop, long milliseconds) {
  CallCounter probe_calls;
  Timer probe([&] { probe_calls.Add(); }, Fixed(milliseconds), 1);
  probe.Start(loop, true);
  ASSERT_TRUE(probe_calls.WaitFor(1));
}

// The interval, changed to ten minutes inside the third call, holds back the fourth: a probe
// timer on the same loop, due later than the old interval would have made the fourth call due,
// fires first (the loop runs expired waits in the order of their due times).
TEST(TimerTest, RepeatingTimerUsesAChangedParameterFromItsNextScheduling) {
  constexpr wchar_t kName[] = L"Тест.Таймер.Интервал";
  Config::Instance().Set(kName, L"5", ConfigLayer::Runtime);
  EventLoopService loop(L"TimerTestLoop");
  CallCounter calls;
  Timer timer(
      [&] {
        calls.Add();
        // Changed inside the third call: the scheduling right after it reads the new value.
        if (calls.Count() == 3) Config::Instance().Set(kName, L"600000", ConfigLayer::Runtime);
      },
      Value<long>(kName, 1000), 1);
  timer.Start(loop, false);
  ASSERT_TRUE(calls.WaitFor(3));
  WaitPast(loop, 100);
  EXPECT_EQ(calls.Count(), 3);
  timer.Stop();
}

TEST(TimerTest, StopWhileWaitingCallsNothingAndALaterStartWorks) {
  EventLoopService loop(L"TimerTestLoop");
  CallCounter calls;
  Timer timer([&] { calls.Add(); }, Fixed(30), 1);
  timer.Start(loop, false);
  timer.Stop();
  WaitPast(loop, 100);
  EXPECT_EQ(calls.Count(), 0);
  timer.Start(loop, true);
  EXPECT_TRUE(calls.WaitFor(1));
}

TEST(TimerTest, RestartOfARunningTimerReplacesItsWait) {
  EventLoopService loop(L"TimerTestLoop");
  CallCounter calls;
  Timer timer([&] { calls.Add(); }, Fixed(40), 1);
  for (int i = 0; i < 20; ++i) timer.Start(loop, true);
  ASSERT_TRUE(calls.WaitFor(1));
  WaitPast(loop, 120);
  EXPECT_EQ(calls.Count(), 1);
}

TEST(TimerTest, DestroyedTimerLeavesItsQueuedHandlerWithoutEffect) {
  EventLoopService loop(L"TimerTestLoop");
  Condition gate;
  CallCounter blocker_calls;
  // Holds the loop's thread, so the second timer's expiry waits behind it.
  Timer blocker(
      [&] {
        blocker_calls.Add();
        gate.Wait();
      },
      Fixed(1), 1);
  blocker.Start(loop, true);
  ASSERT_TRUE(blocker_calls.WaitFor(1));
  auto counter = std::make_shared<CallCounter>();
  {
    Timer doomed([counter] { counter->Add(); }, Fixed(1), 1);
    doomed.Start(loop, false);
    std::this_thread::sleep_for(30ms);  // expired; its handler cannot run yet
  }
  gate.Set();
  WaitPast(loop, 50);
  blocker.Stop();
  EXPECT_EQ(counter->Count(), 0);
}

TEST(TimerTest, SingleShotFiresOnceAndAgainAfterARestart) {
  EventLoopService loop(L"TimerTestLoop");
  CallCounter calls;
  Timer timer([&] { calls.Add(); }, Fixed(5), 1);
  timer.Start(loop, true);
  ASSERT_TRUE(calls.WaitFor(1));
  WaitPast(loop, 60);
  EXPECT_EQ(calls.Count(), 1);
  timer.Start(loop, true);
  ASSERT_TRUE(calls.WaitFor(2));
  WaitPast(loop, 60);
  EXPECT_EQ(calls.Count(), 2);
}

TEST(TimerTest, CallbackMayRestartAndStopItsOwnTimer) {
  EventLoopService loop(L"TimerTestLoop");
  CallCounter calls;
  std::unique_ptr<Timer> timer;
  timer = std::make_unique<Timer>(
      [&] {
        if (calls.Count() < 2) {
          timer->Start(loop, true);
        } else {
          timer->Stop();
        }
        calls.Add();  // last: the test may destroy the timer once it has seen the third call
      },
      Fixed(2), 1);
  timer->Start(loop, false);
  ASSERT_TRUE(calls.WaitFor(3));
  WaitPast(loop, 50);
  EXPECT_EQ(calls.Count(), 3);
  timer.reset();
}

TEST(TimerTest, SecondsModeRefusesIntervalsBeyond32Bits) {
  struct Case {
    long seconds;
    const wchar_t* error;  // null: accepted
  };
  const Case cases[] = {
      {2147483647L, nullptr},
      {2147483648L,
       L"Выход за пределы допустимых значений! При конвертации значения 2147483648, произошло "
       L"переполнение"},
      {-2147483649L,
       L"Выход за пределы допустимых значений! При конвертации значения -2147483649, произошло "
       L"переполнение"},
  };
  EventLoopService loop(L"TimerTestLoop");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    CallCounter calls;
    Timer timer([&] { calls.Add(); }, Fixed(c.seconds), 0);
    if (c.error == nullptr) {
      EXPECT_NO_THROW(timer.Start(loop, true));
    } else {
      try {
        timer.Start(loop, true);
        ADD_FAILURE() << "no overflow error";
      } catch (const Exception& e) {
        EXPECT_EQ(e.Details(), c.error);
      }
    }
    WaitPast(loop, 10);
    EXPECT_EQ(calls.Count(), 0);
  }
}

TEST(EventLoopServiceTest, WorkerIsNamedAfterTheLoopAndCannotStopItself) {
  EventLoopService loop(L"RpcServiceEventLoop");
  EXPECT_EQ(loop.Name(), L"RpcServiceEventLoop");
  EXPECT_FALSE(loop.HasWorker());
  std::wstring thread_name;
  std::string error;
  int error_code = 0;
  CallCounter calls;
  Timer timer(
      [&] {
        thread_name = GetCurrentThreadName();
        try {
          loop.Stop();
        } catch (const std::system_error& e) {
          error = e.what();
          error_code = e.code().value();
        }
        calls.Add();
      },
      Fixed(1), 1);
  timer.Start(loop, true);
  EXPECT_TRUE(loop.HasWorker());
  ASSERT_TRUE(calls.WaitFor(1));
  loop.Stop();  // from another thread: joins the worker
  EXPECT_FALSE(loop.HasWorker());
  EXPECT_EQ(thread_name, L"RpcServiceEvent");  // the kernel keeps 15 bytes
  EXPECT_NE(error.find("boost thread: trying joining itself"), std::string::npos) << error;
  EXPECT_EQ(error_code, 35);
  // A stopped loop gets a worker again with the next start.
  timer.Start(loop, true);
  EXPECT_TRUE(calls.WaitFor(2));
}

TEST(EventLoopServiceTest, TimersFireInAForkedChildAndGoOnInTheParent) {
  EventLoopService loop(L"ForkTestLoop");
  CallCounter calls;
  Timer timer([&] { calls.Add(); }, Fixed(2), 1);
  timer.Start(loop, false);
  ASSERT_TRUE(calls.WaitFor(3));
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = ::fork();
  if (child == 0) {
    // The child's loop has no worker until a timer starts on it.
    const bool idle = !loop.HasWorker();
    std::atomic<int> fired{0};
    Timer again([&] { ++fired; }, Fixed(2), 1);
    again.Start(loop, true);
    testing_support::Eventually([&] { return fired != 0; });
    std::_Exit(idle && fired == 1 ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  const int before = calls.Count();
  EXPECT_TRUE(calls.WaitFor(before + 3));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  timer.Stop();
}

}  // namespace
}  // namespace quor
