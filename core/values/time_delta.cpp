// Counted durations turned into microsecond and day-and-microsecond deltas.
#include "core/values/time_delta.h"

#include <string>

#include "core/text/error_log.h"
#include "core/text/format.h"

namespace quor {

namespace {

// Multiplies a count by its unit to get a microsecond duration, and folds a day-and-microsecond
// pair into one microsecond number. DateTimeDelta::FromUnits keeps days in their own word and lets
// TimeDelta::FromUnits scale the shorter units. A unit number that no case matches leaves the
// switch, is logged through WarnUnit and gives zero.
constexpr wchar_t kTimeDeltaUnknownUnit[] = L"TimeDelta: Неизвестная единица измерения (%1%)";
constexpr wchar_t kDateTimeDeltaUnknownUnit[] =
    L"DateTimeDelta: Неизвестная единица измерения (%1%)";

// Both FromUnits are noexcept, so an exception from Format or LogWarning that got past here would
// end the process.
void WarnUnit(const wchar_t* message, int unit) noexcept {
  try {
    LogWarning(Format(message, unit));
  } catch (...) {
    // A warning about a setting must never turn into a failure of the caller.
  }
}

}  // namespace

TimeDelta TimeDelta::FromUnits(std::int64_t count, int unit) noexcept {
  switch (static_cast<TimeUnit>(unit)) {
    case TimeUnit::Days:
      return TimeDelta(detail::WrappingMul(count, detail::kMicrosecondsPerDay));
    case TimeUnit::Hours:
      return TimeDelta(detail::WrappingMul(count, detail::kMicrosecondsPerHour));
    case TimeUnit::Minutes:
      return TimeDelta(detail::WrappingMul(count, detail::kMicrosecondsPerMinute));
    case TimeUnit::Seconds:
      return TimeDelta(detail::WrappingMul(count, detail::kMicrosecondsPerSecond));
    case TimeUnit::Milliseconds:
      return TimeDelta(detail::WrappingMul(count, 1000));
    case TimeUnit::Microseconds:
      return TimeDelta(count);
    case TimeUnit::Nanoseconds:
      // Division truncates toward zero: 1999 gives 1 and -999 gives 0.
      return TimeDelta(count / 1000);
  }
  WarnUnknownUnit(unit);
  return TimeDelta(0);
}

void TimeDelta::WarnUnknownUnit(int unit) noexcept { WarnUnit(kTimeDeltaUnknownUnit, unit); }

DateTimeDelta DateTimeDelta::FromUnits(std::int64_t count, int unit) noexcept {
  switch (static_cast<TimeUnit>(unit)) {
    case TimeUnit::Days:
      // The unsigned step keeps the low 32 bits and the signed one reads them as a signed number:
      // 4294967297 days become 1, and 4294967295 become -1.
      return DateTimeDelta(static_cast<std::int32_t>(static_cast<std::uint32_t>(count)), 0);
    case TimeUnit::Hours:
    case TimeUnit::Minutes:
    case TimeUnit::Seconds:
    case TimeUnit::Milliseconds:
    case TimeUnit::Microseconds:
    case TimeUnit::Nanoseconds:
      // The unit is already known here, so TimeDelta's own warning cannot fire.
      return DateTimeDelta(0, TimeDelta::FromUnits(count, unit).Microseconds());
  }
  WarnUnknownUnit(unit);
  return DateTimeDelta();
}

void DateTimeDelta::WarnUnknownUnit(int unit) noexcept {
  WarnUnit(kDateTimeDeltaUnknownUnit, unit);
}

std::int64_t DateTimeDelta::TotalMicroseconds() const noexcept {
  const std::int64_t dayPart = detail::WrappingMul(days_, detail::kMicrosecondsPerDay);
  // Tested before the sum, because adding days to a special value would turn it into an ordinary
  // number.
  if (detail::IsSpecialTicks(us_)) {
    return us_ == detail::kPosInfTicks && dayPart == detail::kNegInfTicks
               ? detail::kNotADateTimeTicks
               : us_;
  }
  // Only INT64_MIN counts as a special day product (-infinity); the rest is plain arithmetic.
  if (dayPart == detail::kNegInfTicks) return detail::kNegInfTicks;
  return detail::WrappingAdd(dayPart, us_);
}

}  // namespace quor
