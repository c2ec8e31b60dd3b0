// Validated construction of times of day, date-times and zone offsets from their components.
#pragma once

#include <cstdint>

#include "core/values/date_time.h"
#include "core/values/time_delta.h"
#include "core/values/time_of_day.h"

namespace quor {

// hours must lie in 0..23 (DateTimeWarning 32001 otherwise); minutes and seconds are taken as
// they are; whole seconds in the microseconds are dropped. A negative component makes the whole
// time negative.   MakeTimeOfDay(1, 2, 3, 1'500'000) is 01:02:03.5
Time MakeTimeOfDay(int hours, int minutes, int seconds, std::int64_t microseconds);

// The date-time of the components. A year outside 0..65535, a month outside 1..12 or a day
// outside 0..65535 throw a details-only DateTimeWarning; a year outside 1400..9999, a day of 0
// or above 31 and a day its month lacks throw the calendar library's range errors.
DateTime MakeDateTime(int year, int month, int day, int hour, int minute, int second,
                      std::int64_t microseconds);

// hours x 1 hour + minutes x 1 minute, with the special-value rules.
TimeDelta MakeZoneOffset(int hours, int minutes);

}  // namespace quor
