// The unnamed semaphore: counting, timed waits and interruption by signals.
#include "core/runtime/semaphore.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace quor {
namespace {

using namespace std::chrono_literals;

TEST(SemaphoreTest, CountsPostsAndTimesOut) {
  Semaphore semaphore = Semaphore::Create(0);
  semaphore.Post();
  semaphore.Post();
  EXPECT_TRUE(semaphore.Wait(0));
  EXPECT_TRUE(semaphore.Wait());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(semaphore.Wait(50));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 45ms);
  EXPECT_FALSE(semaphore.Wait(0));

  Semaphore two = Semaphore::Create(2);
  EXPECT_TRUE(two.Wait(0));
  EXPECT_TRUE(two.Wait(0));
  EXPECT_FALSE(two.Wait(0));
}

TEST(SemaphoreTest, WakesAWaiterOnAnotherThreadAndMoves) {
  Semaphore semaphore = Semaphore::Create(0);
  Semaphore moved = std::move(semaphore);
  EXPECT_TRUE(semaphore.IsEmpty());
  std::thread poster([&] { moved.Post(); });
  EXPECT_TRUE(moved.Wait(60000));
  poster.join();
}

extern "C" void IgnoreSignal(int) {}

TEST(SemaphoreTest, SignalsDoNotEndAWaitEarly) {
  struct sigaction action {
  }, previous{};
  action.sa_handler = &IgnoreSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: the wait really sees EINTR
  ASSERT_EQ(sigaction(SIGUSR2, &action, &previous), 0);

  Semaphore semaphore = Semaphore::Create(0);
  std::atomic<bool> timed_result{true};
  std::atomic<bool> untimed_done{false};
  // Taken before the wait starts, however late the thread gets to run.
  const auto start = std::chrono::steady_clock::now();
  std::thread timed([&] { timed_result = semaphore.Wait(300); });
  std::thread untimed([&] {
    semaphore.Wait();
    untimed_done = true;
  });
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(10ms);
    pthread_kill(timed.native_handle(), SIGUSR2);
    pthread_kill(untimed.native_handle(), SIGUSR2);
  }
  timed.join();
  EXPECT_FALSE(timed_result.load());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 290ms);
  EXPECT_FALSE(untimed_done.load());
  semaphore.Post();
  untimed.join();
  EXPECT_TRUE(untimed_done.load());
  sigaction(SIGUSR2, &previous, nullptr);
}

}  // namespace
}  // namespace quor
