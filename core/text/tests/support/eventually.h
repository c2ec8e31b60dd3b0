// Waiting in a test for something another thread or process makes true: the condition is polled
// until it holds or a generous limit passes. The limit only ends a hang; it never decides a pass.
//   ASSERT_TRUE(testing_support::Eventually([&] { return server.Requests() == 2; }));
#pragma once

#include <chrono>
#include <thread>

namespace quor::testing_support {

// How long a test waits at most for a condition that comes soon: far beyond any loaded machine.
inline constexpr std::chrono::seconds kHangLimit{60};

// True once the condition holds; false only when it still does not after `limit`.
template <class Predicate>
bool Eventually(Predicate&& condition, std::chrono::milliseconds limit = kHangLimit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace quor::testing_support
