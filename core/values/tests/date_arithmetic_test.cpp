// Special-value arithmetic and ordering of the date and time types, delta totals and counted
// units.
#include <gtest/gtest.h>

#include <limits>

#include "core/values/date.h"
#include "core/values/date_time.h"
#include "core/values/date_time_make.h"
#include "core/values/date_time_warning.h"
#include "core/values/tests/date_log_capture.h"
#include "core/values/time_delta.h"
#include "core/values/time_interval.h"

namespace quor {
namespace {

// Drives the date and time types with finite and reserved 64-bit values and compares the results
// with written-out counts. The largest and smallest numbers act as plus and minus infinity, and
// the largest less one as "not a date". One table feeds the types that hold a single microsecond
// count and, through its subtraction rows, the difference of two DateTimes. The later tests cover
// values made of a day part and a microsecond part, where each part follows the same rules by
// itself. Tests that look at warnings create their LogCapture before the calls it has to record.
constexpr std::int64_t kPos = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kNeg = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kNad = kPos - 1;
constexpr std::int64_t kDay = 86'400'000'000;

// The whole special-value table, applied to every signed 64-bit type the same way.
struct ArithmeticCase {
  std::int64_t a;
  char op;
  std::int64_t b;
  std::int64_t expected;
};

// The rows encode a precedence: kNad absorbs the other operand, infinities that cancel give kNad,
// and a single infinity beats a finite number. Subtracting an infinity flips its sign, so 5 - kPos
// is kNeg.
constexpr ArithmeticCase kTable[] = {
    {kNad, '+', 5, kNad},
    {5, '+', kNad, kNad},
    {kNad, '-', kPos, kNad},
    {kPos, '-', kNad, kNad},
    {kPos, '+', kNeg, kNad},
    {kNeg, '+', kPos, kNad},
    {kPos, '-', kPos, kNad},
    {kNeg, '-', kNeg, kNad},
    {kPos, '+', 5, kPos},
    {kNeg, '+', 5, kNeg},
    {5, '+', kPos, kPos},
    {5, '+', kNeg, kNeg},
    {kPos, '+', kPos, kPos},
    {kNeg, '+', kNeg, kNeg},
    {kPos, '-', 5, kPos},
    {kNeg, '-', 5, kNeg},
    {kPos, '-', kNeg, kPos},
    {kNeg, '-', kPos, kNeg},
    {5, '-', kPos, kNeg},
    {5, '-', kNeg, kPos},
    {7, '+', -3, 4},
    {7, '-', 10, -3},
    // Finite operands wrap without a check: a sum that lands on a reserved number is special.
    {kPos - 2, '+', 1, kNad},
    {kNeg + 1, '-', 1, kNeg},
};

template <class T>
void CheckTable() {
  for (const ArithmeticCase& c : kTable) {
    const T result = c.op == '+' ? T(c.a) + T(c.b) : T(c.a) - T(c.b);
    EXPECT_EQ(result.Microseconds(), c.expected) << c.a << ' ' << c.op << ' ' << c.b;
    // The compound operators run on the same rows as the binary ones, so the two forms cannot
    // drift apart unnoticed.
    T inPlace(c.a);
    if (c.op == '+') {
      inPlace += T(c.b);
    } else {
      inPlace -= T(c.b);
    }
    EXPECT_EQ(inPlace.Microseconds(), c.expected);
  }
}

TEST(DateArithmeticTest, SpecialValueTableHoldsForEveryMicrosecondType) {
  CheckTable<Time>();
  CheckTable<TimeInterval>();
  CheckTable<TimeDelta>();
}

TEST(DateArithmeticTest, SpecialValueTableHoldsForDateTimeDifferences) {
  for (const ArithmeticCase& c : kTable) {
    // Subtracting two date-times is what yields a delta, so the '+' rows do not apply here.
    if (c.op != '-') continue;
    const DateTimeDelta d = DateTime(c.a) - DateTime(c.b);
    // A reserved result stays whole in the microsecond part, while a finite one leaves its
    // remainder there: 7 - 10 gives -3 microseconds and 0 days.
    EXPECT_EQ(d.Microseconds(),
              detail::IsSpecialTicks(c.expected) ? c.expected : c.expected % kDay);
    // The day part is the plain quotient even for a reserved result: kPos / kDay is 106751991, so
    // Days() alone does not reveal an infinity.
    EXPECT_EQ(d.Days(), c.expected / kDay);
  }
}

TEST(DateArithmeticTest, OrderingTreatsNotADateTimeAsUnordered) {
  const std::int64_t values[] = {kNeg, -1, 0, 1, kNad, kPos};
  for (std::int64_t a : values) {
    for (std::int64_t b : values) {
      // kNad is numerically above 1 and below kPos, so a bare integer comparison would order it.
      // It must compare false on both sides of <.
      const bool expected = a != kNad && b != kNad && a < b;
      EXPECT_EQ(TimeInterval(a) < TimeInterval(b), expected) << a << " < " << b;
      EXPECT_EQ(DateTime(a) < DateTime(b), expected);
      // Equality, unlike ordering, compares the raw counts, so kNad equals itself.
      EXPECT_EQ(TimeInterval(a) == TimeInterval(b), a == b);
    }
  }
  EXPECT_TRUE(DateTime::NotADateTime() == DateTime::NotADateTime());
  EXPECT_TRUE(Date::NegInfinity() < Date::CheckedCreate(1400, 1, 1));
  EXPECT_TRUE(Date::CheckedCreate(9999, 12, 31) < Date::PosInfinity());
  EXPECT_FALSE(Date::NotADate() < Date::PosInfinity());
  EXPECT_FALSE(Date::CheckedCreate(2000, 1, 1) < Date::NotADate());
}

TEST(DateArithmeticTest, DateTimeDifferenceSplitsIntoDaysAndMicroseconds) {
  const DateTime a = MakeDateTime(2024, 3, 5, 0, 0, 0, 0);
  const DateTime b = MakeDateTime(2024, 3, 6, 12, 0, 0, 0);
  EXPECT_EQ(b - a, DateTimeDelta(1, 43'200'000'000));
  // Both parts carry the sign: minus a day and a half is -1 day and -12 hours, not -2 days and +12
  // hours.
  EXPECT_EQ(a - b, DateTimeDelta(-1, -43'200'000'000));
  EXPECT_EQ(a + (b - a), b);
  EXPECT_EQ(b - (b - a), a);
}

TEST(DateArithmeticTest, DateTimePlusDeltaCombinesDateAndTimeRules) {
  const DateTime t = MakeDateTime(2024, 2, 28, 23, 0, 0, 0);
  // The day step goes from 28 to 29 February, as 2024 is a leap year, and the added hour then
  // carries 23:00 over midnight into 1 March.
  EXPECT_EQ(t + DateTimeDelta(1, 3'600'000'000), MakeDateTime(2024, 3, 1, 0, 0, 0, 0));
  EXPECT_EQ(t - DateTimeDelta(28, 0), MakeDateTime(2024, 1, 31, 23, 0, 0, 0));
  // A whole day given in the microsecond part still moves the date.
  EXPECT_EQ(t + DateTimeDelta(0, -kDay), MakeDateTime(2024, 2, 27, 23, 0, 0, 0));
  EXPECT_EQ(t + DateTimeDelta(kPos, 0), DateTime::PosInfinity());
  EXPECT_EQ(t - DateTimeDelta(kPos, 0), DateTime::NegInfinity());
  EXPECT_EQ(t + DateTimeDelta(0, kNeg), DateTime::NegInfinity());
  EXPECT_EQ(t + DateTimeDelta(kNad, 0), DateTime::NotADateTime());
  EXPECT_EQ(DateTime::PosInfinity() + DateTimeDelta(1, 1), DateTime::PosInfinity());
  // The infinite date meets the opposite infinity in the microsecond part, and the two cancel to
  // not-a-date-time.
  EXPECT_EQ(DateTime::PosInfinity() + DateTimeDelta(0, kNeg), DateTime::NotADateTime());
  EXPECT_EQ(DateTime::NotADateTime() + DateTimeDelta(0, 0), DateTime::NotADateTime());
}

TEST(DateArithmeticTest, DateArithmeticFollowsTheDateRuleAndVerifiesTheResult) {
  const Date d = Date::CheckedCreate(2024, 2, 28);
  EXPECT_EQ(d + 1, Date::CheckedCreate(2024, 2, 29));
  // 28 February is day 31 + 28 = 59 of the year, so going back 59 days reaches the last day of the
  // year before.
  EXPECT_EQ(d + -59, Date::CheckedCreate(2023, 12, 31));
  EXPECT_EQ(Date::CheckedCreate(2024, 3, 1) - d, 2);
  EXPECT_EQ(d - Date::CheckedCreate(2024, 3, 1), -2);
  // A date difference is a bare 64-bit day count, so callers must test it for the reserved numbers
  // before using it as a number of days.
  EXPECT_EQ(d - Date::PosInfinity(), kNeg);
  EXPECT_EQ(d - Date::NegInfinity(), kPos);
  EXPECT_EQ(Date::PosInfinity() - d, kPos);
  EXPECT_EQ(Date::PosInfinity() - Date::NegInfinity(), kPos);
  EXPECT_EQ(Date::PosInfinity() - Date::PosInfinity(), kNad);
  EXPECT_EQ(Date::NegInfinity() - Date::NegInfinity(), kNad);
  EXPECT_EQ(Date::NotADate() - d, kNad);

  // AddDays hands back a reserved result as a value. The operators + and += throw for the same
  // operands, as the loop below shows with d and kPos.
  EXPECT_EQ(Date::AddDays(Date::PosInfinity(), kNeg), Date::NotADate());
  EXPECT_EQ(Date::AddDays(Date::NegInfinity(), 5), Date::NegInfinity());
  EXPECT_EQ(Date::AddDays(d, kNad), Date::NotADate());
  EXPECT_EQ(Date::AddDays(d, kPos), Date::PosInfinity());

  // A result that is special or outside the calendar throws and leaves the date as it was.
  for (std::int64_t days : {kPos, kNeg, kNad, std::int64_t{3'000'000}, std::int64_t{-300'000}}) {
    // A new capture for each count ties the single expected warning to +=; the second throwing
    // call comes after the warnings are counted. From 2024, 3'000'000 days would pass the year
    // 10000 and -300'000 days would fall before 1400.
    testing::LogCapture log;
    Date date = d;
    try {
      date += days;
      ADD_FAILURE() << days;
    } catch (const DateTimeWarning& e) {
      EXPECT_EQ(e.ErrorCode(), 32001);
      EXPECT_EQ(e.Details(), L"Значение даты выходит за границы допустимых значений");
    }
    EXPECT_EQ(date, d);
    EXPECT_EQ(log.Warnings().size(), 1u);
    EXPECT_THROW(d + days, DateTimeWarning);
  }
}

TEST(DateArithmeticTest, DeltaTotalsKeepSpecialWords) {
  EXPECT_EQ(DateTimeDelta(1, 5).TotalMicroseconds(), kDay + 5);
  EXPECT_EQ(DateTimeDelta(-1, -5).TotalMicroseconds(), -kDay - 5);
  // The total is 86'400 s plus 1.5 s, with the half second dropped.
  EXPECT_EQ(DateTimeDelta(1, 1'500'000).TotalSeconds(), 86'401);
  // Division truncates toward zero: -1.5 ms becomes -1, where flooring would give -2.
  EXPECT_EQ(DateTimeDelta(0, -1'500).TotalMilliseconds(), -1);
  EXPECT_EQ(DateTimeDelta(0, 7).TotalNanoseconds(), 7000);
  // A reserved microsecond part decides the total, and the 3 days are ignored.
  EXPECT_EQ(DateTimeDelta(3, kPos).TotalMicroseconds(), kPos);
  EXPECT_EQ(DateTimeDelta(3, kNad).TotalMicroseconds(), kNad);
  EXPECT_EQ(TimeDelta(-2'500).TotalMilliseconds(), -2);
  // The parts are subtracted separately and not normalised, so 3 days and -2 microseconds keep
  // their different signs.
  EXPECT_EQ(DateTimeDelta(5, 1) - DateTimeDelta(2, 3), DateTimeDelta(3, -2));
  DateTimeDelta d(1, 1);
  d -= DateTimeDelta(kPos, 0);
  // The infinity stays in the day part, as 1 - kPos is kNeg, while the microseconds remain 1 - 0 =
  // 1.
  EXPECT_EQ(d, DateTimeDelta(kNeg, 1));
}

TEST(DateArithmeticTest, CountedUnitsBecomeDayAndMicrosecondDeltas) {
  struct Case {
    std::int64_t count;
    // Codes run from 0 for days through hours, minutes, seconds, milliseconds and microseconds to
    // 6 for nanoseconds, where a count is truncated toward zero: -1500 gives -1.
    int unit;
    DateTimeDelta expected;
  };
  const Case cases[] = {
      {2, 0, {2, 0}},
      {(std::int64_t{1} << 32) + 3, 0, {3, 0}},  // days come from the low 32 bits
      {48, 1, {0, 48 * 3'600'000'000LL}},        // no carrying into days
      {3, 2, {0, 180'000'000}},
      {4, 3, {0, 4'000'000}},
      {5, 4, {0, 5'000}},
      {6, 5, {0, 6}},
      {1500, 6, {0, 1}},
      {-1500, 6, {0, -1}},
  };
  testing::LogCapture log;
  for (const Case& c : cases) {
    EXPECT_EQ(ToDateTimeDelta({c.count, c.unit}), c.expected) << c.count << " unit " << c.unit;
  }
  EXPECT_TRUE(log.records().empty());

  // An unknown unit does not throw: the result is a default delta and the log gets one warning.
  EXPECT_EQ(ToDateTimeDelta({10, 7}), DateTimeDelta());
  ASSERT_EQ(log.Warnings().size(), 1u);
  EXPECT_EQ(log.Warnings()[0], L"DateTimeDelta: Неизвестная единица измерения (7)");
  EXPECT_EQ(log.records()[0].level, 1);

  EXPECT_EQ(TimeDelta::FromUnits(5, 4), TimeDelta(5000));
  // TimeDelta has no separate day part, so days turn into microseconds here.
  EXPECT_EQ(TimeDelta::FromUnits(2, 0), TimeDelta(2 * kDay));
  EXPECT_EQ(TimeDelta::FromUnits(1, -1), TimeDelta(0));
  // The same capture still holds the DateTimeDelta warning from above, hence the look at the last
  // entry.
  EXPECT_EQ(log.Warnings().back(), L"TimeDelta: Неизвестная единица измерения (-1)");
}

}  // namespace
}  // namespace quor
