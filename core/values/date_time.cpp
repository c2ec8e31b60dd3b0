// Points in time: clock sources, the local offset, calendar components and delta arithmetic.
#include "core/values/date_time.h"

#include <boost/date_time/gregorian/greg_year.hpp>

#include "core/values/detail/calendar.h"

namespace quor {

namespace {

// 1970-01-01 as a Julian Day Number.
constexpr std::int64_t kUnixEpochDay = 2'440'588;
constexpr std::int64_t kNanosecondsPerDay = detail::kMicrosecondsPerDay * 1000;

// The process-wide local offset. Nothing in the system sets it: "local" time is universal time.
constinit const std::int16_t gLocalOffsetMinutes = 0;

// Rounds toward negative infinity, where the built-in division rounds toward zero. -7 / 2 gives -3
// with a remainder, and the signs differ, so the result is -4; -6 / 2 is exact and stays -3. b
// must not be 0.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) noexcept {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The days word of a delta subtracted under the date rule is the same as adding its negation.
std::int64_t NegateDays(std::int64_t days) noexcept {
  // The special values are reserved numbers, so they are mapped by hand: the infinities trade
  // places and not-a-date stays itself.
  if (days == detail::kPosInfTicks) return detail::kNegInfTicks;
  if (days == detail::kNegInfTicks) return detail::kPosInfTicks;
  if (days == detail::kNotADateTimeTicks) return days;
  return detail::WrappingSub(0, days);
}

}  // namespace

// The time is added as a plain amount and is not checked to be shorter than a day.
DateTime::DateTime(Date date, Time timeOfDay) noexcept
    : ticks_(detail::AddTicks(detail::MidnightTicks(date), timeOfDay.Microseconds())) {}

DateTime DateTime::Now() {
  return FromTimePoint(std::chrono::system_clock::now(), LocalOffsetMinutes());
}

// Splits the clock value into a day and a time of day. One microsecond before 1970 is -1000 ns:
// FloorDiv gives day -1, and the rest is 86,399,999,999 microseconds, which is 23:59:59.999999 on
// 1969-12-31.
DateTime DateTime::FromTimePoint(std::chrono::system_clock::time_point point,
                                 std::int16_t offsetMinutes) {
  std::int64_t ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(point.time_since_epoch()).count();
  // Added before the split, so the offset can change the date: 23:30 with +60 minutes becomes
  // 00:30 of the next day.
  if (offsetMinutes != 0) ns += std::int64_t{offsetMinutes} * 60'000'000'000;
  const std::int64_t days = FloorDiv(ns, kNanosecondsPerDay);
  const std::int64_t dayNumber = days + kUnixEpochDay;
  // Called only for its exception; the result is not needed.
  detail::CheckedCivilFromDayNumber(dayNumber);  // the calendar's year range
  // days was rounded down, so the remainder is never negative. Parts of a microsecond are dropped.
  const std::int64_t timeOfDay = (ns - days * kNanosecondsPerDay) / 1000;
  return DateTime(dayNumber * detail::kMicrosecondsPerDay + timeOfDay);
}

std::int16_t DateTime::LocalOffsetMinutes() noexcept { return gLocalOffsetMinutes; }

TimeDelta DateTime::LocalOffset() noexcept {
  return TimeDelta(std::int64_t{gLocalOffsetMinutes} * detail::kMicrosecondsPerMinute);
}

// Special values are sorted out first, because dividing their reserved numbers would give an
// ordinary-looking day.
Date DateTime::DayNumber() const noexcept {
  if (ticks_ == detail::kPosInfTicks) return Date::PosInfinity();
  if (ticks_ == detail::kNegInfTicks) return Date::NegInfinity();
  if (ticks_ == detail::kNotADateTimeTicks) return Date::NotADate();
  return Date(static_cast<std::uint32_t>(ticks_ / detail::kMicrosecondsPerDay));
}

Time DateTime::TimeOfDay() const noexcept {
  if (IsSpecial()) return Time(ticks_);
  return Time(ticks_ % detail::kMicrosecondsPerDay);
}

// Tests the range itself and returns 0, which lets it be noexcept, unlike Month and Day.
std::uint16_t DateTime::Year() const noexcept {
  const Date date = DayNumber();
  if (date.DayNumber() < Date::kFirstDay || date.DayNumber() > Date::kLastDay) return 0;
  return static_cast<std::uint16_t>(detail::CivilFromDayNumber(date.DayNumber()).year);
}

std::uint16_t DateTime::Month() const {
  return static_cast<std::uint16_t>(DayNumber().ToYearMonthDay().month);
}

std::uint16_t DateTime::Day() const {
  return static_cast<std::uint16_t>(DayNumber().ToYearMonthDay().day);
}

std::uint32_t DateTime::DayOfWeek() const { return DayNumber().DayOfWeek(); }

// For a special value TimeOfDay returns the reserved number, so this and the other clock parts
// mean something only when IsSpecial is false.
std::uint32_t DateTime::Hour() const noexcept {
  return static_cast<std::uint32_t>(TimeOfDay().Microseconds() / detail::kMicrosecondsPerHour);
}

// Whole minutes of the day less those in full hours: 07:08:09 has 428 minutes, and 428 - 7 * 60 =
// 8.
std::uint32_t DateTime::Minute() const noexcept {
  const std::int64_t tod = TimeOfDay().Microseconds();
  return static_cast<std::uint32_t>(tod / detail::kMicrosecondsPerMinute -
                                    (tod / detail::kMicrosecondsPerHour) * 60);
}

std::uint32_t DateTime::Second() const noexcept {
  const std::int64_t tod = TimeOfDay().Microseconds();
  return static_cast<std::uint32_t>(tod / detail::kMicrosecondsPerSecond -
                                    (tod / detail::kMicrosecondsPerMinute) * 60);
}

std::uint32_t DateTime::Millisecond() const noexcept {
  return static_cast<std::uint32_t>((TimeOfDay().Microseconds() % 1'000'000) / 1000);
}

// Moves the date by whole days first, puts the old time of day back, then adds the microseconds,
// which may carry into another day: 23:00 plus one day and two hours is 01:00 two days later.
DateTime& DateTime::operator+=(DateTimeDelta delta) noexcept {
  const Date date = Date::AddDays(DayNumber(), delta.Days());
  const std::int64_t moved =
      detail::AddTicks(detail::MidnightTicks(date), TimeOfDay().Microseconds());
  ticks_ = detail::AddTicks(moved, delta.Microseconds());
  return *this;
}

DateTime& DateTime::operator-=(DateTimeDelta delta) noexcept {
  const Date date = Date::AddDays(DayNumber(), NegateDays(delta.Days()));
  const std::int64_t moved =
      detail::AddTicks(detail::MidnightTicks(date), TimeOfDay().Microseconds());
  ticks_ = detail::SubTicks(moved, delta.Microseconds());
  return *this;
}

DateTimeDelta operator-(DateTime a, DateTime b) noexcept {
  const std::int64_t d = detail::SubTicks(a.ticks_, b.ticks_);
  // A special difference is kept whole in the microseconds word; the remainder taken below would
  // destroy it.
  if (detail::IsSpecialTicks(d)) return DateTimeDelta(d / detail::kMicrosecondsPerDay, d);
  // Both parts carry the sign of the difference: -25 hours gives -1 day and -1 hour.
  return DateTimeDelta(d / detail::kMicrosecondsPerDay, d % detail::kMicrosecondsPerDay);
}

}  // namespace quor
