// A plain sleep for an interval that no stop request cuts short.
#pragma once

#include <chrono>
#include <optional>

#include "core/values/time_delta.h"

namespace quor {

// Blocks the calling thread until the monotonic clock has passed SleepDeadline(interval, now);
// early wake-ups wait again. Zero, negative and not-a-date-time intervals return at once.
//   SleepFor(TimeDelta::FromUnits(20, 4));  // twenty milliseconds
void SleepFor(TimeDelta interval);

// Where a sleep for `interval` begun at `now` ends: nothing for an interval that returns at once,
// an hour before the clock's end for an endless or too long one.
std::optional<std::chrono::steady_clock::time_point> SleepDeadline(
    TimeDelta interval, std::chrono::steady_clock::time_point now) noexcept;

}  // namespace quor
