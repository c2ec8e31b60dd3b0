// Date and time text output: the placeholder language, names, ISO texts, date and time texts,
// and parse -> print round trips for every placeholder the parser reads.
#include <gtest/gtest.h>

#include <string>

#include "core/text/allocator.h"
#include "core/text/exception.h"
#include "core/values/date_names.h"
#include "core/values/date_time.h"
#include "core/values/date_time_make.h"
#include "core/values/date_time_parse.h"

namespace quor {
namespace {

// Checks how dates and times become text and that the parser reads such text back. Fmt hands a
// value and a format to DateTime::ToString, and most placeholder tests go through it, while others
// call the ISO writers, the window writers and the name table directly. The last test joins both
// directions: it prints samples by a format, parses the text by the same format, and compares the
// result with the sample cut to the precision that format carries.
std::wstring Fmt(const DateTime& t, const wchar_t* format) { return t.ToString(format); }

TEST(DateTimeFormatTest, NumericPlaceholders) {
  // The fraction is 120'000 microseconds, so %f, %F and %n show one value in three units: 120,
  // 120000 and 120000000.
  const DateTime t = MakeDateTime(2024, 3, 5, 7, 8, 9, 120'000);
  struct Case {
    const wchar_t* format;
    const wchar_t* expected;
  };
  // A star drops the leading zero, so 05 becomes 5. %T writes a blank between date and time. An
  // unknown letter writes nothing, with or without a prefix, and so does a placeholder cut off by
  // the end of the format. The zone placeholders give empty texts here.
  const Case cases[] = {
      {L"%d.%m.%Y %H:%M:%S%N", L"05.03.2024 07:08:09.120"},
      {L"%Y%m%d", L"20240305"},
      {L"%y", L"24"},
      {L"%f|%F|%n", L"120|120000|120000000"},
      {L"%*d.%*m.%*y", L"5.3.24"},
      {L"%*H:%*M:%*S", L"7:8:9"},
      {L"%Y-%m-%d%T%H", L"2024-03-05 07"},
      {L"[%z][%:z]", L"[][]"},
      {L"%a %b", L"Tue Mar"},
      {L"100%%", L"100%"},
      {L"%x|%*x|%Ax|%Bx|%hx|%:x", L"|x|x|x|x|x"},
      {L"tail%", L"tail"},
      {L"tail%*", L"tail"},
      {L"tail%A", L"tail"},
  };
  for (const Case& c : cases) EXPECT_EQ(Fmt(t, c.format), c.expected) << c.format;

  // %N writes its own point, then six digits, or three when the fraction is whole milliseconds, as
  // with .120 above. A zero fraction drops the point as well.
  EXPECT_EQ(Fmt(MakeDateTime(2024, 3, 5, 0, 0, 0, 123'456), L"%N"), L".123456");
  EXPECT_EQ(Fmt(MakeDateTime(2024, 3, 5, 0, 0, 0, 0), L"[%N]"), L"[]");
  EXPECT_EQ(Fmt(MakeDateTime(999 + 1001, 1, 1, 0, 0, 0, 0), L"%Y"), L"2000");
  EXPECT_EQ(Fmt(t, L""), L"");
}

TEST(DateTimeFormatTest, TwelveHourClockQuartersAndHalfYears) {
  const auto at = [](int month, int hour) { return MakeDateTime(2024, month, 1, hour, 30, 0, 0); };
  // Hours 0 and 12 both print as 12, and only am or pm tells them apart; hour 13 becomes 01.
  EXPECT_EQ(Fmt(at(1, 0), L"%hh %hm"), L"12 am");
  EXPECT_EQ(Fmt(at(1, 12), L"%hh %hm"), L"12 pm");
  EXPECT_EQ(Fmt(at(1, 13), L"%hh %hm"), L"01 pm");
  EXPECT_EQ(Fmt(at(1, 11), L"%*h %hm"), L"11 am");
  // The quarter follows from the month: August gives (8 - 1) / 3 + 1 = 3. The letter r asks for
  // Roman digits, and f, s and m choose the word that follows; without letters the bare number is
  // written.
  EXPECT_EQ(Fmt(at(8, 0), L"%Qrf"), L"III квартал");
  EXPECT_EQ(Fmt(at(11, 0), L"%Qm"), L"4 кв");
  EXPECT_EQ(Fmt(at(2, 0), L"%Q"), L"1");
  EXPECT_EQ(Fmt(at(12, 0), L"%Qr %Qs"), L"IV 4 квр");
  EXPECT_EQ(Fmt(at(7, 0), L"%hyrs"), L"II пл");
  EXPECT_EQ(Fmt(at(3, 0), L"%hym"), L"1");
  // With f or s the half-year is Roman even without r, while m alone leaves the plain digit and no
  // word, unlike %Qm.
  EXPECT_EQ(Fmt(at(3, 0), L"%hyr|%hyf|%hyrf|%hys|%hyrm"), L"I|I полугодие|I полугодие|I пл|I");
  EXPECT_EQ(Fmt(at(9, 0), L"%hy"), L"2");
}

TEST(DateTimeFormatTest, RussianNamesAndLowerCaseSuffix) {
  EXPECT_EQ(Fmt(MakeDateTime(2024, 3, 1, 0, 0, 0, 0), L"%BfG"), L"Марта");
  // G selects the genitive and L the prepositional; without either the nominative is used. The
  // short name of March is the same in the genitive, so %BsG still prints Мар.
  EXPECT_EQ(Fmt(MakeDateTime(2024, 3, 1, 0, 0, 0, 0), L"%Bf %Bs %BfL %BsG"), L"Март Мар Марте Мар");
  // May is the month whose short name changes with the case, so it shows that L works together
  // with s. The final l then lowers the first letter.
  EXPECT_EQ(Fmt(MakeDateTime(2024, 5, 1, 0, 0, 0, 0), L"%BsLl"), L"мае");
  EXPECT_EQ(Fmt(MakeDateTime(2024, 3, 3, 0, 0, 0, 0), L"%Afl"), L"воскресенье");
  EXPECT_EQ(Fmt(MakeDateTime(2024, 3, 4, 0, 0, 0, 0), L"%Af %As %Am"), L"Понедельник Пнд Пн");
}

TEST(DateTimeFormatTest, NameTable) {
  const DateNames& names = DateNames::Default();
  ASSERT_EQ(names.size(), 102u);
  // Equal addresses show that the default table is one shared object, not built anew for a call.
  EXPECT_EQ(&names, &DateNames::Default());
  EXPECT_EQ(names[DateNames::kMonthsNominativeShort + 4], L"Май");
  EXPECT_EQ(names[DateNames::kMonthsGenitiveShort + 4], L"Мая");
  EXPECT_EQ(names[DateNames::kMonthsPrepositionalShort + 4], L"Мае");
  // May, at index 4, is skipped because its three short forms differ, as checked just above. The
  // other eleven months must agree in all three lists.
  for (int m = 0; m < 12; ++m) {
    if (m == 4) continue;
    EXPECT_EQ(names[DateNames::kMonthsNominativeShort + m],
              names[DateNames::kMonthsGenitiveShort + m]);
    EXPECT_EQ(names[DateNames::kMonthsNominativeShort + m],
              names[DateNames::kMonthsPrepositionalShort + m]);
  }
  // The weekday lists start with Sunday at index 0, the same numbering WeekdayAbbreviation takes.
  EXPECT_EQ(names[DateNames::kWeekdays], L"Воскресенье");
  EXPECT_EQ(names[DateNames::kWeekdaysThreeLetters], L"Вск");
  EXPECT_EQ(names[DateNames::kWeekdaysTwoLetters], L"Вс");
  EXPECT_EQ(names[101], L"pm");
  EXPECT_EQ(DateNames::WeekdayAbbreviation(0), L"Sun");
  // Weekdays run from 0 to 6 but months from 1 to 12, so 0 is valid for one function and unknown
  // for the other. Numbers outside the range give a word instead of failing.
  EXPECT_EQ(DateNames::WeekdayAbbreviation(7), L"Unknown");
  EXPECT_EQ(DateNames::MonthAbbreviation(12), L"Dec");
  EXPECT_EQ(DateNames::MonthAbbreviation(0), L"Unknown");
  EXPECT_EQ(DateNames::MonthAbbreviation(13), L"Unknown");

  // Any table of the same shape may be passed.
  DateNames english;
  // The lists are indexed from 0, so March is at offset 2. One filled entry is enough, since %Bf
  // for a March date needs no other name.
  english[DateNames::kMonthsNominative + 2] = L"March";
  EXPECT_EQ(DateTime::Format(MakeDateTime(2024, 3, 1, 0, 0, 0, 0), L"%Bf", english), L"March");
}

TEST(DateTimeFormatTest, SpecialAndOutOfCalendarValues) {
  // Special values ignore the format. Even an empty one yields the word, while a finite value
  // would give an empty text.
  for (const wchar_t* format : {L"%Y", L"", L"abc"}) {
    EXPECT_EQ(Fmt(DateTime::PosInfinity(), format), L"infinity");
    EXPECT_EQ(Fmt(DateTime::NegInfinity(), format), L"-infinity");
    EXPECT_EQ(Fmt(DateTime::NotADateTime(), format), L"not-a-datetime");
  }
  // A finite value before 1400: date placeholders write nothing, years write 0.
  const DateTime early(100 * 86'400'000'000LL + 3'600'000'000LL);
  // The value is 100 days plus 3'600'000'000 microseconds, which is one hour, so %H still writes
  // 01 although the date placeholders have nothing to show.
  EXPECT_EQ(Fmt(early, L"%Y|%y|%m|%d|%b|%Bf|%Q|%H"), L"0000|00||||||01");
}

TEST(DateTimeFormatTest, IsoTextIntoFixedBuffers) {
  wchar_t buffer[100];
  EXPECT_EQ(MakeDateTime(2024, 3, 5, 7, 8, 9, 0).ToIsoString(buffer, 100), L"2024-03-05 07:08:09");
  EXPECT_EQ(MakeDateTime(2024, 3, 5, 7, 8, 9, 5'000).ToIsoString(buffer, 100),
            L"2024-03-05 07:08:09.005");
  // The longest text here is 19 characters, a point and six digits, 26 in all. A buffer of exactly
  // 26 is enough and 25 throws, so no room is kept for a terminating zero; take the text from the
  // returned value, not from the buffer.
  EXPECT_EQ(MakeDateTime(9999, 12, 31, 23, 59, 59, 999'999).ToIsoString(buffer, 26),
            L"9999-12-31 23:59:59.999999");
  EXPECT_THROW(MakeDateTime(9999, 12, 31, 23, 59, 59, 999'999).ToIsoString(buffer, 25), Exception);
  EXPECT_EQ(MakeDateTime(2024, 3, 5, 0, 0, 0, 0).ToIsoStringZoned(buffer, 100),
            L"2024-03-05 00:00:00");
  EXPECT_EQ(MakeDateTime(2024, 3, 5, 0, 0, 0, 0).ToText(), L"2024-03-05 00:00:00");
  EXPECT_EQ(DateTime::NegInfinity().ToTextZoned(), L"-infinity");

  // The word has 14 characters, so size 14 fits and 13 throws. Special values obey the same length
  // rule as dates.
  EXPECT_EQ(DateTime::NotADateTime().ToIsoString(buffer, 14), L"not-a-datetime");
  try {
    DateTime::NotADateTime().ToIsoString(buffer, 13);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Details(), L"The buffer provided is not sufficient to fit current DateTime value!");
  }
  EXPECT_EQ(DateTime::PosInfinity().ToIsoString(buffer, 8), L"infinity");
  // The minus sign makes this word nine characters, one more than the buffer that just held
  // "infinity".
  EXPECT_THROW(DateTime::NegInfinity().ToIsoString(buffer, 8), Exception);
}

TEST(DateTimeFormatTest, WindowWritersAppendAtTheWindowPosition) {
  std::wstring text = L"at ";
  StlContainerAllocator<std::wstring> out(text, 0);
  // Both ends of the window are placed behind the three characters of "at ", so the writer appends
  // there instead of overwriting them.
  out.start = out.end = 3;
  MakeDateTime(2024, 1, 2, 3, 4, 5, 0).WriteTo(out);
  // WriteTo moves end forward, and Commit takes the number of characters written, which is end -
  // start.
  out.Commit(out.end - out.start);
  EXPECT_EQ(text, L"at 2024-01-02 03:04:05");

  EXPECT_EQ(Date::CheckedCreate(2024, 1, 2).ToString(), L"2024-01-02");
  EXPECT_EQ(Date::NotADate().ToString(), L"not-a-datetime");
  EXPECT_EQ(Date::PosInfinity().ToString(), L"infinity");
  EXPECT_EQ(Date::NegInfinity().ToString(), L"-infinity");

  const auto timeText = [](Time t) {
    std::wstring s;
    StlContainerAllocator<std::wstring> w(s);
    t.WriteTo(w);
    w.Commit(w.end - w.start);
    return s;
  };
  EXPECT_EQ(timeText(MakeTimeOfDay(1, 2, 3, 500'000)), L"01:02:03.500");
  // A Time is not wrapped at midnight when printed: 25 hours and one microsecond keep the hour 25.
  EXPECT_EQ(timeText(Time(25 * 3'600'000'000LL + 1)), L"25:00:00.000001");
  // In a negative time each field carries its own minus sign: one hour, one minute and one second
  // below zero print as -01:-01:-01.
  EXPECT_EQ(timeText(Time(-(3'600'000'000LL + 60'000'000 + 1'000'000))), L"-01:-01:-01");
}

TEST(DateTimeFormatTest, TimeToStringUsesTodayForTheDatePlaceholders) {
  const Time t = MakeTimeOfDay(10, 20, 30, 0);
  EXPECT_EQ(t.ToString(L"%H:%M:%S%N"), L"10:20:30");
  // A Time has no date of its own, so the expected text is built from Date::Today at run time
  // rather than from a constant.
  EXPECT_EQ(t.ToString(L"%Y-%m-%d"), DateTime(Date::Today(), Time(0)).ToString(L"%Y-%m-%d"));
  EXPECT_EQ(Time::PosInfinity().ToString(L"%H"), L"infinity");
}

// Whatever the formatter prints for a placeholder, the parser reads back to the same value.
// (%z and %:z print the zone texts, which stay empty here, so they are read as zones only.)
TEST(DateTimeFormatTest, ParsePrintRoundTripForEveryPlaceholder) {
  struct Case {
    const wchar_t* format;
    int kind;  // 0 date-time, 1 date, 2 time
  };
  const Case cases[] = {
      {L"%Y-%m-%d %H:%M:%S", 0},
      {L"%Y%m%d%H%M%S", 0},
      {L"%d.%m.%y %H:%M", 0},
      {L"%Y-%m-%d%T%H:%M:%S.%f", 0},
      {L"%Y-%m-%d%T%H:%M:%S.%F", 0},
      {L"%Y-%m-%d%T%H:%M:%S.%n", 0},
      {L"%Y-%m-%d%T%H:%M:%S%N", 0},
      {L"%a %d %b %Y %H:%M:%S", 0},
      {L"%%%Y%%%m%%%d", 1},
      {L"%d/%m/%Y", 1},
      {L"%b %Y %d", 1},
      {L"%H:%M:%S%N", 2},
      {L"%H-%M-%S.%F", 2},
  };
  // The years 1970, 1999 and 2049 make %y resolve to both centuries: 99 must return as 1999 and 49
  // as 2049. The others bring in a leap day, whole milliseconds and single microseconds.
  const DateTime samples[] = {
      MakeDateTime(2024, 3, 5, 7, 8, 9, 0),
      MakeDateTime(1999, 12, 31, 23, 59, 59, 0),
      MakeDateTime(2049, 1, 1, 0, 0, 0, 0),
      MakeDateTime(2024, 2, 29, 12, 0, 1, 0),
      MakeDateTime(2024, 10, 15, 13, 14, 15, 123'000),
      MakeDateTime(1970, 6, 30, 1, 2, 3, 456'789),
  };
  for (const Case& c : cases) {
    const std::wstring format = c.format;
    // %n prints nanoseconds, but a value holds whole microseconds, so it loses no more than %F
    // does.
    const bool keepsMicros = format.find(L"%F") != std::wstring::npos ||
                             format.find(L"%n") != std::wstring::npos ||
                             format.find(L"%N") != std::wstring::npos;
    const bool keepsMillis = keepsMicros || format.find(L"%f") != std::wstring::npos;
    const bool keepsSeconds = format.find(L"%S") != std::wstring::npos;
    for (const DateTime& sample : samples) {
      const std::wstring text = sample.ToString(format);
      const std::int64_t tod = sample.TimeOfDay().Microseconds();
      std::int64_t expectedTod = tod;
      // Digits the format does not print cannot come back. For 456'789 microseconds, %f drops 789
      // and leaves 456'000, while a format without any fraction drops the whole 456'789.
      if (!keepsMicros) expectedTod -= tod % (keepsMillis ? 1000 : 1'000'000);
      // Without %S the seconds go too, so 23:59:59 is expected back as 23:59:00.
      if (!keepsSeconds) expectedTod -= expectedTod % 60'000'000;
      if (c.kind == 0) {
        if (format.find(L"%y") != std::wstring::npos && sample.Year() < 1950) continue;
        // No defaults are passed, so time fields the format leaves out must be read as 0, which
        // matches the cut made above.
        const auto back = TryParseDateTime(text, format, {}, nullptr, {});
        ASSERT_TRUE(back) << text << " by " << format;
        EXPECT_EQ(*back, DateTime(sample.DayNumber(), Time(expectedTod)))
            << text << " by " << format;
      } else if (c.kind == 1) {
        const auto back = TryParseDate(text, format, {}, nullptr, {});
        ASSERT_TRUE(back) << text << " by " << format;
        // A date format drops the time of day, so the comparison is with the day alone.
        EXPECT_EQ(*back, sample.DayNumber()) << text;
      } else {
        const auto back = TryParseTime(text, format, {}, nullptr, {});
        ASSERT_TRUE(back) << text << " by " << format;
        EXPECT_EQ(*back, Time(expectedTod)) << text << " by " << format;
      }
    }
  }
}

}  // namespace
}  // namespace quor
