// The parsing front end: special words, choice of reader, defaults, zone moves, the throwing
// forms and their messages.
#include "core/values/date_time_parse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/values/date_time_make.h"
#include "core/values/date_time_warning.h"
#include "core/values/tests/date_log_capture.h"

namespace quor {
namespace {

// Checks the parsing front end in both its forms. The TryParse functions return an optional value
// and tell problems to a handler, which may be empty; DefaultParsingAlgorithm throws
// DateTimeWarning and logs the same text. In either form an empty format selects the fixed layout
// and any other format is read placeholder by placeholder. Some errors, such as a missing default
// or a day its month lacks, are thrown by the TryParse functions as well.
constexpr std::int64_t kHour = 3'600'000'000;

TEST(DateTimeParseTest, SpecialWordsInAnyCaseForEveryTypeAndFormat) {
  // None of these formats could read the words letter by letter, and the last two do not even suit
  // all three types. The special words must therefore be recognised before the format matters.
  const wchar_t* formats[] = {L"", L"%Y%m%d", L"%H:%M"};
  for (const wchar_t* format : formats) {
    for (const wchar_t* word : {L"infinity", L"INFINITY", L" Infinity "}) {
      std::size_t consumed = 0;
      EXPECT_EQ(TryParseDateTime(word, format, {}, &consumed, {}), DateTime::PosInfinity());
      // The count is the length of the word alone: the blanks around " Infinity " are trimmed and
      // not counted.
      EXPECT_EQ(consumed, 8u);
      EXPECT_EQ(TryParseDate(word, format, {}, nullptr, {}), Date::PosInfinity());
      EXPECT_EQ(TryParseTime(word, format, {}, nullptr, {}), Time::PosInfinity());
    }
    EXPECT_EQ(TryParseDateTime(L"-Infinity", format, {}, nullptr, {}), DateTime::NegInfinity());
    EXPECT_EQ(TryParseDate(L"-INFINITY", format, {}, nullptr, {}), Date::NegInfinity());
    EXPECT_EQ(TryParseDateTime(L"Not-A-DateTime", format, {}, nullptr, {}),
              DateTime::NotADateTime());
    EXPECT_EQ(TryParseDate(L"not-a-datetime", format, {}, nullptr, {}), Date::NotADate());
    EXPECT_EQ(TryParseTime(L"NOT-A-DATETIME", format, {}, nullptr, {}), Time::NotADateTime());
  }
}

TEST(DateTimeParseTest, EmptySourceGivesNoValueAndNoReport) {
  std::vector<std::wstring> reports;
  const DateTimeParseErrorHandler handler = [&](const std::wstring& m) { reports.push_back(m); };
  // 42 is a marker: a call that finds an empty source must leave the caller's count as it was.
  std::size_t consumed = 42;
  EXPECT_FALSE(TryParseDateTime(L"", L"", {}, &consumed, handler));
  // Blanks and tabs are trimmed first, so these sources count as empty too. The handler stays
  // silent, which is why the throwing forms below can say no more than "Unknown error" for such
  // input.
  EXPECT_FALSE(TryParseDate(L"   ", L"%Y", {}, &consumed, handler));
  EXPECT_FALSE(TryParseTime(L"\t", L"", {}, &consumed, handler));
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(consumed, 42u);
}

TEST(DateTimeParseTest, FixedLayoutsAndPlaceholderFormats) {
  std::size_t consumed = 0;
  EXPECT_EQ(TryParseDateTime(L"  2021-03-04", L"", {}, &consumed, {}),
            MakeDateTime(2021, 3, 4, 0, 0, 0, 0));
  EXPECT_EQ(consumed, 10u);  // counted on the trimmed source
  // Blanks around the format are ignored, and %T accepts the letter T although the formatter
  // writes a blank for it. %N and %z may find nothing: this source has neither a fraction nor a
  // zone.
  EXPECT_EQ(TryParseDateTime(L"2021-03-04T10:00:00", L" %Y-%m-%d%T%H:%M:%S%N%z ", {}, nullptr, {}),
            MakeDateTime(2021, 3, 4, 10, 0, 0, 0));
  EXPECT_EQ(TryParseDate(L"20210304", L"%Y%m%d", {}, nullptr, {}), Date::CheckedCreate(2021, 3, 4));
  // %N reads a decimal fraction, not a count, so .25 is 250'000 microseconds.
  EXPECT_EQ(TryParseTime(L"10:20:30.25", L"%H:%M:%S%N", {}, nullptr, {}),
            MakeTimeOfDay(10, 20, 30, 250'000));

  // Strict dates report excess characters but keep the value.
  std::vector<std::wstring> reports;
  DateTimeDefaults strict;
  strict.strictDate = true;
  EXPECT_EQ(TryParseDate(L"2021-03-04x", L"", strict, nullptr,
                         [&](const std::wstring& m) { reports.push_back(m); }),
            Date::CheckedCreate(2021, 3, 4));
  EXPECT_EQ(reports, std::vector<std::wstring>{L"Date string contains excess chars: \"x\""});
}

TEST(DateTimeParseTest, DefaultsFillTheFieldsAFormatLeavesOut) {
  DateTimeDefaults defaults;
  defaults.year = 2020;
  defaults.month = 2;
  defaults.day = 29;
  defaults.hour = 5;
  defaults.minute = 6;
  defaults.second = 7;
  defaults.nanosecond = 8'999;  // truncated to 8 microseconds
  // Only the hour comes from the text; the remaining fields are the defaults, with 8'999
  // nanoseconds giving 8 microseconds.
  EXPECT_EQ(TryParseDateTime(L"10", L"%H", defaults, nullptr, {}),
            MakeDateTime(2020, 2, 29, 10, 6, 7, 8));
  // The month read replaces the default one while year and day stay, which turns 29 February into
  // 29 March.
  EXPECT_EQ(TryParseDate(L"03", L"%m", defaults, nullptr, {}), Date::CheckedCreate(2020, 3, 29));
  EXPECT_EQ(TryParseTime(L"10:11", L"%H:%M", defaults, nullptr, {}), MakeTimeOfDay(10, 11, 7, 8));
  // Naming %N makes the fraction a field of the format, so a missing fraction means 0 here. In the
  // line before, %N is absent and the default 8 is used. The second is 7 in both.
  EXPECT_EQ(TryParseTime(L"10:11", L"%H:%M%N", defaults, nullptr, {}), MakeTimeOfDay(10, 11, 7, 0));

  // Without a year default the missing year is an internal error, also without a handler.
  testing::LogCapture log;
  try {
    TryParseDate(L"0304", L"%m%d", {}, nullptr, {});
    FAIL();
  } catch (const DateTimeWarning&) {
    // This handler stands before the one for Exception so that a DateTimeWarning cannot pass for
    // the plain exception the test expects.
    FAIL() << "not a date-time warning";
  } catch (const Exception& e) {
    EXPECT_EQ(e.ErrorCode(), -1);
    EXPECT_EQ(e.Details(), L"Для не указанных формате даты полей, отсутвуют значения по умолчанию");
  }
  // The year is read, but month and day have neither text nor default, so the date cannot be
  // completed.
  EXPECT_THROW(TryParseDateTime(L"2021", L"%Y", {}, nullptr, {}), Exception);
  // Range errors of the validating constructors pass through the non-throwing forms.
  EXPECT_THROW(TryParseDate(L"20210230", L"%Y%m%d", {}, nullptr, {}), DateTimeWarning);
}

TEST(DateTimeParseTest, ZonesMoveDateTimesButNotPlaceholderTimes) {
  // The zone is read although the format has no %z. Its offset is subtracted: 01:30 less three
  // hours is 22:30 on the day before.
  EXPECT_EQ(TryParseDateTime(L"2021-03-04 01:30+03:00", L"%Y-%m-%d %H:%M", {}, nullptr, {}),
            MakeDateTime(2021, 3, 3, 22, 30, 0, 0));
  // A negative offset moves the other way: 23:30 plus one hour is 00:30 on the next day.
  EXPECT_EQ(TryParseDateTime(L"2021-03-04 23:30-01:00", L"%Y-%m-%d %H:%M%z", {}, nullptr, {}),
            MakeDateTime(2021, 3, 5, 0, 30, 0, 0));
  EXPECT_EQ(TryParseDateTime(L"2021-03-04 01:30Z", L"%Y-%m-%d %H:%M", {}, nullptr, {}),
            MakeDateTime(2021, 3, 4, 1, 30, 0, 0));
  // A placeholder-format time keeps its wall time; the fixed time layout moves it.
  EXPECT_EQ(TryParseTime(L"10:30+05:00", L"%H:%M%z", {}, nullptr, {}),
            Time(10 * kHour + 30 * 60'000'000LL));
  EXPECT_EQ(TryParseTime(L"10:30:00+05:00", L"", {}, nullptr, {}),
            Time(5 * kHour + 30 * 60'000'000LL));
}

TEST(DateTimeParseTest, ThrowingFormsComposeTheirMessages) {
  struct Case {
    const wchar_t* source;
    const wchar_t* format;
    int type;  // 0 DateTime, 1 Date, 2 Time
    const wchar_t* details;
  };
  // An empty format appears in the message as the full default format of the type, not as "". The
  // source is quoted as passed, so the two blanks of the second case are kept.
  const Case cases[] = {
      {L"", L"", 0,
       L"Failed to parse \"DateTime\" from the source \"\" by the format "
       L"\"%Y-%m-%d%T%H:%M:%S%N\": Unknown error"},
      {L"  ", L"", 0,
       L"Failed to parse \"DateTime\" from the source \"  \" by the format "
       L"\"%Y-%m-%d%T%H:%M:%S%N\": Unknown error"},
      {L"2021-13-01", L"", 1,
       L"Failed to parse \"Date\" from the source \"2021-13-01\" by the format \"%Y-%m-%d\": "
       L"Month value '13' is out of range"},
      {L"25:00", L"%H:%M", 2,
       L"Failed to parse \"Time\" from the source \"25:00\" by the format \"%H:%M\": Time 'H' "
       L"placeholder parser: hours value '25' is out of range"},
      {L"10", L"", 2,
       L"Failed to parse \"Time\" from the source \"10\" by the format \"%H:%M:%S%N\": Time "
       L"string is too short"},
  };
  for (const Case& c : cases) {
    // A new capture for every case empties the list, so the check below sees the records of this
    // case alone.
    testing::LogCapture log;
    try {
      // The three types are separate template instances, so the number picks one at run time. The
      // call is expected to throw, and control then goes straight to the handler below.
      if (c.type == 0) DefaultParsingAlgorithm<StringView, DateTime>::Parse(c.source, c.format);
      if (c.type == 1) DefaultParsingAlgorithm<StringView, Date>::Parse(c.source, c.format);
      if (c.type == 2) DefaultParsingAlgorithm<StringView, Time>::Parse(c.source, c.format);
      // ADD_FAILURE lets the loop go on with the next case, where FAIL would end the test.
      ADD_FAILURE() << c.source;
    } catch (const DateTimeWarning& e) {
      EXPECT_EQ(e.Details(), c.details);
      EXPECT_EQ(e.ErrorCode(), -1);
      // Details holds the full cause and Message only a general text, so whatever is shown from
      // Message does not reveal the source or the format.
      EXPECT_EQ(e.Message(), L"An internal server error occurred.\nPlease try again later.");
      // The log must hold exactly one warning, with the same text as the exception.
      EXPECT_EQ(log.Warnings(), std::vector<std::wstring>{c.details});
    }
  }
}

TEST(DateTimeParseTest, ExcessCharactersAreOnlyLogged) {
  testing::LogCapture log;
  using Parser = DefaultParsingAlgorithm<StringView, DateTime>;
  EXPECT_EQ(Parser::Parse(L"2021-03-04", L""), MakeDateTime(2021, 3, 4, 0, 0, 0, 0));
  EXPECT_TRUE(log.records().empty());
  // Ten characters are counted on the trimmed source, while the source as passed holds 12. This
  // call logs a warning about that but still returns the value.
  EXPECT_EQ(Parser{}(L"  2021-03-04", L""), MakeDateTime(2021, 3, 4, 0, 0, 0, 0));
  EXPECT_EQ(log.Warnings(),
            std::vector<std::wstring>{
                L"Parsing \"DateTime\" from the source \"  2021-03-04\" by the format "
                L"\"%Y-%m-%d%T%H:%M:%S%N\": Source string contais excess chars at the end"});
  // With an empty message the text ends after the format, without the colon that otherwise leads
  // to the cause. The check takes the newest record, since the capture still holds the earlier
  // one.
  ReportParseError<Date>(L"x", L"%d", L"", true);
  EXPECT_EQ(log.Warnings().back(), L"Parsing \"Date\" from the source \"x\" by the format \"%d\"");
}

}  // namespace
}  // namespace quor
