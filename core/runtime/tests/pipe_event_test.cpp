// The pipe-backed event: set, reset, waits, its descriptor and its state after fork.
#include "core/runtime/pipe_event.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace quor {
namespace {

using namespace std::chrono_literals;

TEST(PipeEventTest, SetResetAndTimedWait) {
  auto event = MakePipeEvent();
  EXPECT_FALSE(event->IsSet());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(event->Wait(10));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 9ms);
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

TEST(PipeEventTest, UnlimitedWaitReturnsWhenAnotherThreadSets) {
  auto event = MakePipeEvent();
  std::thread setter([&] {
    std::this_thread::sleep_for(5ms);
    event->Set();
  });
  EXPECT_TRUE(event->Wait(-1));
  setter.join();
}

extern "C" void NoOp(int) {}

TEST(PipeEventTest, SignalsDoNotLengthenATimedWait) {
  struct sigaction action {
  }, previous{};
  action.sa_handler = &NoOp;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR2, &action, &previous), 0);
  auto event = MakePipeEvent();
  bool result = true;
  const auto start = std::chrono::steady_clock::now();
  std::thread waiter([&] { result = event->Wait(300); });
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(20ms);
    pthread_kill(waiter.native_handle(), SIGUSR2);
  }
  waiter.join();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(result);
  EXPECT_GE(elapsed, 290ms);
  EXPECT_LT(elapsed, 5s);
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
