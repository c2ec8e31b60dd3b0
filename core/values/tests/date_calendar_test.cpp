// Calendar conversions and validated construction of dates, times and date-times, checked
// against Boost.Date_Time as the oracle.
#include <gtest/gtest.h>

#include <boost/date_time/gregorian/gregorian.hpp>
#include <chrono>

#include "core/values/date.h"
#include "core/values/date_time.h"
#include "core/values/date_time_make.h"
#include "core/values/date_time_warning.h"
#include "core/values/detail/calendar.h"
#include "core/values/tests/date_log_capture.h"

namespace quor {
namespace {

// Compares calendar conversions with Boost.Date_Time over the whole supported range, then checks
// construction and component access against written-out values. A date is a day number equal to
// Boost's Julian day number, from 1400-01-01 to 9999-12-31, and a date-time counts microseconds on
// the same numbering. Construction fails in two ways: Date::CheckedCreate and MakeTimeOfDay throw
// DateTimeWarning, while MakeDateTime throws either that or a Boost exception, depending on which
// check refuses the value. The loop over days uses ASSERT, so a broken conversion stops at its
// first wrong day instead of reporting millions.
TEST(DateCalendarTest, EveryDayAgreesWithBoostOnDayNumberAndWeekday) {
  boost::gregorian::date day(1400, 1, 1);
  const boost::gregorian::date last(9999, 12, 31);
  std::int64_t expectedNumber = Date::kFirstDay;
  for (; day <= last; day += boost::gregorian::days(1), ++expectedNumber) {
    const auto ymd = day.year_month_day();
    const int y = ymd.year, m = ymd.month, d = ymd.day;
    const std::int64_t number = DayNumberFromCivil(y, m, d);
    ASSERT_EQ(number, static_cast<std::int64_t>(day.julian_day()))
        << boost::gregorian::to_iso_string(day);
    ASSERT_EQ(number, expectedNumber);
    const YearMonthDay back = detail::CivilFromDayNumber(number);
    ASSERT_TRUE(back.year == y && back.month == m && back.day == d) << number;
    ASSERT_EQ(Date(static_cast<std::uint32_t>(number)).DayOfWeek(),
              static_cast<unsigned>(day.day_of_week().as_number()));
  }
  EXPECT_EQ(expectedNumber - 1, Date::kLastDay);
}

TEST(DateCalendarTest, ConversionsOutsideTheCalendarRaiseBadYear) {
  // These are the day just before the calendar, the day just after it, and the three reserved
  // numbers.
  for (std::uint32_t n : {Date::kFirstDay - 1, Date::kLastDay + 1, Date::kNegInfDay,
                          Date::kNotADateDay, Date::kPosInfDay}) {
    EXPECT_THROW(Date(n).ToYearMonthDay(), boost::gregorian::bad_year) << n;
  }
}

TEST(DateCalendarTest, CheckedCreateAcceptsLeapDaysAndRefusesWhatTheCalendarLacks) {
  EXPECT_EQ(Date::CheckedCreate(2020, 2, 29).DayNumber(),
            boost::gregorian::date(2020, 2, 29).julian_day());
  // 2000 is a leap year because 400 divides it; 1900, refused in the cases below, is divisible by
  // 100 but not by 400.
  EXPECT_EQ(Date::CheckedCreate(2000, 2, 29).DayNumber(),
            boost::gregorian::date(2000, 2, 29).julian_day());
  EXPECT_EQ(Date::CheckedCreate(1400, 1, 1).DayNumber(), 2'232'400u);
  EXPECT_EQ(Date::CheckedCreate(9999, 12, 31).DayNumber(), 5'373'484u);

  struct Case {
    int year, month, day;
    const wchar_t* details;
  };
  // There are two kinds of refusal. A component outside its own range is reported with that range,
  // while a day within 1..31 that the month lacks is reported with the month and year: 29 is a
  // valid day number, but February 2021 has 28 days.
  const Case cases[] = {
      {2021, 2, 29, L"Некорректный день 29 для месяца 2 года 2021"},
      {1900, 2, 29, L"Некорректный день 29 для месяца 2 года 1900"},
      {2021, 4, 31, L"Некорректный день 31 для месяца 4 года 2021"},
      {1399, 1, 1, L"Значение года 1399 выходит за границы диапазона [1400..9999]"},
      {10000, 1, 1, L"Значение года 10000 выходит за границы диапазона [1400..9999]"},
      {2021, -1, 1, L"Значение месяца -1 выходит за границы диапазона [1..12]"},
      {2021, 13, 1, L"Значение месяца 13 выходит за границы диапазона [1..12]"},
      {2021, 1, 32, L"Значение дня 32 выходит за границы диапазона [1..31]"},
      {2021, 1, 0, L"Значение дня 0 выходит за границы диапазона [1..31]"},
  };
  for (const Case& c : cases) {
    // Each case gets its own capture, so the count of one warning belongs to this case alone.
    testing::LogCapture log;
    try {
      Date::CheckedCreate(c.year, c.month, c.day);
      ADD_FAILURE() << c.year << "-" << c.month << "-" << c.day;
    } catch (const DateTimeWarning& e) {
      EXPECT_EQ(e.ErrorCode(), 32001);
      EXPECT_EQ(e.ErrorType(), kErrorTypeWarning);
      EXPECT_EQ(e.Details(), c.details);
      EXPECT_EQ(e.Message(), c.details);  // no translator: the text itself
      // The size is asserted before the first warning is read, as indexing an empty list would be
      // undefined behaviour.
      ASSERT_EQ(log.Warnings().size(), 1u);
      EXPECT_EQ(log.Warnings()[0], c.details);
    }
  }
}

TEST(DateCalendarTest, DateTimeWarningListsItsTypeChainBaseFirst) {
  try {
    MakeTimeOfDay(24, 0, 0, 0);
    FAIL();
  } catch (const Exception& e) {
    const auto chain = e.TypeHierarchy();
    // The elements are dereferenced below, so a chain of another length must end the test here.
    ASSERT_EQ(chain.size(), 3u);
    EXPECT_EQ(*chain[0], typeid(Exception));
    EXPECT_EQ(*chain[1], typeid(WarningException));
    EXPECT_EQ(*chain[2], typeid(DateTimeWarning));
    EXPECT_EQ(e.Details(), L"Задано неверное время, час задан числом 24");
  }
  EXPECT_THROW(MakeTimeOfDay(-1, 0, 0, 0), DateTimeWarning);
}

TEST(DateCalendarTest, MakeTimeOfDayKeepsTheFractionAndSignRules) {
  // The part of the fraction below one second is what counts: 1:02:03 is 3'723 s, and 1'500'000
  // adds 500'000 microseconds, not 1'500'000.
  EXPECT_EQ(MakeTimeOfDay(1, 2, 3, 1'500'000).Microseconds(), 3'723'500'000);
  EXPECT_EQ(MakeTimeOfDay(23, 59, 59, 999'999).Microseconds(), 86'399'999'999);
  // Minutes and seconds are not range-checked; defaults may carry any value.
  EXPECT_EQ(MakeTimeOfDay(0, 90, 0, 0).Microseconds(), 5'400'000'000);
  // One negative component makes the whole time negative.
  EXPECT_EQ(MakeTimeOfDay(1, -2, 3, 0).Microseconds(), -(3600 + 120 + 3) * 1'000'000LL);
  // The magnitudes are added before the sign is applied, so 1 s and -500'000 microseconds give
  // -1.5 s rather than 0.5 s.
  EXPECT_EQ(MakeTimeOfDay(0, 0, 1, -500'000).Microseconds(), -1'500'000);
}

TEST(DateCalendarTest, MakeDateTimeRaisesTheErrorOfEachCheck) {
  // Ticks are the day number times the microseconds in a day; 1 January 2000 is day 2'451'545.
  EXPECT_EQ(MakeDateTime(2000, 1, 1, 0, 0, 0, 0).Ticks(), 2'451'545LL * 86'400'000'000LL);
  EXPECT_EQ(MakeDateTime(2024, 3, 5, 7, 8, 9, 120'000),
            DateTime(Date::CheckedCreate(2024, 3, 5), MakeTimeOfDay(7, 8, 9, 120'000)));

  // Takes a callable and demands the bare form of the warning: code -1, an empty message and the
  // text in the details alone. CheckedCreate, by contrast, gives code 32001, fills the message and
  // writes to the log.
  const auto detailsOnly = [](auto make) {
    try {
      make();
      ADD_FAILURE();
    } catch (const DateTimeWarning& e) {
      EXPECT_EQ(e.ErrorCode(), -1);
      EXPECT_EQ(e.Details(), L"Выход за пределы допустимых значений при создании даты");
      EXPECT_TRUE(e.Message().empty());
    }
  };
  // Created before the calls, so the empty log afterwards shows that these refusals are not
  // logged.
  testing::LogCapture log;
  detailsOnly([] { MakeDateTime(70000, 1, 1, 0, 0, 0, 0); });
  detailsOnly([] { MakeDateTime(2021, 13, 1, 0, 0, 0, 0); });
  detailsOnly([] { MakeDateTime(2021, 1, 70000, 0, 0, 0, 0); });
  EXPECT_TRUE(log.records().empty());

  // The year 1399 and day 0 get past the check that raises the bare warning and are refused with
  // Boost's exceptions. A caller that catches just DateTimeWarning would miss them.
  EXPECT_THROW(MakeDateTime(1399, 1, 1, 0, 0, 0, 0), boost::gregorian::bad_year);
  EXPECT_THROW(MakeDateTime(2021, 1, 0, 0, 0, 0, 0), boost::gregorian::bad_day_of_month);
  try {
    MakeDateTime(2021, 2, 30, 0, 0, 0, 0);
    FAIL();
  } catch (const boost::gregorian::bad_day_of_month& e) {
    EXPECT_STREQ(e.what(), "Day of month is not valid for year");
  }
  // The date is valid here, so it is the hour that fails, with the same exception type
  // MakeTimeOfDay raises.
  EXPECT_THROW(MakeDateTime(2021, 2, 28, 24, 0, 0, 0), DateTimeWarning);
}

TEST(DateCalendarTest, ComponentsOfFiniteAndSpecialValues) {
  const DateTime t = MakeDateTime(2024, 3, 5, 7, 8, 9, 123'456);
  EXPECT_EQ(t.Year(), 2024);
  EXPECT_EQ(t.Month(), 3);
  EXPECT_EQ(t.Day(), 5);
  EXPECT_EQ(t.DayOfWeek(), 2u);  // a Tuesday
  EXPECT_EQ(t.Hour(), 7u);
  EXPECT_EQ(t.Minute(), 8u);
  EXPECT_EQ(t.Second(), 9u);
  // The 123'456 microseconds are cut to whole milliseconds.
  EXPECT_EQ(t.Millisecond(), 123u);
  EXPECT_EQ(t.DayNumber(), Date::CheckedCreate(2024, 3, 5));
  EXPECT_EQ(t.TimeOfDay(), MakeTimeOfDay(7, 8, 9, 123'456));

  for (DateTime special :
       {DateTime::PosInfinity(), DateTime::NegInfinity(), DateTime::NotADateTime()}) {
    // Year gives 0 for a reserved value while Month and DayOfWeek throw, so code that reads
    // components should test for special values first.
    EXPECT_EQ(special.Year(), 0);
    EXPECT_THROW(special.Month(), boost::gregorian::bad_year);
    EXPECT_THROW(special.DayOfWeek(), boost::gregorian::bad_year);
    // The time of day carries the reserved count unchanged instead of a remainder within a day, so
    // an infinity survives the split into date and time.
    EXPECT_EQ(special.TimeOfDay().Microseconds(), special.Ticks());
  }
  EXPECT_EQ(DateTime::PosInfinity().DayNumber(), Date::PosInfinity());
  EXPECT_EQ(DateTime::NegInfinity().DayNumber(), Date::NegInfinity());
  EXPECT_EQ(DateTime::NotADateTime().DayNumber(), Date::NotADate());
  EXPECT_TRUE(DateTime().IsNotADateTime());
}

TEST(DateCalendarTest, FromTimePointFloorsNegativeTimesAndAppliesTheOffset) {
  using namespace std::chrono;
  // 500 ns before the epoch must round down to -1 microsecond, the last one of 31 December 1969.
  // Truncation would give 0 and the wrong day.
  const system_clock::time_point beforeEpoch{nanoseconds(-500)};
  const DateTime t = DateTime::FromTimePoint(beforeEpoch, 0);
  EXPECT_EQ(t.DayNumber(), Date::CheckedCreate(1969, 12, 31));
  EXPECT_EQ(t.TimeOfDay().Microseconds(), 86'399'999'999);

  const system_clock::time_point noon{seconds(1'700'000'000)};  // 2023-11-14 22:13:20 UTC
  EXPECT_EQ(DateTime::FromTimePoint(noon, 0), MakeDateTime(2023, 11, 14, 22, 13, 20, 0));
  // The offset is in minutes and is added to UTC: 22:13:20 plus 120 minutes is 00:13:20 on the
  // next day, and -1440 goes back one full day.
  EXPECT_EQ(DateTime::FromTimePoint(noon, 120), MakeDateTime(2023, 11, 15, 0, 13, 20, 0));
  EXPECT_EQ(DateTime::FromTimePoint(noon, -1440), MakeDateTime(2023, 11, 13, 22, 13, 20, 0));
}

TEST(DateCalendarTest, ClockSourcesAgreeWithTheSystemClock) {
  // The bounds below are built with offset 0, which agrees with this local offset.
  EXPECT_EQ(DateTime::LocalOffsetMinutes(), 0);
  EXPECT_EQ(DateTime::LocalOffset(), TimeDelta(0));
  const auto before = std::chrono::system_clock::now();
  const DateTime now = DateTime::Now();
  const Time timeNow = Time::Now();
  const auto after = std::chrono::system_clock::now();
  // The two clock reads bracket Now(). Both bounds pass through FromTimePoint and so are floored
  // to microseconds too; "not less than" lets readings within one microsecond count as equal.
  EXPECT_FALSE(now < DateTime::FromTimePoint(before, 0));
  EXPECT_FALSE(DateTime::FromTimePoint(after, 0) < now);
  EXPECT_GE(timeNow.Microseconds(), 0);
  EXPECT_LT(timeNow.Microseconds(), 86'400'000'000);

  const boost::gregorian::date local = boost::gregorian::day_clock::local_day();
  const Date today = Date::Today();
  // Around midnight the two reads may straddle a day.
  EXPECT_LE(std::llabs(static_cast<long long>(today.DayNumber()) -
                       static_cast<long long>(local.julian_day())),
            1);
}

}  // namespace
}  // namespace quor
