// Fixed-layout, zone and fraction readers: values, counts and the exact messages they report.
#include "core/values/date_time_readers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/values/date_time_make.h"
#include "core/values/date_time_warning.h"

namespace quor {
namespace {

// Collects reports; the readers must report each problem exactly once.
struct ReaderReports {
  std::vector<std::wstring> messages;
  // The handler keeps a pointer to this object, so the object must outlive any reader call that
  // uses it.
  DateTimeParseErrorHandler Handler() {
    return [this](const std::wstring& m) { messages.push_back(m); };
  }
};

// Both constants are in microseconds, the unit Time::Microseconds returns, so expected values can
// be written as sums of hours and minutes.
constexpr std::int64_t kReaderHour = 3'600'000'000;
constexpr std::int64_t kMinute = 60'000'000;

TEST(FixedDateReaderTest, SeparatorsAreSkippedUnread) {
  // Any single character may stand between the fields, even a letter. Month and day may have one
  // digit, as in 2021.3.4.
  for (const wchar_t* text : {L"2021-03-04", L"2021/03/04", L"2021.3.4", L"2021x03x04"}) {
    ReaderReports r;
    std::size_t consumed = 0;
    const auto date = ParseFixedDate(text, &consumed, r.Handler(), false);
    ASSERT_TRUE(date) << text;
    EXPECT_EQ(*date, Date::CheckedCreate(2021, 3, 4));
    // The whole text is used up, which is 8 characters for 2021.3.4 and 10 for the others.
    EXPECT_EQ(consumed, std::wcslen(text));
    EXPECT_TRUE(r.messages.empty());
  }
}

TEST(FixedDateReaderTest, ReportsEachProblemWithItsMessage) {
  struct Case {
    const wchar_t* text;
    const wchar_t* message;
  };
  // The length is checked first, then the fields from left to right. Four characters are too
  // short, while "2021-" gets past that check and fails at the month, and "2021-03" fails at the
  // day. A year of two digits is read as the number 21 and refused by its range, not completed to
  // a century.
  const Case cases[] = {
      {L"2021", L"Date string is too short"},
      {L"x021-03-04", L"Failed to parse year value"},
      {L"2021-", L"Failed to parse month value"},
      {L"2021-x3-04", L"Failed to parse month value"},
      {L"2021-03-", L"Failed to parse day value"},
      {L"2021-03", L"Failed to parse day value"},
      {L"21-03-04", L"Year value '21' is out of range"},
      {L"2021-13-04", L"Month value '13' is out of range"},
      {L"2021-00-04", L"Month value '0' is out of range"},
      {L"2021-03-32", L"Day value '32' is out of range"},
  };
  for (const Case& c : cases) {
    ReaderReports r;
    // 99 is a marker: a failed read must not touch the count.
    std::size_t consumed = 99;
    EXPECT_FALSE(ParseFixedDate(c.text, &consumed, r.Handler(), false)) << c.text;
    EXPECT_EQ(r.messages, std::vector<std::wstring>{c.message}) << c.text;
    EXPECT_EQ(consumed, 99u);
    // Without a handler the reader still fails, silently.
    EXPECT_FALSE(ParseFixedDate(c.text, nullptr, {}, false));
  }
}

TEST(FixedDateReaderTest, StrictModeReportsExcessCharsButKeepsTheDate) {
  ReaderReports r;
  std::size_t consumed = 0;
  const auto date = ParseFixedDate(L"2021-03-04xyz", &consumed, r.Handler(), true);
  ASSERT_TRUE(date);
  // Strict mode changes the reports only: the count still ends behind the date, at 10, and the
  // three extra characters are left to the caller.
  EXPECT_EQ(consumed, 10u);
  EXPECT_EQ(r.messages, std::vector<std::wstring>{L"Date string contains excess chars: \"xyz\""});
  EXPECT_TRUE(ParseFixedDate(L"2021-03-04xyz", &consumed, r.Handler(), false));
  // The same collector served both calls, so a size of 1 means that the second, not strict, added
  // no report.
  EXPECT_EQ(r.messages.size(), 1u);
}

TEST(FixedDateReaderTest, DayMissingFromItsMonthThrowsRangeWarning) {
  ReaderReports r;
  try {
    // Day 30 is within the range the reader checks by itself, so it is not reported like day 32
    // above. Only the complete date shows that February has no such day, and that error is thrown
    // past the handler.
    ParseFixedDate(L"2021-02-30", nullptr, r.Handler(), false);
    FAIL();
  } catch (const DateTimeWarning& e) {
    // This code tells a range error from the failed parses of the throwing forms, which carry -1.
    EXPECT_EQ(e.ErrorCode(), 32001);
  }
  EXPECT_TRUE(r.messages.empty());
}

TEST(FixedTimeReaderTest, ReadsFieldsFractionsAndZones) {
  struct Case {
    const wchar_t* text;
    std::int64_t expected;
    std::size_t consumed;
  };
  // Up to nine fraction digits are read and cut to microseconds, so .123456789 gives 123'456. A
  // tenth digit is used up without changing the value. A zone offset is subtracted: 10:00 with
  // -0330 becomes 13:30. In the last case the time takes 8 characters and the zone 9, making 17,
  // and "tail" is left without a report.
  const Case cases[] = {
      {L"1:2:3", 1 * kReaderHour + 2 * kMinute + 3'000'000, 5},
      {L"10.20.30", 10 * kReaderHour + 20 * kMinute + 30'000'000, 8},
      {L"10:00:00.5", 10 * kReaderHour + 500'000, 10},
      {L"10:00:00.123456789", 10 * kReaderHour + 123'456, 18},
      {L"10:00:00.1234567891", 10 * kReaderHour + 123'456, 19},
      // With the local offset at 0 a zone moves the time to universal time.
      {L"10:00:00+05:00", 5 * kReaderHour, 14},
      {L"10:00:00Z", 10 * kReaderHour, 9},
      {L"10:00:00-0330", 13 * kReaderHour + 30 * kMinute, 13},
      {L"10:00:00+05:00:17tail", 5 * kReaderHour, 17},
  };
  for (const Case& c : cases) {
    ReaderReports r;
    std::size_t consumed = 0;
    // The false says that the time stands alone, so this reader has to deal with the zone itself.
    const auto time = ParseFixedTime(c.text, false, &consumed, r.Handler());
    ASSERT_TRUE(time) << c.text;
    EXPECT_EQ(time->Microseconds(), c.expected) << c.text;
    EXPECT_EQ(consumed, c.consumed) << c.text;
    EXPECT_TRUE(r.messages.empty());
  }
}

TEST(FixedTimeReaderTest, ZoneMovesWrapAroundMidnight) {
  struct Case {
    const wchar_t* text;
    std::int64_t expected;
  };
  // A result outside the day is brought back into it: 3 - 5 = -2 hours becomes 22:00, and 22:30 +
  // 2:00 = 24:30 becomes 00:30. The fraction survives the move, as 1:00:00.5 less 14 hours gives
  // 11:00:00.5.
  const Case cases[] = {
      {L"03:00:00+05:00", 22 * kReaderHour},
      {L"00:00:00+00:15", 23 * kReaderHour + 45 * kMinute},
      {L"22:30:00-02:00", 30 * kMinute},
      {L"01:00:00.5+14", 11 * kReaderHour + 500'000},
      {L"00:00:00-00:00", 0},
  };
  for (const Case& c : cases) {
    const auto time = ParseFixedTime(c.text, false, nullptr, {});
    ASSERT_TRUE(time) << c.text;
    // Only a time of day is returned, so the result does not tell that the zone moved it into
    // another day.
    EXPECT_EQ(time->Microseconds(), c.expected) << c.text;
  }
  EXPECT_EQ(ToLocalTimeOfDay(Time(kReaderHour), TimeDelta(2 * kReaderHour)).Microseconds(), 23 * kReaderHour);
  EXPECT_EQ(ToLocalTimeOfDay(Time(23 * kReaderHour), TimeDelta(-2 * kReaderHour)).Microseconds(), kReaderHour);
}

TEST(FixedTimeReaderTest, ReportsEachProblemWithItsMessage) {
  struct Case {
    const wchar_t* text;
    bool fromDateTime;
    const wchar_t* message;
  };
  // Four characters are too short, but five, as in "10:20", get through and fail at the missing
  // second separator. In "102030" the hours take two digits, and the 2 that follows is not
  // accepted as a separator. A point demands at least one digit after it, and a number may be read
  // well and still be refused by its range.
  const Case cases[] = {
      {L"10:2", false, L"Time string is too short"},
      {L"x0:20:30", false, L"Failed to parse hours value"},
      {L"10:20", false, L"Failed to parse separator"},
      {L"102030", false, L"Failed to parse separator"},
      {L"10::30", false, L"Failed to parse minutes value"},
      {L"10:20:", false, L"Failed to parse seconds value"},
      {L"10:20:x0", false, L"Failed to parse seconds value"},
      {L"24:00:00", false, L"Hours value '24' is out of range"},
      {L"10:60:00", false, L"Minutes value '60' is out of range"},
      {L"10:00:61", false, L"Seconds value '61' is out of range"},
      {L"10:00:00.", false, L"Expected fraction seconds value"},
      {L"10:00:00.x", false, L"Failed to parse fract seconds value"},
      // Zone problems are not told as such: only the excess characters are.
      {L"10:20:30,5", false, L"Source contains excess chars ',5'"},
      {L"10:20:30+05:20", false, L"Source contains excess chars '+05:20'"},
      {L"10:20:30 ", false, L"Source contains excess chars ' '"},
  };
  for (const Case& c : cases) {
    ReaderReports r;
    EXPECT_FALSE(ParseFixedTime(c.text, c.fromDateTime, nullptr, r.Handler())) << c.text;
    // The comparison is with a list of one message, so a second report for the same problem fails
    // the test too.
    EXPECT_EQ(r.messages, std::vector<std::wstring>{c.message}) << c.text;
  }
  // Inside a date-time the caller reads what follows the time.
  std::size_t consumed = 0;
  // The same text failed above as a time standing alone. With true the reader stops behind the
  // seconds, and the count of 8 tells the caller where ",5" begins.
  EXPECT_TRUE(ParseFixedTime(L"10:20:30,5", true, &consumed, {}));
  EXPECT_EQ(consumed, 8u);
}

TEST(FixedDateTimeReaderTest, ReadsDateTimeAndZone) {
  struct Case {
    const wchar_t* text;
    DateTime expected;
    std::size_t consumed;
  };
  // A zone may follow the date directly; the time is then midnight, and three hours less give
  // 21:00 on the day before. Moving a date-time carries over into the date, even across the year:
  // 23:30 on 31 December plus one hour is 00:30 on 1 January 2022. The tenth fraction digit raises
  // the count from 29 to 30 but not the value.
  const Case cases[] = {
      {L"2021-03-04", MakeDateTime(2021, 3, 4, 0, 0, 0, 0), 10},
      {L"2021-03-04T10:00:00.123456789", MakeDateTime(2021, 3, 4, 10, 0, 0, 123'456), 29},
      {L"2021-03-04 10:00:00.1", MakeDateTime(2021, 3, 4, 10, 0, 0, 100'000), 21},
      {L"2021-03-04T10:00:00.1234567891", MakeDateTime(2021, 3, 4, 10, 0, 0, 123'456), 30},
      {L"2021-03-04+03:00", MakeDateTime(2021, 3, 3, 21, 0, 0, 0), 16},
      {L"2021-03-04T01:00:00+03:00", MakeDateTime(2021, 3, 3, 22, 0, 0, 0), 25},
      {L"2021-12-31T23:30:00-01:00", MakeDateTime(2022, 1, 1, 0, 30, 0, 0), 25},
      {L"2021-03-04T10:00:00Z", MakeDateTime(2021, 3, 4, 10, 0, 0, 0), 20},
  };
  for (const Case& c : cases) {
    ReaderReports r;
    std::size_t consumed = 0;
    const auto value = ParseFixedDateTime(c.text, &consumed, r.Handler());
    ASSERT_TRUE(value) << c.text;
    EXPECT_EQ(*value, c.expected) << c.text;
    EXPECT_EQ(consumed, c.consumed) << c.text;
    EXPECT_TRUE(r.messages.empty()) << c.text;
  }
}

TEST(FixedDateTimeReaderTest, ReportsTheFirstProblemOnly) {
  struct Case {
    const wchar_t* text;
    const wchar_t* message;
  };
  // After the date the text must go on with a time or a zone, so a lone x is excess. Once a time
  // has begun its seconds are required, and a blank before the zone is refused.
  const Case cases[] = {
      {L"2021-03-04x", L"Source contains excess chars 'x'"},
      {L"2021-03-04T10:00", L"Failed to parse separator"},
      {L"2021-03-04T25:00:00", L"Hours value '25' is out of range"},
      {L"2021-03-04T10:00:00 +01:00", L"Source contains excess chars ' +01:00'"},
      {L"2021-13-04", L"Month value '13' is out of range"},
  };
  for (const Case& c : cases) {
    ReaderReports r;
    EXPECT_FALSE(ParseFixedDateTime(c.text, nullptr, r.Handler())) << c.text;
    // One message in the list shows that a failure inside the date or time part is passed on as it
    // is, without a second report for the whole.
    EXPECT_EQ(r.messages, std::vector<std::wstring>{c.message}) << c.text;
  }
}

TEST(TimeZoneReaderTest, AcceptsEveryFormAndRefusesInvalidOffsets) {
  struct Case {
    const wchar_t* text;
    std::int64_t offset;  // or the message below
    std::size_t consumed;
    // A null message marks a case that must succeed; offset and consumed are compared only then.
    const wchar_t* message;
  };
  // Offsets run from -12 to +14 hours, and minutes such as 20 are refused. The sign covers the
  // minutes as well, so -0330 is minus three and a half hours. A third part, as in +05:30:17, is
  // used up but does not enter the offset: the sign and eight characters make the count of 9.
  // Capital Z takes one character whatever follows, while a small z is an unknown prefix.
  const Case cases[] = {
      {L"Z", 0, 1, nullptr},
      {L"Zulu", 0, 1, nullptr},
      {L"+05", 5 * kReaderHour, 3, nullptr},
      {L"-0330", -(3 * kReaderHour + 30 * kMinute), 5, nullptr},
      {L"+05:45", 5 * kReaderHour + 45 * kMinute, 6, nullptr},
      {L"+14:00", 14 * kReaderHour, 6, nullptr},
      {L"-12:00", -12 * kReaderHour, 6, nullptr},
      {L"+05:30:17", 5 * kReaderHour + 30 * kMinute, 9, nullptr},
      {L"+05:30:17123", 5 * kReaderHour + 30 * kMinute, 9, nullptr},  // cut to 8 characters
      {L"+05:20", 0, 0, L"Invalid timezone minutes value"},
      {L"+15", 0, 0, L"Invalid timezone hours value"},
      {L"-13", 0, 0, L"Invalid timezone hours value"},
      {L"+5", 0, 0, L"Unsupported timezone format"},
      {L"+0530x", 0, 0, L"Unsupported timezone format"},
      {L"+05-30", 0, 0, L"Unsupported timezone format"},
      {L"+", 0, 0, L"Unsupported timezone format"},
      {L"+x5:30", 0, 0, L"Failed to parse timezone hours value"},
      {L"+05:3x", 0, 0, L"Failed to parse timezone minutes value"},
      {L" +05", 0, 0, L"Unknown timezone prefix ' '"},
      {L"z", 0, 0, L"Unknown timezone prefix 'z'"},
  };
  for (const Case& c : cases) {
    ReaderReports r;
    std::size_t consumed = 0;
    const auto zone = ParseTimeZone(c.text, &consumed, r.Handler());
    if (c.message) {
      EXPECT_FALSE(zone) << c.text;
      EXPECT_EQ(r.messages, std::vector<std::wstring>{c.message}) << c.text;
    } else {
      ASSERT_TRUE(zone) << c.text;
      EXPECT_EQ(zone->Microseconds(), c.offset) << c.text;
      EXPECT_EQ(consumed, c.consumed) << c.text;
      EXPECT_TRUE(r.messages.empty());
    }
  }
  ReaderReports r;
  // An empty text is no value but also no problem, so callers may try for a zone at the end of
  // their source without causing a report.
  EXPECT_FALSE(ParseTimeZone(L"", nullptr, r.Handler()));
  EXPECT_TRUE(r.messages.empty());
}

TEST(FractionReaderTest, KindsReadCountsOrDecimalFractions) {
  struct Case {
    const wchar_t* text;
    FractionalSteps::Kind kind;
    std::int64_t micros;
    std::size_t consumed;
  };
  // The first three kinds read a count of their unit: "5" is 5'000 microseconds as milliseconds, 5
  // as microseconds, and 999 nanoseconds are cut to 0. They stop after 3, 6 and 9 digits. Flexible
  // reads the digits as they stand behind a point, so "5" is 500'000 and "000001" is 1; it uses up
  // all 13 digits of the last case, though the value ends at the sixth.
  const Case cases[] = {
      {L"5", FractionalSteps::Milliseconds, 5000, 1},
      {L"1234", FractionalSteps::Milliseconds, 123'000, 3},
      {L"5", FractionalSteps::Microseconds, 5, 1},
      {L"1234567", FractionalSteps::Microseconds, 123'456, 6},
      {L"999", FractionalSteps::Nanoseconds, 0, 3},
      {L"123456789", FractionalSteps::Nanoseconds, 123'456, 9},
      {L"5", FractionalSteps::Flexible, 500'000, 1},
      {L"000001", FractionalSteps::Flexible, 1, 6},
      {L"1234567891234x", FractionalSteps::Flexible, 123'456, 13},
  };
  for (const Case& c : cases) {
    std::size_t consumed = 0;
    const auto micros = ParseFractionalSeconds(c.text, c.kind, &consumed, {});
    ASSERT_TRUE(micros) << c.text;
    // The kind is printed too, because the text "5" occurs with three of them and would not
    // identify the case.
    EXPECT_EQ(*micros, c.micros) << c.text << " kind " << c.kind;
    EXPECT_EQ(consumed, c.consumed) << c.text;
  }
  ReaderReports r;
  EXPECT_FALSE(ParseFractionalSeconds(L"", FractionalSteps::Flexible, nullptr, r.Handler()));
  EXPECT_FALSE(ParseFractionalSeconds(L"x", FractionalSteps::Milliseconds, nullptr, r.Handler()));
  // Unlike an empty zone, an empty fraction is reported. Both calls share one collector, so the
  // messages are expected in the order of the calls.
  EXPECT_EQ(r.messages, (std::vector<std::wstring>{L"Expected fraction seconds value",
                                                   L"Failed to parse fract seconds value"}));
}

}  // namespace
}  // namespace quor
