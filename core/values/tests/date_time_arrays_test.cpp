// List texts and stream operators of optional-value arrays of dates, times and intervals.
#include "core/values/date_time_arrays.h"

#include <gtest/gtest.h>

#include <sstream>

#include "core/values/date_time_make.h"
#include "core/values/tests/date_log_capture.h"

namespace quor {
namespace {

// Checks that arrays of optional dates, times and intervals turn into comma-separated text and
// back. ToWString and FromString are called directly first, then the narrow and wide stream
// operators are run on the same kind of text. An absent element is printed as null.
TEST(DateTimeArraysTest, ListTextsOfEveryElementType) {
  const OptArray<Date> dates{Date::CheckedCreate(2024, 1, 2), std::nullopt,
                             Date::CheckedCreate(2024, 1, 3)};
  EXPECT_EQ(ToWString(dates), L"2024-01-02,null,2024-01-03");
  EXPECT_EQ(ToWString(OptArray<Time>{MakeTimeOfDay(1, 2, 3, 500'000), std::nullopt}),
            L"01:02:03.500,null");
  EXPECT_EQ(ToWString(OptArray<DateTime>{MakeDateTime(2024, 1, 2, 3, 4, 5, 0)}),
            L"2024-01-02 03:04:05");
  // 90 * 60'000'000 microseconds are 90 minutes, printed as 1H30M. The zero days and seconds are
  // written out as well.
  EXPECT_EQ(ToWString(OptArray<TimeInterval>{TimeInterval(90 * 60'000'000LL), std::nullopt}),
            L"P0DT1H30M0S,null");
  // An empty array gives an empty text, which reads back as an empty array in the next test.
  EXPECT_EQ(ToWString(OptArray<Date>{}), L"");
}

TEST(DateTimeArraysTest, ReadingCutsAtCommasAndTakesN_AsAbsent) {
  EXPECT_EQ(FromString<OptArray<Date>>(StringView(L"2024-01-02,n/a,2024-01-03")),
            (OptArray<Date>{Date::CheckedCreate(2024, 1, 2), std::nullopt,
                            Date::CheckedCreate(2024, 1, 3)}));
  EXPECT_EQ(FromString<OptArray<Date>>(StringView(L"")), OptArray<Date>{});
  // Blanks around P1D do no harm here; 86'400'000'000 microseconds are one day.
  EXPECT_EQ(FromString<OptArray<TimeInterval>>(StringView(L"PT1S, P1D ,null")),
            (OptArray<TimeInterval>{TimeInterval(1'000'000), TimeInterval(86'400'000'000),
                                    std::nullopt}));
  testing::LogCapture log;
  // "N/A" after a blank is not recognised as absent: it reaches the date parser.
  EXPECT_THROW(FromString<OptArray<Date>>(StringView(L"2024-01-02, N/A,2024-01-03")),
               DeStringifyError);
  // The closing comma opens a last, empty element, and that throws. Only a wholly empty text
  // stands for no elements.
  EXPECT_THROW(FromString<OptArray<Date>>(StringView(L"2024-01-02,")), DeStringifyError);
  EXPECT_THROW(FromString<OptArray<TimeInterval>>(StringView(L"1 day")), DeStringifyError);
}

TEST(DateTimeArraysTest, StreamsWriteAndReadTheListText) {
  std::ostringstream narrow;
  narrow << OptArray<Time>{MakeTimeOfDay(10, 0, 0, 0), std::nullopt};
  EXPECT_EQ(narrow.str(), "10:00:00,null");
  // Extraction ends at the blank, so " rest" does not become part of the second element.
  std::istringstream in("2024-01-02,null rest");
  OptArray<Date> dates;
  in >> dates;
  EXPECT_EQ(dates, (OptArray<Date>{Date::CheckedCreate(2024, 1, 2), std::nullopt}));
  std::wistringstream win(L"PT2M,P1D");
  OptArray<TimeInterval> intervals;
  win >> intervals;
  ASSERT_EQ(intervals.size(), 2u);
  EXPECT_EQ(intervals[0], TimeInterval(120'000'000));
  std::wostringstream wout;
  wout << intervals;
  // The text written differs from the text read: PT2M comes back as P0DT0H2M0S because zero fields
  // are printed too.
  EXPECT_EQ(wout.str(), L"P0DT0H2M0S,P1DT0H0M0S");
}

}  // namespace
}  // namespace quor
