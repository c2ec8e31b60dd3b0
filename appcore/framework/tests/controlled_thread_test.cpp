// Controlled thread tests: the order of the policy's steps, stop from another thread and from
// the thread itself, failures, restarts and the thread id conversion.
#include "appcore/framework/controlled_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "appcore/framework/tests/framework_test_support.h"
#include "core/runtime/thread.h"

namespace quor::appcore::generic::threading {
namespace {

// Records every call; ThreadMain blocks until woken when `block` is set, or throws when asked.
class RecordingPolicy : public IControlledThreadPolicy {
 public:
  void OnStart() override { Record("OnStart"); }
  // Runs on the thread that calls Stop, while the controlled thread may be asleep in ThreadMain.
  void Wake(std::int32_t thread_id) override {
    woken_id = thread_id;
    Record("Wake");
    {
      std::lock_guard lock(mutex_);
      // A flag, not just a notification, so a wake that comes before ThreadMain begins to wait is
      // not lost. It is never cleared, so a policy woken once does not block again.
      wake_ = true;
    }
    // WaitInMain and ThreadMain sleep on the same condition variable, each with its own predicate,
    // so every waiter must be woken.
    condition_.notify_all();
  }
  void AfterJoin() override { Record("AfterJoin"); }
  bool InitStep() override {
    Record("InitStep");
    // The first call gives 1 and false, the second 2 and true; the thread repeats the step until
    // it succeeds, so a first run records InitStep twice.
    return ++init_calls >= 2;
  }
  bool ThreadMain() override {
    Record("ThreadMain");
    thread_name = GetCurrentThreadName();
    if (throw_standard) throw std::runtime_error("step failed");
    if (throw_other) throw 5;
    if (stop_self) {
      // Called on the controlled thread itself, where a join could never finish; Stop returns and
      // the step ends normally.
      self->Stop();
      return true;
    }
    if (block) {
      {
        std::lock_guard lock(mutex_);
        in_main = true;
      }
      condition_.notify_all();
      std::unique_lock lock(mutex_);
      condition_.wait(lock, [this] { return wake_; });
    }
    return true;
  }
  void OnException(const std::exception* e) override {
    // The pointer is null when the thrown value is not a std::exception, so what() is called only
    // after the check.
    Record(e ? std::string("OnException:") + e->what() : "OnException:null");
  }
  void OnFinish() override { Record("OnFinish"); }

  void WaitInMain() {
    std::unique_lock lock(mutex_);
    condition_.wait(lock, [this] { return in_main; });
  }
  std::vector<std::string> Calls() {
    // Returns a copy made under the lock, so a test can examine it while the thread keeps
    // recording.
    std::lock_guard lock(mutex_);
    return calls_;
  }

  int init_calls = 0;
  // These switches are plain fields read by the controlled thread, so they must be set before
  // Start.
  bool block = false;
  bool throw_standard = false;
  bool throw_other = false;
  bool stop_self = false;
  // Not owned; must be set before Start when stop_self is used.
  ControlledThread* self = nullptr;
  // The initial -1 is neither of the values the conversion test expects, so it shows that Wake was
  // not called.
  std::atomic<std::int32_t> woken_id{-1};
  std::wstring thread_name;

 private:
  void Record(std::string call) {
    // Takes the mutex itself, and std::mutex is not recursive, so callers must not hold it; Wake
    // therefore records before its own locked block.
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }

  std::mutex mutex_;
  std::condition_variable condition_;
  bool wake_ = false;
  bool in_main = false;
  std::vector<std::string> calls_;
};

class ControlledThreadTest : public testing::LogCaptureTest {
 protected:
  // Waits until the body has ended on its own.
  static void WaitEnded(ControlledThread& thread) {
    while (thread.IsRunning()) std::this_thread::yield();
  }

  std::shared_ptr<RecordingPolicy> policy = std::make_shared<RecordingPolicy>();
};

using Calls = std::vector<std::string>;

TEST_F(ControlledThreadTest, StepsRunInOrderAndTheNamedThreadEnds) {
  ControlledThread thread(L"Worker", policy);
  thread.Start();
  WaitEnded(thread);
  EXPECT_EQ(policy->Calls(), (Calls{"OnStart", "InitStep", "InitStep", "ThreadMain", "OnFinish"}));
  EXPECT_EQ(policy->thread_name, L"Worker");
  // The body has ended by itself, yet AfterJoin is recorded only now, because Stop does the join.
  thread.Stop();
  EXPECT_EQ(policy->Calls().back(), "AfterJoin");
}

TEST_F(ControlledThreadTest, StartWhileRunningStartsNoSecondThread) {
  policy->block = true;
  ControlledThread thread(L"Once", policy);
  thread.Start();
  // Ensures the thread is inside its step, so the second Start surely meets a running thread.
  policy->WaitInMain();
  thread.Start();
  thread.Stop();
  const Calls calls = policy->Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "OnStart"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "ThreadMain"), 1);
}

TEST_F(ControlledThreadTest, StartAfterTheBodyEndedJoinsAndRunsAgain) {
  ControlledThread thread(L"Again", policy);
  thread.Start();
  WaitEnded(thread);
  // The next InitStep raises this to 2 and succeeds at once, so the second run records it a single
  // time.
  policy->init_calls = 1;
  thread.Start();
  WaitEnded(thread);
  thread.Stop();
  // The join inside the second Start leaves no AfterJoin; only the final Stop records Wake and
  // AfterJoin, even though the body is already over.
  EXPECT_EQ(policy->Calls(),
            (Calls{"OnStart", "InitStep", "InitStep", "ThreadMain", "OnFinish", "OnStart",
                   "InitStep", "ThreadMain", "OnFinish", "Wake", "AfterJoin"}));
}

TEST_F(ControlledThreadTest, StopFromAnotherThreadWakesTheBlockedStepAndJoins) {
  policy->block = true;
  ControlledThread thread(L"Blocking", policy);
  thread.Start();
  policy->WaitInMain();
  EXPECT_TRUE(thread.IsRunning());
  thread.Stop();
  EXPECT_FALSE(thread.IsRunning());
  // OnFinish cannot come before Wake, since the step stays blocked until then.
  EXPECT_EQ(policy->Calls(), (Calls{"OnStart", "InitStep", "InitStep", "ThreadMain", "Wake",
                                    "OnFinish", "AfterJoin"}));
  // A 64-bit thread identifier does not fit 32 bits.
  EXPECT_EQ(policy->woken_id.load(), 2147483647);
}

TEST_F(ControlledThreadTest, StopFromTheThreadItselfOnlyWarns) {
  policy->stop_self = true;
  ControlledThread thread(L"SelfStop", policy);
  policy->self = &thread;
  thread.Start();
  WaitEnded(thread);
  const Calls calls = policy->Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "Wake"), 0);
  EXPECT_TRUE(
      Log().Has(L"WARNING <ControlledThread::Stop> [SelfStop] JOIN IN SAME THREAD "
                L"(2147483647)!!!"));
  // The stop from inside left the thread unjoined; this one, from the test's thread, joins it.
  thread.Stop();
  EXPECT_EQ(policy->Calls().back(), "AfterJoin");
}

TEST_F(ControlledThreadTest, FailingStepIsLoggedAndHandedToThePolicy) {
  struct Case {
    bool standard;
    const wchar_t* record;
    const char* call;
  };
  const Case cases[] = {
      {true, L"ERROR <ControlledThread::ThreadBody> [LogicThread] thread running FAIL: step failed",
       "OnException:step failed"},
      {false, L"ERROR <ControlledThread::ThreadBody> [LogicThread] thread running FAIL: UNKNOWN",
       "OnException:null"},
  };
  for (const Case& c : cases) {
    // A fresh policy for each case keeps the calls of the first out of the second's record.
    auto failing = std::make_shared<RecordingPolicy>();
    failing->throw_standard = c.standard;
    failing->throw_other = !c.standard;
    ControlledThread thread(L"LogicThread", failing);
    thread.Start();
    WaitEnded(thread);
    EXPECT_TRUE(Log().Has(c.record)) << c.call;
    const Calls calls = failing->Calls();
    // OnException takes the place of OnFinish as the last call of a failed run.
    EXPECT_EQ(calls.back(), c.call);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "OnFinish"), 0);
  }
}

TEST_F(ControlledThreadTest, NeverStartedThreadIsDestroyedQuietly) {
  { ControlledThread thread(L"Idle", policy); }
  EXPECT_TRUE(policy->Calls().empty());
}

TEST(ControlledThreadId, ConversionOfThreadIdentifiers) {
  EXPECT_EQ(ControlledThread::ThreadIdNumber(std::thread::id()), 0);
  EXPECT_EQ(ControlledThread::ThreadIdNumber(std::this_thread::get_id()), 2147483647);
}

}  // namespace
}  // namespace quor::appcore::generic::threading
