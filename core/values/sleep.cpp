// The plain sleep: a wait on a private condition variable that nothing signals.
#include "core/values/sleep.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace quor {

void SleepFor(TimeDelta interval) {
  if (interval.IsNotADateTime() || interval.IsNegInfinity() || interval.Microseconds() <= 0) return;
  using Clock = std::chrono::steady_clock;
  const auto now = Clock::now();
  const auto longest = std::chrono::duration_cast<std::chrono::microseconds>(
      Clock::time_point::max() - now - std::chrono::hours(1));
  const auto wanted = std::chrono::microseconds(interval.Microseconds());
  const Clock::time_point deadline = interval.IsPosInfinity() || wanted > longest
                                         ? Clock::time_point::max() - std::chrono::hours(1)
                                         : now + wanted;
  std::mutex mutex;
  std::condition_variable never_signalled;
  std::unique_lock<std::mutex> lock(mutex);
  while (Clock::now() < deadline) never_signalled.wait_until(lock, deadline);
}

}  // namespace quor
