// The plain sleep: a wait on a private condition variable that nothing signals.
#include "core/values/sleep.h"

#include <condition_variable>
#include <mutex>

namespace quor {

// Turns an interval into one fixed point on the monotonic clock and blocks until it is reached.
// SleepFor computes that deadline once, so repeated early wake-ups do not lengthen the sleep.
std::optional<std::chrono::steady_clock::time_point> SleepDeadline(
    TimeDelta interval, std::chrono::steady_clock::time_point now) noexcept {
  if (interval.IsNotADateTime() || interval.IsNegInfinity() || interval.Microseconds() <= 0) {
    return std::nullopt;
  }
  using Clock = std::chrono::steady_clock;
  const Clock::time_point latest = Clock::time_point::max() - std::chrono::hours(1);
  // The room left before the latest deadline is compared with the wanted span before adding,
  // because now + wanted could overflow the clock's range for a huge interval.
  const auto longest = std::chrono::duration_cast<std::chrono::microseconds>(latest - now);
  const auto wanted = std::chrono::microseconds(interval.Microseconds());
  return interval.IsPosInfinity() || wanted > longest ? latest : now + wanted;
}

void SleepFor(TimeDelta interval) {
  using Clock = std::chrono::steady_clock;
  const std::optional<Clock::time_point> deadline = SleepDeadline(interval, Clock::now());
  if (!deadline) return;
  std::mutex mutex;
  std::condition_variable never_signalled;
  std::unique_lock<std::mutex> lock(mutex);
  while (Clock::now() < *deadline) never_signalled.wait_until(lock, *deadline);
}

}  // namespace quor
