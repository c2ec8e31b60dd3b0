// The pipe-backed event: set, reset, waits, its descriptor and its state after fork.
#include "core/runtime/pipe_event.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace quor {
namespace {

using namespace std::chrono_literals;

TEST(PipeEventTest, SetResetAndTimedWait) {
  auto event = MakePipeEvent();
  EXPECT_FALSE(event->IsSet());
  EXPECT_FALSE(event->Wait(10));
  event->Set();
  event->Set();
  EXPECT_TRUE(event->IsSet());
  EXPECT_TRUE(event->Wait(0));
  EXPECT_TRUE(event->Wait(-1));  // waiting does not consume
  event->Reset();
  EXPECT_FALSE(event->IsSet());
  ASSERT_TRUE(event->NativeHandle().has_value());
  pollfd watched{*event->NativeHandle(), POLLIN, 0};
  EXPECT_EQ(poll(&watched, 1, 0), 0);  // the pipe is empty
  event->Reset();                      // resetting an unset event is harmless
}

// The setter dawdles first: a wait that ended early (a timed one taking its unit wrongly) would
// report false, or return before the set.
TEST(PipeEventTest, WaitsReturnOnlyWhenAnotherThreadSets) {
  for (const int timeout : {-1, 60000}) {
    SCOPED_TRACE(timeout);
    auto event = MakePipeEvent();
    std::atomic<bool> set{false};
    std::thread setter([&] {
      std::this_thread::sleep_for(100ms);
      set = true;
      event->Set();
    });
    EXPECT_TRUE(event->Wait(timeout));
    EXPECT_TRUE(set.load());
    setter.join();
  }
}

extern "C" void NoOp(int) {}

// Signals neither end a timed wait early nor restart its time: a wait interrupted again and
// again is still waiting when the event is set, and a short one ends, false, under a storm of
// signals that would keep a restarted wait going for ever (the storm ends only as a hang limit).
TEST(PipeEventTest, SignalsNeitherEndNorLengthenATimedWait) {
  struct sigaction action {
  }, previous{};
  action.sa_handler = &NoOp;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR2, &action, &previous), 0);

  auto event = MakePipeEvent();
  std::atomic<int> long_result{-1};
  std::thread long_waiter([&] { long_result = event->Wait(600000) ? 1 : 0; });
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(5ms);
    pthread_kill(long_waiter.native_handle(), SIGUSR2);
  }
  EXPECT_EQ(long_result.load(), -1);
  event->Set();
  long_waiter.join();
  EXPECT_EQ(long_result.load(), 1);

  auto unset = MakePipeEvent();
  std::atomic<int> short_result{-1};
  std::thread short_waiter([&] { short_result = unset->Wait(50) ? 1 : 0; });
  for (int i = 0; i < 600000 && short_result.load() == -1; ++i) {
    std::this_thread::sleep_for(100us);
    pthread_kill(short_waiter.native_handle(), SIGUSR2);
  }
  short_waiter.join();
  EXPECT_EQ(short_result.load(), 0);
  sigaction(SIGUSR2, &previous, nullptr);
}

TEST(PipeEventTest, ForkedChildStartsUnsetAndParentKeepsItsState) {
  auto event = MakePipeEvent();
  event->Set();
  const int parent_fd = *event->NativeHandle();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const bool fresh = !event->IsSet();
    event->Set();  // must not reach the parent's pipe
    event->Reset();
    _exit(fresh ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(event->IsSet());
  event->Reset();
  EXPECT_FALSE(event->IsSet());
  EXPECT_EQ(*event->NativeHandle(), parent_fd);
}

}  // namespace
}  // namespace quor
