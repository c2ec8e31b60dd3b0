// Durations: the one-word microsecond delta (zone offsets, fractions of a second), the two-word
// day-and-microsecond difference of points in time, and their construction from a count and a unit.
#pragma once

#include <cstdint>

#include "core/values/detail/special_ticks.h"

namespace quor {

// Unit numbers of a counted duration, as settings and the fraction readers give them.
enum class TimeUnit : int {
  Days = 0,
  Hours = 1,
  Minutes = 2,
  Seconds = 3,
  Milliseconds = 4,
  Microseconds = 5,
  Nanoseconds = 6,
};

// A signed duration in microseconds with the three special values.
//   TimeDelta::FromUnits(5, 4).Microseconds() == 5000   // five milliseconds
class TimeDelta : public detail::MicrosecondCount<TimeDelta> {
 public:
  using MicrosecondCount::MicrosecondCount;

  // count x unit; an unknown unit is logged (WarnUnknownUnit) and gives zero. Never throws.
  static TimeDelta FromUnits(std::int64_t count, int unit) noexcept;
  // Writes one warning record naming the unit; never throws.
  static void WarnUnknownUnit(int unit) noexcept;

  constexpr std::int64_t TotalMilliseconds() const noexcept { return us_ / 1000; }
};

// The difference of two points in time as whole days plus the remaining microseconds; each word
// may hold a special value.
//   (DateTime of day 2, 12:00) - (day 1, 00:00) == DateTimeDelta(1, 43'200'000'000)
class DateTimeDelta {
 public:
  constexpr DateTimeDelta() noexcept = default;
  constexpr DateTimeDelta(std::int64_t days, std::int64_t microseconds) noexcept
      : days_(days), us_(microseconds) {}

  // Days are taken from the count's low 32 bits; shorter units fill the microseconds word only
  // (48 hours stay 0 days and 172 800 000 000 microseconds). An unknown unit is logged and gives
  // zero. Never throws.
  static DateTimeDelta FromUnits(std::int64_t count, int unit) noexcept;
  static void WarnUnknownUnit(int unit) noexcept;

  constexpr std::int64_t Days() const noexcept { return days_; }
  constexpr std::int64_t Microseconds() const noexcept { return us_; }

  std::int64_t TotalMicroseconds() const noexcept;
  std::int64_t TotalSeconds() const noexcept { return TotalMicroseconds() / 1'000'000; }
  std::int64_t TotalMilliseconds() const noexcept { return TotalMicroseconds() / 1000; }
  // For timed waits; no special treatment of the reserved numbers.
  std::int64_t TotalNanoseconds() const noexcept {
    return detail::WrappingMul(TotalMicroseconds(), 1000);
  }

  friend constexpr DateTimeDelta operator-(DateTimeDelta a, DateTimeDelta b) noexcept {
    return {detail::SubTicks(a.days_, b.days_), detail::SubTicks(a.us_, b.us_)};
  }
  DateTimeDelta& operator-=(DateTimeDelta other) noexcept { return *this = *this - other; }
  friend constexpr bool operator==(DateTimeDelta a, DateTimeDelta b) noexcept {
    return a.days_ == b.days_ && a.us_ == b.us_;
  }

 private:
  std::int64_t days_ = 0;
  std::int64_t us_ = 0;
};

// A duration given as a count of some unit, the way settings write it.
struct UnitDelta {
  std::int64_t count = 0;
  int unit = static_cast<int>(TimeUnit::Seconds);
};

// The day-and-microsecond form of a counted duration (DateTimeDelta::FromUnits).
//   ToDateTimeDelta({-1500, 6}) == DateTimeDelta(0, -1)
inline DateTimeDelta ToDateTimeDelta(const UnitDelta& delta) noexcept {
  return DateTimeDelta::FromUnits(delta.count, delta.unit);
}

}  // namespace quor
