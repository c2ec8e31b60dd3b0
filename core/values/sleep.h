// A plain sleep for an interval that no stop request cuts short.
#pragma once

#include "core/values/time_delta.h"

namespace quor {

// Blocks the calling thread until the monotonic clock has passed now + interval; early wake-ups
// wait again. Zero, negative and not-a-date-time intervals return at once.
//   SleepFor(TimeDelta::FromUnits(20, 4));  // twenty milliseconds
void SleepFor(TimeDelta interval);

}  // namespace quor
