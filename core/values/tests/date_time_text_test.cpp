// Default-format conversions, formatter kinds and stream operators of the date and time values.
#include "core/values/date_time_text.h"

#include <gtest/gtest.h>

#include <sstream>

#include "core/text/format.h"
#include "core/values/date_time_make.h"
#include "core/values/date_time_warning.h"
#include "core/values/tests/date_log_capture.h"

namespace quor {
namespace {

// Checks that date and time values and their texts convert both ways. Text goes in through
// FromString, DeStringify, the text constructors and the extraction operators, and comes out
// through Format and the insertion operators. Expected values are built from numeric fields or
// microsecond counts, so a parsing fault cannot hide behind a matching writing fault. The failure
// tests pin down the exception type, its code and its exact details.
TEST(DateTimeTextTest, StrictConversionsUseTheDefaultFormats) {
  // The T separator is accepted here, and the fraction .5 becomes 500'000 microseconds.
  EXPECT_EQ(FromString<DateTime>(StringView(L"2024-01-02T03:04:05.5")),
            MakeDateTime(2024, 1, 2, 3, 4, 5, 500'000));
  EXPECT_EQ(FromString<Date>(StringView(L"2024-01-02")), Date::CheckedCreate(2024, 1, 2));
  EXPECT_EQ(FromString<Time>(StringView(L"03:04:05")), MakeTimeOfDay(3, 4, 5, 0));
  // Intervals count microseconds: one hour is 3600 s times 1'000'000.
  EXPECT_EQ(FromString<TimeInterval>(StringView(L"PT1H")), TimeInterval(3'600'000'000));
  EXPECT_EQ(FromString<Date>(StringView(L"infinity")), Date::PosInfinity());
}

TEST(DateTimeTextTest, TextConstructorsTakeAnOptionalFormat) {
  EXPECT_EQ(DateTime(L"2024-01-02 03:04:05"), MakeDateTime(2024, 1, 2, 3, 4, 5, 0));
  // The given format has no seconds, so they come out as zero.
  EXPECT_EQ(DateTime(L"02.01.2024 03:04", L"%d.%m.%Y %H:%M"), MakeDateTime(2024, 1, 2, 3, 4, 0, 0));
  EXPECT_EQ(Date(L"20240102", L"%Y%m%d"), Date::CheckedCreate(2024, 1, 2));
  EXPECT_EQ(Time(L"03:04:05.5"), MakeTimeOfDay(3, 4, 5, 500'000));
  EXPECT_EQ(Time(L"03:04", L"%H:%M"), MakeTimeOfDay(3, 4, 0, 0));
  EXPECT_EQ(TimeInterval(L"PT90M"), TimeInterval(5'400'000'000));
  testing::LogCapture log;
  // Day 32 is out of range in any month, and the constructor reports it as a DateTimeWarning, not
  // as the DeStringifyError that DeStringify raises.
  EXPECT_THROW(Date(L"2024-01-32"), DateTimeWarning);
  EXPECT_THROW(TimeInterval(L"90 minutes"), Exception);
}

TEST(DateTimeTextTest, EveryFailureBecomesADeStringifyErrorWithTheSameTexts) {
  // Runs one parse that must throw. ADD_FAILURE marks the case where it returns normally, and an
  // exception of another type is not caught here, so it fails the test too.
  const auto check = [](auto parse, const wchar_t* details) {
    try {
      parse();
      ADD_FAILURE() << details;
    } catch (const DeStringifyError& e) {
      EXPECT_EQ(e.Details(), details);
      EXPECT_EQ(e.ErrorCode(), -1);
      EXPECT_EQ(e.Message(), L"An internal server error occurred.\nPlease try again later.");
    }
  };
  testing::LogCapture log;
  check([] { DeStringify<Date>::FromString(L"2024-13-01"); },
        L"Failed to parse \"Date\" from the source \"2024-13-01\" by the format \"%Y-%m-%d\": "
        L"Month value '13' is out of range");
  // An empty source names no offending field, so the details end in the general "Unknown error"
  // after the default format.
  check([] { FromString<DateTime>(StringView(L"")); },
        L"Failed to parse \"DateTime\" from the source \"\" by the format "
        L"\"%Y-%m-%d%T%H:%M:%S%N\": Unknown error");
  // Interval errors have a text of their own, with neither type name nor format in it.
  check([] { DeStringify<TimeInterval>::FromString(L"1 day"); },
        L"Некорректная строка интервала: \"1 day\"");
  // Range warnings of the validating constructors carry their own code.
  try {
    // Day 30 is a possible day number, but February 2021 has 28 days, so the date is refused for
    // its month, with code 32001 instead of -1.
    DeStringify<Date>::FromString(L"2021-02-30");
    FAIL();
  } catch (const DeStringifyError& e) {
    EXPECT_EQ(e.ErrorCode(), 32001);
  }
}

TEST(DateTimeTextTest, FormatterPrintsTheValueTexts) {
  EXPECT_EQ(Format(L"at %1% on %2%", MakeDateTime(2024, 1, 2, 3, 4, 5, 0),
                   Date::CheckedCreate(2024, 1, 2)),
            L"at 2024-01-02 03:04:05 on 2024-01-02");
  // A zero fraction is left out of a time of day, while an interval writes its zero days, hours
  // and minutes: 1'500'000 microseconds give P0DT0H0M1.5S.
  EXPECT_EQ(Format(L"%1% / %2%", MakeTimeOfDay(1, 2, 3, 0), TimeInterval(1'500'000)),
            L"01:02:03 / P0DT0H0M1.5S");
  EXPECT_EQ(Format(L"%1%", DateTime::NotADateTime()), L"not-a-datetime");
}

TEST(DateTimeTextTest, WideAndNarrowStreamsWriteTheTexts) {
  const DateTime t = MakeDateTime(2024, 1, 2, 3, 4, 5, 120'000);
  std::ostringstream narrow;
  // 120'000 microseconds print as three digits, .120. The interval is -5400 s, that is -1 hour and
  // -30 minutes, and the sign is repeated on both parts.
  narrow << t << '|' << t.DayNumber() << '|' << MakeTimeOfDay(3, 4, 5, 120'000) << '|'
         << TimeInterval(-5'400'000'000);
  EXPECT_EQ(narrow.str(), "2024-01-02 03:04:05.120|2024-01-02|03:04:05.120|P0DT-1H-30M0S");
  std::wostringstream wide;
  wide << t << L'|' << Date::NegInfinity() << L'|' << DateTime::PosInfinity();
  EXPECT_EQ(wide.str(), L"2024-01-02 03:04:05.120|-infinity|infinity");
}

TEST(DateTimeTextTest, ReadingTakesAWordOrForDateTimesTheLine) {
  std::istringstream narrow("2024-01-02 03:04:05.5\n2024-02-03 10:20:30 PT2M\n");
  DateTime t;
  // A DateTime is read to the end of its line, so the next read starts at 2024-02-03. The other
  // three types stop at a blank, which lets one line hold a date, a time and an interval.
  narrow >> t;
  EXPECT_EQ(t, MakeDateTime(2024, 1, 2, 3, 4, 5, 500'000));  // the blank belongs to the value
  Date d;
  Time tm;
  TimeInterval i;
  narrow >> d >> tm >> i;
  EXPECT_EQ(d, Date::CheckedCreate(2024, 2, 3));
  EXPECT_EQ(tm, MakeTimeOfDay(10, 20, 30, 0));
  EXPECT_EQ(i, TimeInterval(120'000'000));

  std::wistringstream wide(L"2024-01-02T03:04:05\nnot-a-datetime 12:00:00 P1D");
  // The newline ends the DateTime here as well, and the special word not-a-datetime is then read
  // as a Date.
  wide >> t >> d >> tm >> i;
  EXPECT_EQ(t, MakeDateTime(2024, 1, 2, 3, 4, 5, 0));
  EXPECT_EQ(d, Date::NotADate());
  EXPECT_EQ(tm, MakeTimeOfDay(12, 0, 0, 0));
  EXPECT_EQ(i, TimeInterval(86'400'000'000));
}

TEST(DateTimeTextTest, NarrowStreamsCarryAsciiOnly) {
  // The two bytes after the last 0 are not ASCII, so the word cannot be read from a narrow stream.
  std::istringstream bad("2024-01-0\xD0\x99");
  Date d;
  EXPECT_THROW(bad >> d, Exception);
  std::istringstream garbage("yesterday");
  // This word is plain ASCII and fails later, in the parsing itself, hence the more specific
  // exception type.
  EXPECT_THROW(garbage >> d, DeStringifyError);
}

}  // namespace
}  // namespace quor
