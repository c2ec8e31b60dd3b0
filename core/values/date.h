// Calendar date as a Julian Day Number on the proleptic Gregorian calendar (years 1400..9999),
// with +infinity, -infinity and not-a-date.
#pragma once

#include <cstdint>
#include <string>

#include "core/text/string_view.h"
#include "core/values/detail/special_ticks.h"

namespace quor {

template <class C>
class Allocator;

struct YearMonthDay {
  int year = 0;
  int month = 0;
  int day = 0;
};

class Date {
 public:
  static constexpr std::uint32_t kPosInfDay = 0xFFFFFFFFu;
  static constexpr std::uint32_t kNegInfDay = 0;
  static constexpr std::uint32_t kNotADateDay = 0xFFFFFFFEu;
  static constexpr std::uint32_t kFirstDay = 2'232'400;  // 1400-01-01
  static constexpr std::uint32_t kLastDay = 5'373'484;   // 9999-12-31

  // Not-a-date, as the calendar library leaves an unset date.
  constexpr Date() noexcept = default;
  constexpr explicit Date(std::uint32_t dayNumber) noexcept : day_(dayNumber) {}
  // Parses the text by the format (empty: "%Y-%m-%d"); DateTimeWarning on failure.
  explicit Date(StringView text, StringView format = {});

  static constexpr Date PosInfinity() noexcept { return Date(kPosInfDay); }
  static constexpr Date NegInfinity() noexcept { return Date(kNegInfDay); }
  static constexpr Date NotADate() noexcept { return Date(kNotADateDay); }

  // Validated construction: throws DateTimeWarning (code 32001) for a year outside 1400..9999,
  // a month outside 1..12 (pass -1 for any unknown month), a day outside 1..31 or a day its
  // month does not have.   Date::CheckedCreate(2000, 1, 1).DayNumber() == 2'451'545
  static Date CheckedCreate(int year, int month, int day);
  // Today's date in the operating system's local calendar.
  static Date Today();

  constexpr std::uint32_t DayNumber() const noexcept { return day_; }
  constexpr bool IsSpecial() const noexcept {
    return day_ == kPosInfDay || day_ == kNegInfDay || day_ == kNotADateDay;
  }
  constexpr bool IsNotADate() const noexcept { return day_ == kNotADateDay; }
  constexpr bool IsPosInfinity() const noexcept { return day_ == kPosInfDay; }
  constexpr bool IsNegInfinity() const noexcept { return day_ == kNegInfDay; }

  // The calendar fields; boost::gregorian::bad_year for every special day and every day
  // outside the years 1400..9999.
  YearMonthDay ToYearMonthDay() const;
  // 0 Sunday .. 6 Saturday; the same failures as ToYearMonthDay.
  unsigned DayOfWeek() const;

  // Adds a day count that may itself be special; the result must be a finite date in
  // 1400..9999, else DateTimeWarning (code 32001) and the date is left as it was.
  Date& operator+=(std::int64_t days);
  Date operator+(std::int64_t days) const {
    Date result(*this);
    result += days;
    return result;
  }
  // The signed day difference, special when either side is.
  std::int64_t operator-(Date other) const noexcept;

  friend constexpr bool operator==(Date a, Date b) noexcept { return a.day_ == b.day_; }
  friend constexpr bool operator!=(Date a, Date b) noexcept { return a.day_ != b.day_; }
  // Not-a-date is unordered; the infinities are the ends of the unsigned range.
  friend constexpr bool operator<(Date a, Date b) noexcept {
    return a.day_ != kNotADateDay && b.day_ != kNotADateDay && a.day_ < b.day_;
  }
  friend constexpr bool operator>(Date a, Date b) noexcept { return b < a; }

  // "2024-01-02", or the special texts.
  void ToText(Allocator<wchar_t>& out) const;
  std::wstring ToString() const;

  // The plain date rule of the special-value arithmetic, without verification (date-time
  // arithmetic uses it on its date part).
  static Date AddDays(Date date, std::int64_t days) noexcept;

 private:
  std::uint32_t day_ = kNotADateDay;
};

// Julian Day Number of a Gregorian date; no range check.
constexpr std::int64_t DayNumberFromCivil(int year, int month, int day) noexcept {
  const std::int64_t a = (14 - month) / 12;
  const std::int64_t y = static_cast<std::int64_t>(year) + 4800 - a;
  const std::int64_t m = month + 12 * a - 3;
  return day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
}

constexpr bool IsLeapYear(int year) noexcept {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

constexpr int DaysInMonth(int year, int month) noexcept {
  switch (month) {
    case 4:
    case 6:
    case 9:
    case 11:
      return 30;
    case 2:
      return IsLeapYear(year) ? 29 : 28;
    default:
      return 31;
  }
}

// The positional formatter's argument kind: Format(L"%1%", value) writes "2024-01-02".
void ToString(const Date& value, Allocator<wchar_t>& out);

}  // namespace quor
