// Point in time as microseconds since the midnight that starts Julian Day 0, with the special
// values, calendar components, arithmetic with day-and-microsecond deltas and its text forms.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "core/text/string_view.h"
#include "core/values/date.h"
#include "core/values/detail/special_ticks.h"
#include "core/values/time_delta.h"
#include "core/values/time_of_day.h"

namespace quor {

class DateNames;

class DateTime {
 public:
  // Not-a-datetime: "no time given yet".
  constexpr DateTime() noexcept = default;
  constexpr explicit DateTime(std::int64_t ticks) noexcept : ticks_(ticks) {}
  // Midnight of the date plus the time; a special date counts as the special of the same kind.
  DateTime(Date date, Time timeOfDay) noexcept;
  // Parses the text by the format (empty: "%Y-%m-%d%T%H:%M:%S%N"); DateTimeWarning on failure.
  //   DateTime(L"2024-01-02 03:04:05") == MakeDateTime(2024, 1, 2, 3, 4, 5, 0)
  explicit DateTime(StringView text, StringView format = {});

  static constexpr DateTime PosInfinity() noexcept { return DateTime(detail::kPosInfTicks); }
  static constexpr DateTime NegInfinity() noexcept { return DateTime(detail::kNegInfTicks); }
  static constexpr DateTime NotADateTime() noexcept { return DateTime(detail::kNotADateTimeTicks); }

  // The system clock shifted by the process-wide local offset (0 here: universal time).
  static DateTime Now();
  // A system-clock point moved by an offset in minutes; boost::gregorian::bad_year for a date
  // outside 1400..9999.
  static DateTime FromTimePoint(std::chrono::system_clock::time_point point,
                                std::int16_t offsetMinutes);
  // The process-wide local offset. It starts at 0 and nothing changes it.
  static std::int16_t LocalOffsetMinutes() noexcept;
  static TimeDelta LocalOffset() noexcept;

  constexpr std::int64_t Ticks() const noexcept { return ticks_; }
  constexpr bool IsSpecial() const noexcept { return detail::IsSpecialTicks(ticks_); }
  constexpr bool IsNotADateTime() const noexcept { return ticks_ == detail::kNotADateTimeTicks; }
  constexpr bool IsPosInfinity() const noexcept { return ticks_ == detail::kPosInfTicks; }
  constexpr bool IsNegInfinity() const noexcept { return ticks_ == detail::kNegInfTicks; }

  // The date part; a special value gives the Date special of the same kind.
  Date DayNumber() const noexcept;
  // The time of day; a special value gives its own number.
  Time TimeOfDay() const noexcept;
  // 0 for every value whose date is outside 1400..9999 (every special value included).
  std::uint16_t Year() const noexcept;
  // These pass boost::gregorian::bad_year on for such values.
  std::uint16_t Month() const;
  std::uint16_t Day() const;
  std::uint32_t DayOfWeek() const;
  std::uint32_t Hour() const noexcept;
  std::uint32_t Minute() const noexcept;
  std::uint32_t Second() const noexcept;
  std::uint32_t Millisecond() const noexcept;

  DateTime& operator+=(DateTimeDelta delta) noexcept;
  DateTime& operator-=(DateTimeDelta delta) noexcept;
  friend DateTime operator+(DateTime t, DateTimeDelta delta) noexcept { return t += delta; }
  friend DateTime operator-(DateTime t, DateTimeDelta delta) noexcept { return t -= delta; }
  // Whole days and the remaining microseconds, both truncated toward zero.
  friend DateTimeDelta operator-(DateTime a, DateTime b) noexcept;

  friend constexpr bool operator==(DateTime a, DateTime b) noexcept { return a.ticks_ == b.ticks_; }
  friend constexpr bool operator!=(DateTime a, DateTime b) noexcept { return a.ticks_ != b.ticks_; }
  friend constexpr bool operator<(DateTime a, DateTime b) noexcept {
    return detail::LessTicks(a.ticks_, b.ticks_);
  }
  friend constexpr bool operator>(DateTime a, DateTime b) noexcept {
    return detail::LessTicks(b.ticks_, a.ticks_);
  }

  // Text by a placeholder format (see date_time_format.cpp for the language).
  //   DateTime::Format(t, L"%d.%m.%Y", DateNames::Default()) == L"05.03.2024"
  static std::wstring Format(DateTime value, StringView format, const DateNames& names);
  std::wstring ToString(const std::wstring& format) const;

  // "2024-03-05 07:08:09[.fff|.ffffff]" into a caller's buffer, or a special text; at most 26
  // characters for a finite value. Returns the written text.
  StringView ToIsoString(wchar_t* buffer, std::size_t capacity) const;
  StringView ToIsoStringZoned(wchar_t* buffer, std::size_t capacity) const;
  std::wstring ToText() const;
  std::wstring ToTextZoned() const;
  void WriteTo(Allocator<wchar_t>& out) const;

 private:
  std::int64_t ticks_ = detail::kNotADateTimeTicks;
};

// The positional formatter's argument kind: Format(L"%1%", value) writes the ISO text.
void ToString(const DateTime& value, Allocator<wchar_t>& out);

}  // namespace quor
