// Interval texts: the ISO writer and the reader of both syntaxes with and without years and
// months, their errors, and the ISO round trip.
#include "core/values/time_interval.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "core/text/exception.h"

namespace quor {
namespace {

// Intervals are compared as signed microsecond counts, built from the constants below. Parse is
// driven by tables that give a text, whether years and months are allowed, and the syntax, and its
// failures are checked by their exact details. ToString has its own table, and a last test feeds
// its output back to Parse. That round trip works on whole milliseconds because the writer keeps
// no finer digits.
constexpr std::int64_t kSecond = 1'000'000;
constexpr std::int64_t kIntervalMinute = 60 * kSecond;
constexpr std::int64_t kIntervalHour = 60 * kIntervalMinute;
constexpr std::int64_t kIntervalDay = 24 * kIntervalHour;

constexpr int kText = TimeInterval::kTextSyntax;
constexpr int kIso = TimeInterval::kIsoSyntax;

struct ParseCase {
  const wchar_t* text;
  // This governs only the date part: the M in PT1M means minutes either way.
  bool yearsAndMonths;
  int syntax;
  std::int64_t expected;
};

TEST(TimeIntervalTest, ReadsAllFourSyntaxes) {
  // A sign in ISO text belongs to its own field, so PT-1H30M is -60 + 30 = -30 minutes, while a
  // sign before a clock time covers all of it, so -01:30:00 is -90 minutes. A clock time of two
  // parts is hours and seconds: 04:05 is 4 hours and 5 seconds. A year is 365.25 * 24 = 8766 hours
  // and a month 30 * 24 = 720, so P1Y2M3W4DT5H is 8766 + 1440 + 504 + 96 + 5 = 10811 hours.
  const ParseCase cases[] = {
      // ISO, years and months not allowed.
      {L"P", false, kIso, 0},
      {L"PT", false, kIso, 0},
      {L"P0D", false, kIso, 0},
      {L"P1DT2H", false, kIso, 26 * kIntervalHour},
      {L"\"P1DT2H\"", false, kIso, 26 * kIntervalHour},
      {L"p1dt2h", false, kIso, 26 * kIntervalHour},
      {L"P2W", false, kIso, 14 * kIntervalDay},
      {L"PT1M", false, kIso, kIntervalMinute},
      {L"PT-1H30M", false, kIso, -30 * kIntervalMinute},
      {L"PT1.5S", false, kIso, 1'500'000},
      {L"PT+2.0000005S", false, kIso, 2 * kSecond + 1},  // rounded to six digits
      {L"PT0.9999996S", false, kIso, kSecond},
      {L"PT-0.25S", false, kIso, -250'000},
      // Whole seconds beyond 32 bits are kept, not wrapped.
      {L"PT3000000000S", false, kIso, 3'000'000'000 * kSecond},
      {L"PT-3000000000.5S", false, kIso, -3'000'000'000 * kSecond - 500'000},
      {L"P1W2DT3H4M5.006S", false, kIso, 9 * kIntervalDay + 3 * kIntervalHour + 4 * kIntervalMinute + 5'006'000},
      // ISO with years (365.25 days) and months (30 days).
      {L"P1Y", true, kIso, 8766 * kIntervalHour},
      {L"P1M", true, kIso, 720 * kIntervalHour},
      {L"PT1M", true, kIso, kIntervalMinute},
      {L"P1Y2M3W4DT5H", true, kIso, (8766 + 1440 + 504 + 96 + 5) * kIntervalHour},
      {L"P-1Y", true, kIso, -8766 * kIntervalHour},
      // Date hours beyond 64 bits read as the infinity of their sign.
      {L"P9223372036854775807D", false, kIso, std::numeric_limits<std::int64_t>::max()},
      {L"P-9223372036854775807D", false, kIso, std::numeric_limits<std::int64_t>::min()},
      // Counted units and a clock time.
      {L"", false, kText, 0},
      {L"2 days 03:04:05", false, kText, 2 * kIntervalDay + 3 * kIntervalHour + 4 * kIntervalMinute + 5 * kSecond},
      {L"1 day", false, kText, kIntervalDay},
      {L"1 week 1 day", false, kText, 8 * kIntervalDay},
      {L"-01:30:00", false, kText, -90 * kIntervalMinute},
      {L"+01:30:00", false, kText, 90 * kIntervalMinute},
      {L"04:05", false, kText, 4 * kIntervalHour + 5 * kSecond},
      {L"5", false, kText, 5 * kSecond},
      {L"1:2:3.5", false, kText, kIntervalHour + 2 * kIntervalMinute + 3'500'000},
      {L"1 DAY 00:00:01", false, kText, kIntervalDay + kSecond},
      {L"1 year 2 mons 3 days 01:00:00", true, kText, (8766 + 1440 + 72 + 1) * kIntervalHour},
      {L"2 years", true, kText, 2 * 8766 * kIntervalHour},
      {L"1 day -01:00:00", false, kText, 23 * kIntervalHour},
  };
  for (const ParseCase& c : cases) {
    EXPECT_EQ(TimeInterval::Parse(c.text, c.yearsAndMonths, c.syntax).Microseconds(), c.expected)
        << c.text;
  }
}

TEST(TimeIntervalTest, ParseErrorsAreInternalErrorsWithTheirTexts) {
  struct Case {
    const wchar_t* text;
    bool yearsAndMonths;
    int syntax;
    const wchar_t* details;
  };
  // The first two rows use a valid ISO text, so only the unknown syntax number can cause their
  // error. An empty text is an error in ISO syntax although it reads as zero in the other, and a
  // trailing space is not trimmed.
  const Case cases[] = {
      {L"P1D", false, 2, L"Формат интервала не реализован!"},
      {L"P1D", false, 0, L"Формат интервала не реализован!"},
      {L"", false, kIso, L"Некорректная строка интервала: \"\""},
      {L"P1Y", false, kIso, L"Некорректная строка интервала: \"P1Y\""},
      {L"1 year", false, kText, L"Некорректная строка интервала: \"1 year\""},
      {L"PT1H ", false, kIso, L"Некорректная строка интервала: \"PT1H \""},
  };
  for (const Case& c : cases) {
    try {
      TimeInterval::Parse(c.text, c.yearsAndMonths, c.syntax);
      ADD_FAILURE() << c.text;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Details(), c.details) << c.text;
      EXPECT_EQ(e.ErrorCode(), -1);
      EXPECT_EQ(e.Message(), L"An internal server error occurred.\nPlease try again later.");
    }
  }
  // A count that does not convert names its group and quotes the conversion's own details.
  struct Component {
    const wchar_t* text;
    const wchar_t* group;
  };
  // Weeks and years already fail at eleven digits, beyond 32 bits. Days and hours need twenty
  // digits to fail here, beyond 64 bits; a day count that still fits 64 bits converts and can read
  // as infinity instead.
  const Component components[] = {{L"P99999999999W", L"WEEKS"},
                                  {L"P99999999999999999999D", L"DAYS"},
                                  {L"PT99999999999999999999H", L"HOURS"},
                                  {L"P99999999999Y", L"YEARS"}};
  for (const Component& c : components) {
    try {
      // Years and months are allowed here so that the YEARS row gets as far as converting its
      // count; otherwise the whole text would be refused with a different error.
      TimeInterval::Parse(c.text, true, kIso);
      ADD_FAILURE() << c.text;
    } catch (const Exception& e) {
      const std::wstring prefix = std::wstring(L"Не удалось разобрать компонент интервала \"") +
                                  c.group + L"\", из-за ошибки: \"";
      // Only the text before the conversion's own details and the closing quote are checked, so
      // the wording in between is free to differ.
      EXPECT_EQ(e.Details().substr(0, prefix.size()), prefix) << c.text;
      EXPECT_EQ(e.Details().back(), L'"');
    }
  }
}

TEST(TimeIntervalTest, WritesEveryFieldWithItsOwnSign) {
  struct Case {
    std::int64_t value;
    const wchar_t* text;
  };
  // Fractions are cut to milliseconds, not rounded: 1'000'500 is written as 1S, though rounding
  // half up would give 1.001S. Trailing zeros are dropped, so 250 milliseconds appear as .25, but
  // leading ones stay, as in 1.005. When the whole seconds are zero, the minus sign must still be
  // written, as in -0.25S, or the value would read back as positive.
  const Case cases[] = {
      {0, L"P0DT0H0M0S"},
      {90 * kIntervalMinute, L"P0DT1H30M0S"},
      {-90 * kIntervalMinute, L"P0DT-1H-30M0S"},
      {1'500'000, L"P0DT0H0M1.5S"},
      {1'000'500, L"P0DT0H0M1S"},
      {1'250'000, L"P0DT0H0M1.25S"},
      {1'005'000, L"P0DT0H0M1.005S"},
      {-1'500'000, L"P0DT0H0M-1.5S"},
      {-250'000, L"P0DT0H0M-0.25S"},
      {kIntervalDay + 6 * kIntervalHour, L"P1DT6H0M0S"},
      {-(2 * kIntervalDay + kIntervalHour + kIntervalMinute + kSecond), L"P-2DT-1H-1M-1S"},
  };
  for (const Case& c : cases) EXPECT_EQ(TimeInterval(c.value).ToString(), c.text) << c.value;
}

TEST(TimeIntervalTest, IsoRoundTripOfWholeMilliseconds) {
  // The fixed seed makes every run test the same values, so a failure can be repeated.
  std::mt19937_64 random(20240305);
  // The limits are 400,000 days either way, counted in milliseconds. Multiplied back to
  // microseconds they reach about 3.5e16, well inside 64 bits.
  std::uniform_int_distribution<std::int64_t> millis(-400'000LL * kIntervalDay / 1000,
                                                     400'000LL * kIntervalDay / 1000);
  // The fixed values sit where fields change: zero, one millisecond and a full day of each sign,
  // 999 milliseconds, and one millisecond short of a day.
  std::vector<std::int64_t> values = {0, 1000, -1000, kIntervalDay, -kIntervalDay, 999'000, -999'000, kIntervalDay - 1000};
  for (int i = 0; i < 2000; ++i) values.push_back(millis(random) * 1000);
  for (std::int64_t v : values) {
    const std::wstring text = TimeInterval(v).ToString();
    // Years and months can stay disallowed because the writer puts whole days in its largest
    // field.
    EXPECT_EQ(TimeInterval::Parse(text, false, kIso).Microseconds(), v) << text;
  }
}

}  // namespace
}  // namespace quor
