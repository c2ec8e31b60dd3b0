// Turning wait intervals and wall-clock deadlines into monotonic deadlines, saturating instead of
// overflowing for very long waits.
#pragma once

#include <chrono>
#include <type_traits>

#include "core/runtime/waitable.h"

namespace quor::detail {

// now (monotonic) + interval, clamped to the clock's maximum.
inline std::chrono::steady_clock::time_point SteadyDeadlineAfter(WaitInterval interval) {
  using Steady = std::chrono::steady_clock;
  const Steady::time_point now = Steady::now();
  const auto room = Steady::time_point::max() - now;
  if (interval >= room) return Steady::time_point::max();
  return now + std::chrono::duration_cast<Steady::duration>(interval);
}

// The monotonic time at which the wall clock is expected to reach `deadline`; computed once.
inline std::chrono::steady_clock::time_point SteadyDeadlineFor(WaitDeadline deadline) {
  const WaitDeadline now = std::chrono::system_clock::now();
  if (deadline <= now) return std::chrono::steady_clock::now();
  const auto remaining = deadline - now;
  if (remaining >=
      std::chrono::duration_cast<std::remove_cv_t<decltype(remaining)>>(kInfiniteWait)) {
    return std::chrono::steady_clock::time_point::max();
  }
  return SteadyDeadlineAfter(std::chrono::duration_cast<WaitInterval>(remaining));
}

}  // namespace quor::detail
