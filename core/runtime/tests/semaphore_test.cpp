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
  EXPECT_FALSE(semaphore.Wait(50));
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
  // The poster dawdles first: a timed wait that ended early (a unit taken wrongly) would report
  // false, or return before the post.
  std::atomic<bool> posted{false};
  std::thread poster([&] {
    std::this_thread::sleep_for(100ms);
    posted = true;
    moved.Post();
  });
  EXPECT_TRUE(moved.Wait(60000));
  EXPECT_TRUE(posted.load());
  poster.join();
}

std::atomic<int> g_interruptions{0};
extern "C" void CountSignal(int) { ++g_interruptions; }

TEST(SemaphoreTest, SignalsDoNotEndAWaitEarly) {
  struct sigaction action {
  }, previous{};
  action.sa_handler = &CountSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: the wait really sees EINTR
  ASSERT_EQ(sigaction(SIGUSR2, &action, &previous), 0);

  // Both waits are interrupted again and again; each must still be waiting when the semaphore is
  // posted at last, and so take a post (a wait that gave up on EINTR would report false or end).
  Semaphore semaphore = Semaphore::Create(0);
  std::atomic<int> timed_result{-1};
  std::atomic<bool> untimed_done{false};
  std::thread timed([&] { timed_result = semaphore.Wait(600000) ? 1 : 0; });
  std::thread untimed([&] {
    semaphore.Wait();
    untimed_done = true;
  });
  g_interruptions = 0;
  for (int i = 0; i < 12000 && (i < 10 || g_interruptions < 10); ++i) {
    std::this_thread::sleep_for(5ms);
    pthread_kill(timed.native_handle(), SIGUSR2);
    pthread_kill(untimed.native_handle(), SIGUSR2);
  }
  EXPECT_EQ(timed_result.load(), -1);
  EXPECT_FALSE(untimed_done.load());
  semaphore.Post();
  semaphore.Post();
  timed.join();
  untimed.join();
  EXPECT_EQ(timed_result.load(), 1);
  EXPECT_TRUE(untimed_done.load());
  sigaction(SIGUSR2, &previous, nullptr);
}

}  // namespace
}  // namespace quor
