// The future-invoke executor on worker threads: pooled and temporary workers (named threads
// read from /proc), the inline fall-back, the reaper, failures, the creator's context and
// records, group registration and shutdown.
#include "blcore/executor/future_invoke_thread_manager.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "blcore/executor/future_invoke_thread_manager_impl.h"
#include "blcore/loops/event_loop_service.h"
#include "blcore/tests/support/promise_task.h"
#include "blcore/tests/support/record_capture.h"
#include "blcore/tests/support/waiting.h"
#include "core/config/config.h"
#include "core/log/log_context.h"
#include "core/runtime/session.h"
#include "core/runtime/thread.h"

namespace quor::blcore {
namespace {

using namespace std::chrono_literals;
using testing::MakePromiseTask;
using testing::RecordCapture;
using Manager = FutureInvokeThreadManager;

// Tests count this record to tell how a call was placed: none while a permit is free, one for each
// pooled call that had to run on the caller.
constexpr wchar_t kThreadsExhaustedText[] =
    L"В процессе достигнуто максимальное количество потоков для выполнения future-invoke. Метод "
    L"будет выполнен синхронно";

// The kernel's names of this process's threads.
std::multiset<std::string> ThreadNames() {
  // A multiset keeps one entry per thread, so threads that share a name can still be counted.
  std::multiset<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    // A thread can end between the listing and the opening of its comm file. The read then fails
    // and the thread is left out instead of being counted under an empty name.
    if (std::getline(comm, name)) names.insert(name);
  }
  return names;
}

// The match is exact, so "FutureInvoke" does not count "TmpFutureInvoke" threads. Linux keeps at
// most 15 bytes of a thread name; "TmpFutureInvoke" and "RpcServiceEvent" have exactly 15, and a
// longer name would not be found here.
std::size_t ThreadsNamed(const std::string& name) { return ThreadNames().count(name); }

// The kernel ids of this process's threads of the name.
std::set<std::int64_t> ThreadIdsNamed(const std::string& name) {
  std::set<std::int64_t> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string found;
    if (std::getline(comm, found) && found == name) {
      // The directory's name is the kernel's thread id, which makes the set comparable with the
      // ids that tasks report through Tid().
      ids.insert(std::stoll(entry.path().filename().string()));
    }
  }
  return ids;
}

using testing_support::Eventually;
using testing_support::Gate;
using testing_support::Tid;

// The long default period keeps the reaper out of tests that count threads; the tests that want it
// active pass 40 or 1.
FutureInvokeSettings Settings(int maxThreads, long reaperMs = 10'000) {
  FutureInvokeSettings settings;
  settings.maxThreads = maxThreads;
  settings.reaperInterval = Value<long>(SimpleValue<long>{reaperMs});
  settings.reaperMilliseconds = 1;
  return settings;
}

class FutureInvokeTest : public ::testing::Test {
 protected:
  // The executors are locals of the test bodies, so this loop, a member of the fixture, outlives
  // them.
  EventLoopService loop_{L"FutureInvokeTestLoop"};
};

TEST_F(FutureInvokeTest, WithOnePooledWorkerASecondOverlappingCallRunsOnTheCaller) {
  // Declared ahead of the executor, the capture is in place before a worker exists and is removed
  // after the executor's destructor has run.
  RecordCapture capture(3);
  Manager::Impl impl(Settings(1), loop_);
  Gate gate;
  auto [first, first_result] = MakePromiseTask<std::wstring>([&] {
    gate.Wait();
    return GetCurrentThreadName();
  });
  impl.Execute(std::move(first), Manager::PooledThread);
  // Once the first task waits in the gate, the one permitted worker is surely busy and the next
  // pooled call must overlap with it.
  ASSERT_TRUE(gate.WaitForWaiters(1));
  EXPECT_TRUE(capture.WithText(kThreadsExhaustedText).empty());
  const std::int64_t caller = Tid();
  auto [second, second_result] = MakePromiseTask<std::int64_t>([] { return Tid(); });
  impl.Execute(std::move(second), Manager::PooledThread);
  EXPECT_TRUE(second_result.GetWaitable().IsSet());  // done before Execute returned
  EXPECT_EQ(second_result.Get(), caller);
  const auto records = capture.WithText(kThreadsExhaustedText);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, 3);
  gate.Open();
  EXPECT_EQ(first_result.Get(), L"FutureInvoke");
}

TEST_F(FutureInvokeTest, PooledWorkersStayWithinTheMaximumAndAreReused) {
  Manager::Impl impl(Settings(3), loop_);
  std::mutex mutex;
  std::set<std::int64_t> first_round;
  const std::int64_t caller = Tid();
  std::atomic<std::size_t> most_threads{0};
  std::vector<Future<int>> results;
  // Twelve calls against a maximum of three: up to three run on workers, and those that find no
  // free permit run on this thread.
  for (int i = 0; i < 12; ++i) {
    auto [task, result] = MakePromiseTask<int>([&] {
      // The pause makes the calls overlap, so that the pool has to grow to its maximum.
      std::this_thread::sleep_for(2ms);
      const std::size_t now = ThreadsNamed("FutureInvoke");
      // Raises the shared maximum without a lock. A failed exchange reloads seen: with now 3 and
      // seen 2, if another task stores 3 first, seen becomes 3, 3 > 3 is false and the loop ends.
      for (std::size_t seen = most_threads;
           now > seen && !most_threads.compare_exchange_weak(seen, now);) {
      }
      std::lock_guard lock(mutex);
      if (Tid() != caller) first_round.insert(Tid());  // calls beyond the maximum run inline
      return 0;
    });
    impl.Execute(std::move(task), Manager::Default);
    results.push_back(std::move(result));
  }
  // Waits for the twelve tasks, after which none of them touches the locals captured by reference;
  // first_round can then be read below without the mutex.
  for (auto& result : results) result.Get();
  EXPECT_LE(most_threads.load(), 3u);
  EXPECT_EQ(ThreadsNamed("FutureInvoke"), 3u);
  ASSERT_TRUE(Eventually([&] { return impl.GetCounts().idle == 3; }));
  EXPECT_EQ(impl.GetCounts().freeThreadPermits, 3);
  // Later calls find an idle worker every time: the same threads, no new one. A worker hands
  // back its permit only after the result it set, so each call waits for the pool to be idle
  // again; otherwise a busy machine could leave the next call without a permit, to run inline.
  const std::set<std::int64_t> workers = ThreadIdsNamed("FutureInvoke");
  EXPECT_EQ(workers, first_round);
  for (int i = 0; i < 10; ++i) {
    auto [task, result] = MakePromiseTask<std::int64_t>([] { return Tid(); });
    // Both modes are tried in turn, since both must draw on the same pool.
    impl.Execute(std::move(task), i % 2 == 0 ? Manager::PooledThread : Manager::Default);
    EXPECT_EQ(workers.count(result.Get()), 1u);
    ASSERT_TRUE(Eventually([&] { return impl.GetCounts().freeThreadPermits == 3; }));
  }
  EXPECT_EQ(ThreadIdsNamed("FutureInvoke"), workers);
}

TEST_F(FutureInvokeTest, MaximumZeroRunsInlineButTemporaryCallsStillGetAThread) {
  // A negative maximum must act like zero: no permits at all.
  for (int maximum : {0, -2}) {
    SCOPED_TRACE(maximum);
    RecordCapture capture(3);
    Manager::Impl impl(Settings(maximum), loop_);
    const std::int64_t caller = Tid();
    // The bare 7 is treated like the two pooled modes here: with no permit it also runs on the
    // caller.
    for (int mode : {int{Manager::Default}, int{Manager::PooledThread}, 7}) {
      auto [task, result] = MakePromiseTask<std::int64_t>([] { return Tid(); });
      impl.Execute(std::move(task), mode);
      EXPECT_EQ(result.Get(), caller);
    }
    // One record for each of the three modes. The capture is created anew for each maximum, so the
    // count starts from zero.
    EXPECT_EQ(capture.WithText(kThreadsExhaustedText).size(), 3u);
    auto [task, result] = MakePromiseTask<std::wstring>([] { return GetCurrentThreadName(); });
    // A temporary worker needs no permit, so it gets its own thread even when the pool may not
    // have one.
    impl.Execute(std::move(task), Manager::TemporaryThread);
    EXPECT_EQ(result.Get(), L"TmpFutureInvoke");
    EXPECT_EQ(ThreadsNamed("FutureInvoke"), 0u);
  }
}

TEST_F(FutureInvokeTest, IdleTemporaryWorkerIsReapedWithinOneReaperPeriod) {
  Manager::Impl impl(Settings(1, 40), loop_);
  auto [task, result] = MakePromiseTask<std::int64_t>([] { return Tid(); });
  impl.Execute(std::move(task), Manager::TemporaryThread);
  const std::int64_t worker = result.Get();
  EXPECT_NE(worker, Tid());
  // The result is set before the worker is back among the idle ones, so the test first waits for
  // the busy count to fall.
  ASSERT_TRUE(Eventually([&] { return impl.GetCounts().busyTemporary == 0; }));
  // The counter and the kernel's list are both checked: the worker must leave the books and its
  // thread must really end.
  EXPECT_TRUE(Eventually(
      [&] { return impl.GetCounts().idleTemporary == 0 && ThreadsNamed("TmpFutureInvoke") == 0; }));
  EXPECT_TRUE(loop_.HasWorker());
}

TEST_F(FutureInvokeTest, AThrowingTaskReportsThroughItsFutureAndTheWorkerGoesOn) {
  Manager::Impl impl(Settings(1), loop_);
  std::atomic<std::int64_t> thrower{0};
  // The return type is spelled out because a lambda that only throws would otherwise be deduced to
  // return void.
  auto [bad, bad_result] = MakePromiseTask<int>([&]() -> int {
    thrower = Tid();
    throw std::runtime_error("broken call");
  });
  impl.Execute(std::move(bad), Manager::PooledThread);
  // Back in the idle list once the task is gone, so the exception ends on this thread.
  ASSERT_TRUE(Eventually([&] { return impl.GetCounts().idle == 1; }));
  try {
    bad_result.Get();
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "broken call");
  }
  // With a maximum of one, the same thread id shows that the worker outlived the exception. Had
  // the permit been lost, this call would have run inline and given the caller's id.
  auto [good, good_result] = MakePromiseTask<std::int64_t>([] { return Tid(); });
  impl.Execute(std::move(good), Manager::PooledThread);
  EXPECT_EQ(good_result.Get(), thrower.load());
}

TEST_F(FutureInvokeTest, WorkerRunsInTheCreatorsContextWithItsRecords) {
  RecordCapture capture(4);
  Manager::Impl impl(Settings(2), loop_);
  // The creator's log identifiers and a context value travel with the task.
  auto context = std::make_shared<log::ThreadContext>();
  const std::uint8_t ids[16] = {7, 0, 0, 0, 0, 0, 0, 0, 9};
  std::memcpy(context->call_value, ids, sizeof ids);
  auto scope = log::SetCurrentThreadContext(context);
  CurrentContext().SetValue(StringView(L"Вызов"), L"из теста");
  const std::int64_t caller = Tid();
  std::atomic<std::int64_t> worker{0};
  // The text joins the child mark and the carried value, with "-" for a missing one; "yes/из
  // теста" therefore proves that the worker saw both.
  auto [task, result] = MakePromiseTask<std::wstring>([&] {
    worker = Tid();
    const wchar_t* child = GetContextValue(StringView(L"IsChildThread"));
    const wchar_t* carried = GetContextValue(StringView(L"Вызов"));
    return std::wstring(child ? child : L"-") + L"/" + (carried ? carried : L"-");
  });
  impl.Execute(std::move(task), Manager::PooledThread);
  EXPECT_EQ(result.Get(), L"yes/из теста");
  // The mark belongs to the worker's context and must not leak back into the creator's.
  EXPECT_EQ(GetContextValue(StringView(L"IsChildThread")), nullptr);
  // The finish record is written after the result is set, so Get() returning does not mean that
  // the record is there yet.
  ASSERT_TRUE(Eventually([&] { return capture.WithCode(35).size() == 1; }));
  const auto started = capture.WithCode(34);
  const auto finished = capture.WithCode(35);
  ASSERT_EQ(started.size(), 1u);
  const std::wstring worker_text = std::to_wstring(worker.load());
  EXPECT_EQ(started[0].text, L"future-invoke task 0 started in the thread #" + worker_text);
  EXPECT_EQ(finished[0].text, L"future-invoke task 0 finished in the thread #" + worker_text);
  EXPECT_EQ(started[0].level, 4);
  // Written by the worker, tied to the creator's call by its log identifiers.
  EXPECT_EQ(started[0].threadId, worker.load());
  EXPECT_EQ(started[0].firstLogId, 7u);
  EXPECT_EQ(finished[0].threadId, worker.load());
  EXPECT_EQ(finished[0].firstLogId, 7u);
  EXPECT_NE(worker.load(), caller);
  // Clears the value so that it does not stay behind for later tests on this thread.
  CurrentContext().SetValue(StringView(L"Вызов"), nullptr);
}

// Answers one id on every thread: every carrier counts as the creator's own context.
class OneContext final : public ICurrentContextIdProvider {
 public:
  ContextId GetId() const override { return {1, 1}; }
};

TEST_F(FutureInvokeTest, InlineAndSameContextRunsWriteNoRecordsAndSetNoChildMark) {
  RecordCapture capture(4);
  auto child_mark = [] {
    const wchar_t* mark = GetContextValue(StringView(L"IsChildThread"));
    return std::wstring(mark ? mark : L"");
  };
  {
    // First way to stay in the same context: a maximum of zero, so the task runs on the caller.
    Manager::Impl impl(Settings(0), loop_);
    auto [task, result] = MakePromiseTask<std::wstring>(child_mark);
    impl.Execute(std::move(task), Manager::Default);
    EXPECT_EQ(result.Get(), L"");
  }
  {
    // Second way: the task goes to a worker, but the provider reports the same context id there.
    // It is declared before the executor so that it outlives the executor's workers.
    Factory::TemplateItem<ICurrentContextIdProvider, OneContext> same_everywhere;
    Manager::Impl impl(Settings(2), loop_);
    auto [task, result] = MakePromiseTask<std::wstring>(child_mark);
    impl.Execute(std::move(task), Manager::PooledThread);
    // An empty mark on a pooled worker shows that the context id decides about the mark, not the
    // change of thread.
    EXPECT_EQ(result.Get(), L"");
  }
  EXPECT_TRUE(capture.WithCode(34).empty());
  EXPECT_TRUE(capture.WithCode(35).empty());
  EXPECT_EQ(child_mark(), L"");
}

TEST_F(FutureInvokeTest, GroupedJobsAreRegisteredWhileTheyRun) {
  Manager::Impl impl(Settings(2), loop_);
  Gate gate;
  // The value under key 18 names the group and is taken when Execute is called. It is set for the
  // first job and cleared before the second, so just the first is registered.
  CurrentContext().SetValue(18, L"группа");
  auto [grouped, grouped_result] = MakePromiseTask<int>([&] {
    gate.Wait();
    return 1;
  });
  impl.Execute(std::move(grouped), Manager::PooledThread);
  CurrentContext().SetValue(18, nullptr);
  auto [plain, plain_result] = MakePromiseTask<int>([&] {
    gate.Wait();
    return 2;
  });
  impl.Execute(std::move(plain), Manager::TemporaryThread);
  ASSERT_TRUE(gate.WaitForWaiters(2));
  EXPECT_EQ(impl.RegisteredTasks(L"группа"), 1u);
  // A job without a group is not registered under an empty name either.
  EXPECT_EQ(impl.RegisteredTasks(L""), 0u);
  gate.Open();
  EXPECT_EQ(grouped_result.Get() + plain_result.Get(), 3);
  // A job leaves the register after its result is set, hence the polling.
  EXPECT_TRUE(Eventually([&] { return impl.RegisteredTasks(L"группа") == 0; }));
}

TEST_F(FutureInvokeTest, ShutdownLetsRunningJobsFinish) {
  // Held by pointer so that another thread can run the destructor at a chosen moment.
  auto impl = std::make_unique<Manager::Impl>(Settings(2), loop_);
  Gate gate;
  auto [pooled, pooled_result] = MakePromiseTask<int>([&] {
    gate.Wait();
    return 1;
  });
  auto [temporary, temporary_result] = MakePromiseTask<int>([&] {
    gate.Wait();
    return 2;
  });
  impl->Execute(std::move(pooled), Manager::PooledThread);
  impl->Execute(std::move(temporary), Manager::TemporaryThread);
  ASSERT_TRUE(gate.WaitForWaiters(2));
  // The destructor waits for the running jobs, and those wait for the gate. Run on this thread it
  // would block before gate.Open() could be reached.
  std::thread shutdown([&] { impl.reset(); });
  // Gives the destructor time to start, so that the next check sees the jobs still pending during
  // shutdown.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(pooled_result.GetWaitable().IsSet());
  gate.Open();
  shutdown.join();
  EXPECT_EQ(pooled_result.Get(), 1);
  EXPECT_EQ(temporary_result.Get(), 2);
  // A joined thread's task can stay listed for a moment after the join returns.
  EXPECT_TRUE(Eventually(
      [] { return ThreadsNamed("FutureInvoke") + ThreadsNamed("TmpFutureInvoke") == 0; }));
}

TEST_F(FutureInvokeTest, ShutdownWithBusyTemporaryWorkersEndsCleanlyEveryTime) {
  for (int round = 0; round < 40; ++round) {
    std::vector<Future<int>> results;
    {
      // A period of 1 makes reaping overlap with finishing jobs and with the destructor at the end
      // of the block; the rounds repeat this to vary the timing.
      Manager::Impl impl(Settings(1, 1), loop_);
      for (int i = 0; i < 4; ++i) {
        // The loop counter is captured by value, because a job may run after the loop has moved
        // on.
        auto [task, result] = MakePromiseTask<int>([i] {
          // Sleeps of 0, 100, 200 and 300 microseconds make the workers finish at different points
          // of the shutdown.
          std::this_thread::sleep_for(std::chrono::microseconds(100 * i));
          return i;
        });
        impl.Execute(std::move(task), i % 2 == 0 ? Manager::TemporaryThread : Manager::Default);
        results.push_back(std::move(result));
      }
    }
    // The executor is gone by now, so the results must have been set before its destructor ended:
    // 0 + 1 + 2 + 3 = 6.
    int sum = 0;
    for (auto& result : results) sum += result.Get();
    ASSERT_EQ(sum, 6) << "round " << round;
  }
  EXPECT_TRUE(Eventually([] { return ThreadsNamed("TmpFutureInvoke") == 0; }));
}

// The process-wide executor lives until exit: it is tried in a child, so that its workers do not
// show among the threads the other tests count.
TEST(FutureInvokeInstanceTest,
     ReadsTheConfigurationOnceAndRunsItsReaperOnThePoolsLoopInAForkedChild) {
  // The child gets a copy of the stdio buffers; flushing first keeps pending output from being
  // written twice.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = ::fork();
  if (child == 0) {
    // Each failed check sets its own bit of the exit status, so the parent says which failed.
    int failures = 0;
    // If checks 0 and 2 fail, the status is 1 + 4 = 5.
    auto check = [&](int bit, bool ok) { failures |= ok ? 0 : 1 << bit; };
    // Must come before the first Instance() call, which reads the setting. Zero makes default
    // calls run inline.
    Config::Instance().Set(L"Ядро.Сервер приложений.МаксимальноеКоличествоВнутреннихПотоков", L"0",
                           ConfigLayer::Runtime);
    Manager& manager = Manager::Instance();
    check(0, &manager == &Manager::Instance());
    Config::Instance().Set(L"Ядро.Сервер приложений.МаксимальноеКоличествоВнутреннихПотоков", L"5",
                           ConfigLayer::Runtime);  // read once: no effect now
    // Still running inline after the setting became 5 proves that the first value was kept.
    auto [inline_task, inline_result] = MakePromiseTask<std::int64_t>([] { return Tid(); });
    manager.Execute(std::move(inline_task), Manager::Default);
    check(1, inline_result.Get() == Tid());
    auto [task, result] = MakePromiseTask<std::wstring>([] { return GetCurrentThreadName(); });
    manager.Execute(std::move(task), Manager::TemporaryThread);
    check(2, result.Get() == L"TmpFutureInvoke");
    // The loop's thread names itself once it runs, which a busy machine may delay.
    check(3, Eventually([] { return ThreadsNamed("RpcServiceEvent") == 1; }));
    // Leaves without destructors or exit handlers, so the live workers are not torn down and the
    // child does not go on to run the remaining tests.
    std::_Exit(failures);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit status, so this must hold before WEXITSTATUS is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "bits of the failed checks";
}

}  // namespace
}  // namespace quor::blcore
