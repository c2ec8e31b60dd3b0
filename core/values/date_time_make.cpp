// Validated construction of times of day, date-times and zone offsets.
#include "core/values/date_time_make.h"

#include <boost/date_time/gregorian/greg_day.hpp>
#include <boost/date_time/gregorian/greg_year.hpp>
#include <cstdlib>

#include "core/values/date.h"
#include "core/values/date_time_warning.h"

namespace quor {

namespace {

// Turns separate integer components into times counted in microseconds. MakeDateTime settles the
// date first, going from coarse ranges to the real length of the month, then takes the clock part
// from MakeTimeOfDay and adds it to the day's microseconds.
constexpr wchar_t kBadHour[] = L"Задано неверное время, час задан числом %1%";
constexpr wchar_t kComponentOutOfRange[] =
    L"Выход за пределы допустимых значений при создании даты";

}  // namespace

Time MakeTimeOfDay(int hours, int minutes, int seconds, std::int64_t microseconds) {
  if (hours < 0 || hours > 23) ThrowDateTimeWarning(kBadHour, hours);
  // The remainder keeps the sign of its operand: 1'500'000 gives 500'000 and -1'500'000 gives
  // -500'000, so the sign test below still works.
  const std::int64_t fraction = microseconds % detail::kMicrosecondsPerSecond;
  if (minutes >= 0 && seconds >= 0 && fraction >= 0) {
    // Minutes and seconds may exceed 59 and carry over: 1 hour 90 minutes is 9000 seconds.
    return Time((std::int64_t{hours} * 3600 + std::int64_t{minutes} * 60 + seconds) *
                    detail::kMicrosecondsPerSecond +
                fraction);
  }
  // Adds magnitudes and negates the sum once, so (1, -2, 3, 0) is -(3600 + 120 + 3) = -3723
  // seconds.
  const std::int64_t wholeSeconds =
      std::llabs(seconds) + std::int64_t{hours} * 3600 + std::llabs(minutes) * 60;
  return Time(-(wholeSeconds * detail::kMicrosecondsPerSecond + std::llabs(fraction)));
}

DateTime MakeDateTime(int year, int month, int day, int hour, int minute, int second,
                      std::int64_t microseconds) {
  if (year < 0 || year > 65535) throw DateTimeWarning(std::wstring(kComponentOutOfRange));
  if (year < 1400 || year > 9999) throw boost::gregorian::bad_year();
  if (month < 1 || month > 12) throw DateTimeWarning(std::wstring(kComponentOutOfRange));
  if (day < 0 || day > 65535) throw DateTimeWarning(std::wstring(kComponentOutOfRange));
  if (day == 0 || day > 31) throw boost::gregorian::bad_day_of_month();
  // Needs the year and month checked above; 29 February 2023 fails here, as that month has 28
  // days.
  if (day > DaysInMonth(year, month)) {
    throw boost::gregorian::bad_day_of_month(std::string("Day of month is not valid for year"));
  }
  const Time time = MakeTimeOfDay(hour, minute, second, microseconds);
  return DateTime(DayNumberFromCivil(year, month, day) * detail::kMicrosecondsPerDay +
                  time.Microseconds());
}

// Both parts must carry the sign: -05:30 is (-5, -30), while (-5, 30) would give -04:30.
TimeDelta MakeZoneOffset(int hours, int minutes) {
  return TimeDelta(std::int64_t{hours} * detail::kMicrosecondsPerHour) +
         TimeDelta(std::int64_t{minutes} * detail::kMicrosecondsPerMinute);
}

}  // namespace quor
