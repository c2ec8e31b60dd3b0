// Gregorian day-number conversions shared by the date, date-time and text code.
#pragma once

#include <cstdint>

#include "core/values/date.h"

namespace quor::detail {

// Year, month and day of a Julian Day Number; exact for every day number, no range check.
YearMonthDay CivilFromDayNumber(std::int64_t dayNumber) noexcept;

// The same, raising boost::gregorian::bad_year when the year is outside 1400..9999 (every
// special day number included).
YearMonthDay CheckedCivilFromDayNumber(std::int64_t dayNumber);

// 0 Sunday .. 6 Saturday of a valid civil date.
unsigned WeekdayOfCivil(const YearMonthDay& ymd) noexcept;

// Midnight of a date in date-time ticks; a special date gives the tick special of its kind.
std::int64_t MidnightTicks(Date date) noexcept;

}  // namespace quor::detail
