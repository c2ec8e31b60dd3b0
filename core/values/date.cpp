// Calendar dates: day-number conversions, validated construction, today's date, day arithmetic
// with special values and the date text.
#include "core/values/date.h"

#include <time.h>

#include <boost/date_time/gregorian/greg_day.hpp>
#include <boost/date_time/gregorian/greg_month.hpp>
#include <boost/date_time/gregorian/greg_year.hpp>
#include <stdexcept>

#include "core/text/allocator.h"
#include "core/text/error_log.h"
#include "core/text/translate.h"
#include "core/values/date_time_warning.h"
#include "core/values/detail/calendar.h"
#include "core/values/detail/date_text.h"

namespace quor {

namespace detail {

YearMonthDay CivilFromDayNumber(std::int64_t dayNumber) noexcept {
  // Day number -> civil date in the proleptic Gregorian calendar (the classic Fliegel-Van
  // Flandern inversion), in 64-bit so that every unsigned 32-bit day number is safe.
  const std::int64_t a = dayNumber + 32044;
  // A span of 400 years has 146097 days and one of 4 years has 1461, so b counts whole centuries
  // and d the years within the century. Day 2451545 gives b = 67, c = 36465, d = 99, e = 306 and m
  // = 10, which is 2000-01-01.
  const std::int64_t b = (4 * a + 3) / 146097;
  const std::int64_t c = a - 146097 * b / 4;
  const std::int64_t d = (4 * c + 3) / 1461;
  const std::int64_t e = c - 1461 * d / 4;
  // Months are counted from March, 0 to 11, which puts the leap day at the end of the counted
  // year. January and February come out as 10 and 11, and m / 10 then moves them into the next
  // calendar year.
  const std::int64_t m = (5 * e + 2) / 153;
  YearMonthDay ymd;
  ymd.day = static_cast<int>(e - (153 * m + 2) / 5 + 1);
  ymd.month = static_cast<int>(m + 3 - 12 * (m / 10));
  ymd.year = static_cast<int>(100 * b + d - 4800 + m / 10);
  return ymd;
}

YearMonthDay CheckedCivilFromDayNumber(std::int64_t dayNumber) {
  // The three special day numbers lie outside these bounds, so they fail here as well. bad_year
  // derives from std::out_of_range, which is what Date::operator+= catches.
  if (dayNumber < Date::kFirstDay || dayNumber > Date::kLastDay) {
    throw boost::gregorian::bad_year();
  }
  return CivilFromDayNumber(dayNumber);
}

unsigned WeekdayOfCivil(const YearMonthDay& ymd) noexcept {
  // January and February are counted as months 11 and 12 of the year before. For 2000-01-01, y =
  // 1999 and m = 11 give the sum 2512, and 2512 % 7 = 6, a Saturday.
  const int a = (14 - ymd.month) / 12;
  const int y = ymd.year - a;
  const int m = ymd.month + 12 * a - 2;
  return static_cast<unsigned>((ymd.day + y + y / 4 - y / 100 + y / 400 + (31 * m) / 12) % 7);
}

std::int64_t MidnightTicks(Date date) noexcept {
  // Special day numbers are markers, not counts, so they are mapped to their tick markers before
  // the multiplication.
  if (date.IsPosInfinity()) return kPosInfTicks;
  if (date.IsNegInfinity()) return kNegInfTicks;
  if (date.IsNotADate()) return kNotADateTimeTicks;
  return static_cast<std::int64_t>(date.DayNumber()) * kMicrosecondsPerDay;
}

}  // namespace detail

namespace {

constexpr wchar_t kYearRange[] = L"Значение года %1% выходит за границы диапазона [%2%..%3%]";
constexpr wchar_t kMonthRange[] = L"Значение месяца %1% выходит за границы диапазона [%2%..%3%]";
constexpr wchar_t kDayRange[] = L"Значение дня %1% выходит за границы диапазона [%2%..%3%]";
constexpr wchar_t kDayForMonth[] = L"Некорректный день %1% для месяца %2% года %3%";
constexpr wchar_t kDateOutOfRange[] = L"Значение даты выходит за границы допустимых значений";

// These are the years of Date::kFirstDay and Date::kLastDay; the two pairs have to change
// together.
constexpr int kFirstYear = 1400;
constexpr int kLastYear = 9999;

}  // namespace

Date Date::CheckedCreate(int year, int month, int day) {
  if (year < kFirstYear || year > kLastYear) {
    ThrowDateTimeWarning(kYearRange, year, kFirstYear, kLastYear);
  }
  if (month < 1 || month > 12) ThrowDateTimeWarning(kMonthRange, month, 1, 12);
  if (day < 1 || day > 31) ThrowDateTimeWarning(kDayRange, day, 1, 31);
  // Must follow the month check, because DaysInMonth returns 31 for a month it does not know.
  // 2023-02-29 passes the 1..31 test and is caught here, as that February has 28 days.
  if (day > DaysInMonth(year, month)) ThrowDateTimeWarning(kDayForMonth, day, month, year);
  return Date(static_cast<std::uint32_t>(DayNumberFromCivil(year, month, day)));
}

Date Date::Today() {
  const time_t now = ::time(nullptr);
  struct tm local {};
  // localtime_r fills the caller's own struct, so concurrent calls do not overwrite each other as
  // they could with localtime's shared buffer.
  if (!::localtime_r(&now, &local)) {
    throw std::runtime_error("could not convert calendar time to local time");
  }
  // tm_year counts from 1900 and tm_mon from 0.
  const int year = local.tm_year + 1900;
  const int month = local.tm_mon + 1;
  if (year < kFirstYear || year > kLastYear) throw boost::gregorian::bad_year();
  if (month < 1 || month > 12) throw boost::gregorian::bad_month();
  if (local.tm_mday < 1 || local.tm_mday > DaysInMonth(year, month)) {
    throw boost::gregorian::bad_day_of_month();
  }
  return Date(static_cast<std::uint32_t>(DayNumberFromCivil(year, month, local.tm_mday)));
}

YearMonthDay Date::ToYearMonthDay() const { return detail::CheckedCivilFromDayNumber(day_); }

unsigned Date::DayOfWeek() const { return detail::WeekdayOfCivil(ToYearMonthDay()); }

// The day count uses the tick markers for its special values. Not-a-date on either side wins,
// opposite infinities give not-a-date, and otherwise an infinity on either side decides the
// result.
Date Date::AddDays(Date date, std::int64_t days) noexcept {
  if (date.IsNotADate() || days == detail::kNotADateTimeTicks) return NotADate();
  const bool daysPosInf = days == detail::kPosInfTicks;
  const bool daysNegInf = days == detail::kNegInfTicks;
  if (date.IsPosInfinity()) return daysNegInf ? NotADate() : date;
  if (date.IsNegInfinity()) return daysPosInf ? NotADate() : date;
  if (daysPosInf) return PosInfinity();
  if (daysNegInf) return NegInfinity();
  // Unsigned addition wraps modulo 2^32, so a negative count subtracts: -1 becomes 0xFFFFFFFF, and
  // 2451545 plus that is 2451544. The result may leave the calendar range; operator+= checks for
  // that.
  return Date(date.day_ + static_cast<std::uint32_t>(days));
}

Date& Date::operator+=(std::int64_t days) {
  const Date result = AddDays(*this, days);
  try {
    // Called only for its range check; the fields are thrown away. An infinite or not-a-date
    // result fails here too.
    result.ToYearMonthDay();
  } catch (const std::out_of_range&) {
    // The date is left as it was: a caller that catches the warning keeps a usable value.
    LogWarning(kDateOutOfRange);
    throw DateTimeWarning(kDateTimeRangeErrorCode, kDateOutOfRange,
                          lang::Translate(kDateOutOfRange));
  }
  *this = result;
  return *this;
}

// Special values are settled before any arithmetic. Two equal infinities have no defined distance
// and give not-a-date; otherwise an infinite left side keeps its sign and an infinite right side
// gives the opposite one.
std::int64_t Date::operator-(Date other) const noexcept {
  if (IsNotADate() || other.IsNotADate()) return detail::kNotADateTimeTicks;
  if (IsPosInfinity()) {
    return other.IsPosInfinity() ? detail::kNotADateTimeTicks : detail::kPosInfTicks;
  }
  if (IsNegInfinity()) {
    return other.IsNegInfinity() ? detail::kNotADateTimeTicks : detail::kNegInfTicks;
  }
  if (other.IsPosInfinity()) return detail::kNegInfTicks;
  if (other.IsNegInfinity()) return detail::kPosInfTicks;
  // Both sides are widened to signed 64 bits first; subtracting the unsigned day numbers directly
  // would wrap when the other date is later.
  return static_cast<std::int64_t>(day_) - static_cast<std::int64_t>(other.day_);
}

void Date::ToText(Allocator<wchar_t>& out) const {
  detail::TextBuffer<16> text;
  if (IsNotADate()) {
    text.Append(detail::kNotADateTimeText);
  } else if (IsPosInfinity()) {
    text.Append(detail::kPosInfinityText);
  } else if (IsNegInfinity()) {
    text.Append(detail::kNegInfinityText);
  } else {
    // Uses the unchecked conversion, so a day number outside 1400..9999 is still written as text
    // where ToYearMonthDay would throw.
    const YearMonthDay ymd = detail::CivilFromDayNumber(day_);
    text.AppendNumber(ymd.year, 4);
    text.Append(L'-');
    text.AppendNumber(ymd.month, 2);
    text.Append(L'-');
    text.AppendNumber(ymd.day, 2);
  }
  out.Write(text.data(), text.size());
}

std::wstring Date::ToString() const {
  std::wstring result;
  StlContainerAllocator<std::wstring> out(result);
  ToText(out);
  out.Commit(out.end - out.start);
  return result;
}

}  // namespace quor
