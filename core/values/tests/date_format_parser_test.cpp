// The placeholder parser: fields read per placeholder and the exact message of every problem.
#include "core/values/date_format_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quor {
namespace {

// Runs ParseByFormat on pairs of source and format and checks the fields it fills, the characters
// it consumes and the message behind a refusal. Reports collects the messages through a handler
// that captures its address, so the object must outlive the handler and not be moved while the
// handler is in use. MustParse covers the successful case and leaves callers to look at the
// fields, while a table covers the refusals. Fields are optional, which keeps a value of zero
// apart from one that was not read.
struct Reports {
  std::vector<std::wstring> messages;
  DateTimeParseErrorHandler Handler() {
    return [this](const std::wstring& m) { messages.push_back(m); };
  }
};

// Expects a result, no reports and a fully consumed source. The checks are EXPECT, so a refusal is
// recorded and the caller goes on with an empty set of fields instead of dereferencing an empty
// optional.
ParsedDateTimeFields MustParse(const wchar_t* source, const wchar_t* format) {
  Reports r;
  std::size_t consumed = 0;
  const auto fields = ParseByFormat(source, format, &consumed, r.Handler());
  EXPECT_TRUE(fields) << source << " by " << format;
  EXPECT_TRUE(r.messages.empty()) << (r.messages.empty() ? L"" : r.messages[0]);
  EXPECT_EQ(consumed, std::wcslen(source));
  return fields.value_or(ParsedDateTimeFields{});
}

TEST(DateFormatParserTest, NumericPlaceholdersReadUpToTheirDigitCount) {
  auto f = MustParse(L"20210304", L"%Y%m%d");
  EXPECT_EQ(f.year, 2021);
  EXPECT_EQ(f.month, 3);
  EXPECT_EQ(f.day, 4);
  EXPECT_FALSE(f.hour);
  // After 2021 and 03 a single digit is left, and %d accepts it. The digit counts are upper
  // limits, so just the last field of an unseparated format can safely be short.
  f = MustParse(L"2021034", L"%Y%m%d");
  EXPECT_EQ(f.day, 4);
  f = MustParse(L"4.3.2021", L"%d.%m.%Y");
  EXPECT_EQ(f.day, 4);
  EXPECT_EQ(f.month, 3);
  f = MustParse(L"7:05:09", L"%H:%M:%S");
  EXPECT_EQ(f.hour, 7);
  EXPECT_EQ(f.minute, 5);
  EXPECT_EQ(f.second, 9);
  EXPECT_EQ(MustParse(L"1", L"  %d ").day, 1);  // the format is trimmed here
}

TEST(DateFormatParserTest, ShortYearsPivotAtFifty) {
  EXPECT_EQ(MustParse(L"49", L"%y").year, 2049);
  EXPECT_EQ(MustParse(L"50", L"%y").year, 1950);
  EXPECT_EQ(MustParse(L"00", L"%y").year, 2000);
}

TEST(DateFormatParserTest, NamesAndSeparators) {
  // Month names match as "Mar" or "MAR", but the table of problems below refuses "mar". Weekday
  // names are looser: "mon" and "mOn" both pass.
  EXPECT_EQ(MustParse(L"Mar", L"%b").month, 3);
  EXPECT_EQ(MustParse(L"MAR", L"%b").month, 3);
  EXPECT_EQ(MustParse(L"mon", L"%a").weekday, 1);
  EXPECT_EQ(MustParse(L"mOn", L"%a").weekday, 1);
  EXPECT_EQ(MustParse(L"SAT", L"%a").weekday, 6);
  // %T stands for one separator, which may be 'T' or a space.
  EXPECT_EQ(MustParse(L"2021-03-04T10", L"%Y-%m-%d%T%H").hour, 10);
  EXPECT_EQ(MustParse(L"2021-03-04 10", L"%Y-%m-%d%T%H").hour, 10);
  EXPECT_EQ(MustParse(L"100%", L"100%%").year, std::nullopt);
  // A source that ends where %T stands leaves the rest of the format out.
  const auto f = MustParse(L"04.03.2021", L"%d.%m.%Y%T%H:%M");
  EXPECT_EQ(f.year, 2021);
  EXPECT_FALSE(f.hour);
  EXPECT_FALSE(f.minute);
}

TEST(DateFormatParserTest, FractionsZonesAndTrailingZones) {
  auto f = MustParse(L"10:00:00", L"%H:%M:%S%N");
  EXPECT_EQ(f.fraction, 0);  // present, so the defaults do not apply
  // The same ".5" means different things by placeholder: %N reads it as half a second, 500'000
  // microseconds, %f takes the digits as thousands of microseconds, giving 5'000, and %F takes
  // them as they are, giving 5. In the %F line the format's own dot has already used up the one in
  // the source, and %F then accepts bare digits.
  EXPECT_EQ(MustParse(L"10:00:00.5", L"%H:%M:%S%N").fraction, 500'000);
  EXPECT_EQ(MustParse(L"10:00:00.5", L"%H:%M:%S%f").fraction, 5'000);
  EXPECT_EQ(MustParse(L"10:00:00.5", L"%H:%M:%S.%F").fraction, 5);
  // Digits beyond the sixth are dropped, not rounded: 123456789 becomes 123'456.
  EXPECT_EQ(MustParse(L"10:00:00.123456789", L"%H:%M:%S%n").fraction, 123'456);
  // The format has no zone placeholder, yet a zone left over after its end is still read and
  // counted as consumed.
  EXPECT_EQ(MustParse(L"2021-03-04+03:00", L"%Y-%m-%d").zoneOffset, 3 * 3'600'000'000LL);
  // The sign covers hours and minutes together: -0130 is -90 minutes.
  EXPECT_EQ(MustParse(L"10:30-0130", L"%H:%M%z").zoneOffset, -90 * 60'000'000LL);
  EXPECT_EQ(MustParse(L"10:30Z", L"%H:%M%:z").zoneOffset, 0);
}

TEST(DateFormatParserTest, ReportsEveryProblemWithItsMessage) {
  struct Case {
    const wchar_t* source;
    const wchar_t* format;
    const wchar_t* message;
  };
  // Messages are compared whole, down to spacing and spelling, so a change of wording in the
  // parser must be repeated here. Positions count from zero: in "%Y-" the dash is at 2, and in
  // "2021/03" the slash is at 4. "Expected" messages mean the source ended before the field, while
  // "failed to parse" means a character that is no digit stood there. Numbers are printed after
  // conversion, so "0999" is reported as 999 and "00" as 0.
  const Case cases[] = {
      {L"2021", L"%Y%", L"Format ended unexpectedly at char '%'"},
      {L"2021", L"%q", L"Unknown format placeholder value '%q'"},
      {L"2021", L"%:x", L"Unknown format placeholder value '%:'"},
      {L"2021", L"%:", L"Unknown format placeholder value '%:'"},
      {L"2021", L"%Y-", L"Source ended unexpectedly at format char '-' (position 2)"},
      {L"2021/03", L"%Y-%m",
       L"Format/source mismatch at format char '-' (position 2) and source char '/' (position "
       L"4)"},
      {L"50", L"%%",
       L"Format/source mismatch at format char '%' (position 1) and source char "
       L"'5' (position 0)"},
      {L"x", L"%Y", L"Year placeholder parser: failed to parse year value"},
      {L"2021-", L"%Y-%Y", L"Year placeholder parser: expected year value"},
      {L"0999", L"%Y", L"Year placeholder parser: year value '999' is out of range"},
      {L"13", L"%m", L"Month 'm' placeholder parser: month value '13' is out of range"},
      {L"00", L"%m", L"Month 'm' placeholder parser: month value '0' is out of range"},
      {L"1-", L"%d-%m", L"Month 'm' placeholder parser: expected month value"},
      {L"1-x", L"%d-%m", L"Month 'm' placeholder parser: failed to parse month value"},
      {L"32", L"%d", L"Day of month placeholder parser: day of month value '32' is out of range"},
      {L"x", L"%d", L"Day of month placeholder parser: failed to parse day of month value"},
      {L"24", L"%H", L"Time 'H' placeholder parser: hours value '24' is out of range"},
      {L"60", L"%M", L"Time 'M' placeholder parser: minutes value '60' is out of range"},
      {L"60", L"%S", L"Time 'S' placeholder parser: seconds value '60' is out of range"},
      {L"1:", L"%H:%M", L"Time 'M' placeholder parser: expected minutes value"},
      {L"1:1:", L"%H:%M:%S", L"Time 'S' placeholder parser: expected seconds value"},
      {L"04.03.2021T", L"%d.%m.%Y%T%H:%M", L"Time 'H' placeholder parser: expected hours value"},
      {L"Ma", L"%b", L"Month 'b' placeholder parser: source is too short"},
      {L"mar", L"%b", L"Month 'b' placeholder parser: month value 'mar'is out of range"},
      {L"Mo", L"%a", L"Day of week placeholder parser: source is too short"},
      {L"Mox", L"%a", L"Day of week placeholder parser:  unknown day of week 'Mox'"},
      {L"2021-03-04x10", L"%Y-%m-%d%T%H",
       L"Separator placeholder parser: invalid separator value 'x', expected ' ' or 'T'"},
      {L"10:00:00", L"%H:%M:%S%f",
       L"Fractional second placeholder parser: expected fractional seconds value"},
      {L"10:00:00,5", L"%H:%M:%S%F",
       L"Fractional second placeholder parser: expected '.' before fractional seconds part"},
      {L"10:00:00.x", L"%H:%M:%S%n", L"Failed to parse fract seconds value"},
      {L"10:30", L"%H:%M%z", L"Timezone placeholder parser: expected timezone value"},
      {L"10:30+5", L"%H:%M%z", L"Unsupported timezone format"},
      {L"2021-03-04 10:00", L"%Y-%m-%d", L"Unknown timezone prefix ' '"},
      {L"2021-03-04Zx", L"%Y-%m-%d", L"Source contails excess chars 'x'"},
  };
  for (const Case& c : cases) {
    Reports r;
    // A marker value that the parser must leave alone: consumed is written on success and stays 77
    // after a refusal.
    std::size_t consumed = 77;
    EXPECT_FALSE(ParseByFormat(c.source, c.format, &consumed, r.Handler()))
        << c.source << " by " << c.format;
    // The list must hold exactly one entry, so a parse that carried on after its first problem and
    // reported another would fail here.
    EXPECT_EQ(r.messages, std::vector<std::wstring>{c.message}) << c.source << " by " << c.format;
    EXPECT_EQ(consumed, 77u);
  }
}

TEST(DateFormatParserTest, EmptyInputsGiveNoValueWithoutAReport) {
  Reports r;
  // The position pointer may be null. An empty source, or a format that trims to nothing, gives no
  // value and no message, so a caller has to test the result and not wait for a report.
  EXPECT_FALSE(ParseByFormat(L"", L"%Y", nullptr, r.Handler()));
  EXPECT_FALSE(ParseByFormat(L"2021", L"   ", nullptr, r.Handler()));
  EXPECT_TRUE(r.messages.empty());
}

TEST(DateFormatParserTest, AHandlerThatThrowsEndsTheParse) {
  // Each wide character is narrowed to a char, which is enough for the ASCII text reported here.
  const DateTimeParseErrorHandler thrower = [](const std::wstring& m) {
    throw std::runtime_error(std::string(m.begin(), m.end()));
  };
  // The handler runs inside the parse, and its exception reaches the caller with its type intact
  // instead of turning into an empty result.
  EXPECT_THROW(ParseByFormat(L"13", L"%m", nullptr, thrower), std::runtime_error);
}

}  // namespace
}  // namespace quor
