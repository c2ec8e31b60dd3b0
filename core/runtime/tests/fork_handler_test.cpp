// Fork handlers: the three phases, failure reports and disabling.
#include "core/runtime/fork_handler.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/text/error_log.h"
#include "core/text/exception.h"

namespace quor {
namespace {

struct Counting : ForkHandler {
  int before = 0;
  int parent = 0;
  int child = 0;
  void BeforeFork() override { ++before; }
  void AfterForkInParent() override { ++parent; }
  void AfterForkInChild() override { ++child; }
};

struct Throwing : ForkHandler {
  void BeforeFork() override { throw Exception(L"сбой"); }
  void AfterForkInParent() override { throw std::runtime_error("parent \xff"); }
  void AfterForkInChild() override { throw 42; }
};

std::vector<std::wstring>& Records() {
  static std::vector<std::wstring> records;
  return records;
}

void Record(int, int type, StringView text) {
  if (type == kErrorRecordType) Records().push_back(text.str());
}

// Forks; the child runs `check` and exits with its result; returns the child's exit status.
template <class Check>
int ForkAndCheck(Check check) {
  const pid_t pid = fork();
  if (pid == 0) _exit(check());
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(ForkHandlerTest, EveryPhaseRunsInItsProcess) {
  Counting handler;
  const int child_result = ForkAndCheck(
      [&] { return handler.before == 1 && handler.child == 1 && handler.parent == 0 ? 0 : 1; });
  EXPECT_EQ(child_result, 0);
  EXPECT_EQ(handler.before, 1);
  EXPECT_EQ(handler.parent, 1);
  EXPECT_EQ(handler.child, 0);
}

TEST(ForkHandlerTest, DestroyedHandlerIsNotCalled) {
  auto* handler = new Counting;
  Counting kept;
  delete handler;
  EXPECT_EQ(ForkAndCheck([] { return 0; }), 0);
  EXPECT_EQ(kept.before, 1);
}

TEST(ForkHandlerTest, FailingHandlerIsReportedAndTheOthersStillRun) {
  Records().clear();
  const ErrorLogWriter previous = SetErrorLogWriter(&Record);
  Throwing throwing;
  Counting counting;
  const int child_result = ForkAndCheck([&] { return counting.child == 1 ? 0 : 1; });
  SetErrorLogWriter(previous);
  EXPECT_EQ(child_result, 0);
  EXPECT_EQ(counting.before, 1);
  EXPECT_EQ(counting.parent, 1);
  ASSERT_EQ(Records().size(), 2u);
  EXPECT_EQ(Records()[0],
            L"При выполнении обработчика перед клонированием процесса возникло исключение: сбой");
  EXPECT_EQ(Records()[1],
            L"При выполнении обработчика после клонирования процесса (в родительском процессе) "
            L"возникло исключение: parent \uFFFD");
}

TEST(ForkHandlerTest, DisableAllStopsEveryLaterDispatch) {
  // Disabling is for the rest of the process, so it is tried in a child.
  Counting handler;
  const int result = ForkAndCheck([&] {
    ForkHandler::DisableAll();
    const int before = handler.before;
    const int grandchild = ForkAndCheck([&] { return handler.child == 1 ? 0 : 1; });
    return grandchild == 0 && handler.before == before && handler.parent == 0 ? 0 : 1;
  });
  EXPECT_EQ(result, 0);
}

// A fork for a child that only execs runs no hook, in either process, and the next ordinary fork
// of the same thread runs them all again.
TEST(ForkHandlerTest, AnExecOnlyForkRunsNoHook) {
  Counting handler;
  int child_result = -1;
  {
    const ForkHandler::ExecOnlyFork exec_only;
    child_result = ForkAndCheck([&] { return handler.before == 0 && handler.child == 0 ? 0 : 1; });
  }
  EXPECT_EQ(child_result, 0);
  EXPECT_EQ(handler.before, 0);
  EXPECT_EQ(handler.parent, 0);
  EXPECT_EQ(ForkAndCheck([&] { return handler.child == 1 ? 0 : 1; }), 0);
  EXPECT_EQ(handler.before, 1);
  EXPECT_EQ(handler.parent, 1);
}

// Takes the hold from inside its own hook: that must neither wait nor deadlock.
struct HoldingInHook : ForkHandler {
  int held = 0;
  void BeforeFork() override {
    ForkHandler::HoldForks([&] { ++held; });
  }
};

TEST(ForkHandlerTest, HoldForksKeepsTheHooksOfOtherThreadsOut) {
  Counting counting;
  HoldingInHook holding;
  std::atomic<bool> forked{false};
  std::atomic<int> before_seen_in_body{-1};
  std::thread forker;
  ForkHandler::HoldForks([&] {
    forker = std::thread([&] {
      EXPECT_EQ(ForkAndCheck([] { return 0; }), 0);
      forked = true;
    });
    // Give the fork every chance to run its hooks; it must wait for the hold to end.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    before_seen_in_body = counting.before;
  });
  forker.join();
  EXPECT_EQ(before_seen_in_body.load(), 0);
  EXPECT_TRUE(forked.load());
  EXPECT_EQ(counting.before, 1);
  EXPECT_EQ(counting.parent, 1);
  EXPECT_EQ(holding.held, 1);
}

}  // namespace
// A handler that holds a lock across the fork (as the log's writer slots do), registered before a
// handler whose thread, ending in its BeforeFork, takes that lock on its way out (as a thread's
// log slot does): the thread is ended first, so the fork goes through; the order of the hooks
// says so.
std::mutex g_order_mutex;
std::string g_order;
void Note(char c) {
  std::lock_guard lock(g_order_mutex);
  g_order.push_back(c);
}

struct LockingAcrossFork : ForkHandler {
  std::mutex mutex;
  void BeforeFork() override {
    Note('L');
    mutex.lock();
  }
  void AfterForkInParent() override {
    Note('l');
    mutex.unlock();
  }
  void AfterForkInChild() override { mutex.unlock(); }
};

struct EndingItsThread : ForkHandler {
  explicit EndingItsThread(std::mutex& exit_lock) : exit_lock_(exit_lock) { Start(); }
  ~EndingItsThread() override { End(); }
  void BeforeFork() override {
    Note('T');
    End();
  }
  void AfterForkInParent() override {
    Note('t');
    Start();
  }
  bool EndsThreadsBeforeFork() const noexcept override { return true; }

 private:
  void Start() {
    stop_ = false;
    thread_ = std::thread([this] {
      while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::lock_guard lock(exit_lock_);  // on its way out
    });
  }
  void End() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::mutex& exit_lock_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(ForkHandlerTest, HandlersThatEndThreadsRunBeforeTheOthersTakeTheirLocks) {
  g_order.clear();
  // Left alive when the fork hangs: its thread is still inside their hooks.
  auto* locking = new LockingAcrossFork;
  auto* ending = new EndingItsThread(locking->mutex);
  auto forked = std::make_shared<std::atomic<int>>(-2);
  std::thread([forked] { *forked = ForkAndCheck([] { return 0; }); }).detach();
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (*forked == -2 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(forked->load(), 0) << "the fork never went through";
  delete ending;
  delete locking;
  std::lock_guard lock(g_order_mutex);
  EXPECT_EQ(g_order, "TLlt");
}

}  // namespace quor
