// Time interval texts: the ISO 8601 duration writer and the reader of the ISO and counted-unit
// syntaxes, with or without years and months.
#include "core/values/time_interval.h"

#include <boost/regex.hpp>
#include <cmath>

#include "core/text/allocator.h"
#include "core/text/exception.h"
#include "core/text/from_string.h"
#include "core/text/internal_error.h"
#include "core/text/internal_error_format.h"
#include "core/values/detail/date_text.h"

namespace quor {

namespace {

// Reads interval texts into a microsecond count and writes the count back as an ISO duration.
// Parse picks one of four patterns by syntax and by whether years and months are allowed, matches
// the whole text, reads each named group and adds the parts up; a group that did not take part
// counts as zero. ToString goes the other way, splitting the count by division. The group names in
// the patterns must stay the ones Parse asks for.
constexpr wchar_t kUnsupportedSyntax[] = L"Формат интервала не реализован!";
constexpr wchar_t kNoMatch[] = L"Некорректная строка интервала: \"%1%\"";
constexpr wchar_t kBadComponent[] =
    L"Не удалось разобрать компонент интервала \"%1%\", из-за ошибки: \"%2%\"";

// Every component is optional and carries its own sign, so a bare "P" matches and means zero. Only
// seconds may have a fraction, with digits on both sides of the point.
constexpr wchar_t kIsoCore[] =
    LR"(P(?:(?:(?'WEEKS'[+-]?\d+)W)?(?:(?'DAYS'[+-]?\d+)D)?)?(?:T(?:(?'HOURS'[+-]?\d+)H)?(?:(?'MINUTES'[+-]?\d+)M)?(?:(?'SECONDS'[+-]?\d+(?:\.\d+)?)S)?)?)";
// M means months before the T and minutes after it: "P1M" is one month, "PT1M" one minute.
constexpr wchar_t kIsoCoreYearsMonths[] =
    LR"(P(?:(?:(?'YEARS'[+-]?\d+)Y)?(?:(?'MONTHS'[+-]?\d+)M)?(?:(?'WEEKS'[+-]?\d+)W)?(?:(?'DAYS'[+-]?\d+)D)?)?(?:T(?:(?'HOURS'[+-]?\d+)H)?(?:(?'MINUTES'[+-]?\d+)M)?(?:(?'SECONDS'[+-]?\d+(?:\.\d+)?)S)?)?)";
// The clock part has a single sign, allowed only in front of hours, so minus five seconds is
// written "-00:00:05". A bare number is read as seconds.
constexpr wchar_t kTextCore[] =
    LR"((?:(?:(?'WEEKS'[+-]?\d+) weeks? ?)?(?:(?'DAYS'[+-]?\d+) days?)? ?)?(?: ?(?:(?:(?'TIME-SIGN'[+-])?(?'HOURS'\d+):))?(?:(?'MINUTES'\d+):)?(?:(?'SECONDS'\d+(?:\.\d+)?))?)?)";
constexpr wchar_t kTextCoreYearsMonths[] =
    LR"((?:(?:(?'YEARS'[+-]?\d+) years? ?)?(?:(?'MONTHS'[+-]?\d+) mons? ?)?(?:(?'WEEKS'[+-]?\d+) weeks? ?)?(?:(?'DAYS'[+-]?\d+) days? ?)?)?(?: ?(?:(?:(?'TIME-SIGN'[+-])?(?'HOURS'\d+):))?(?:(?'MINUTES'\d+):)?(?:(?'SECONDS'\d+(?:\.\d+)?))?)?)";

// Each quote is optional on its own, and icase lets "pt1h" match too.
boost::wregex Compile(const wchar_t* core) {
  // Either syntax may come wrapped in double quotes.
  return boost::wregex(std::wstring(L"\"?") + core + L"\"?",
                       boost::regex_constants::perl | boost::regex_constants::icase);
}

// Each pattern is compiled on first use and kept for the life of the program, so the returned
// reference stays valid. Any syntax other than kIsoSyntax gets the text pattern, which is why
// Parse rejects unknown numbers first.
const boost::wregex& Pattern(int syntax, bool yearsAndMonths) {
  if (syntax == TimeInterval::kIsoSyntax) {
    if (yearsAndMonths) {
      static const boost::wregex pattern = Compile(kIsoCoreYearsMonths);
      return pattern;
    }
    static const boost::wregex pattern = Compile(kIsoCore);
    return pattern;
  }
  if (yearsAndMonths) {
    static const boost::wregex pattern = Compile(kTextCoreYearsMonths);
    return pattern;
  }
  static const boost::wregex pattern = Compile(kTextCore);
  return pattern;
}

StringView Group(const boost::wcmatch& match, const wchar_t* name) {
  const auto& group = match[name];
  if (!group.matched) return {};
  return StringView(group.first, static_cast<std::size_t>(group.second - group.first));
}

// A failed conversion is rethrown as an internal error that names the group.
template <class T>
T ReadCount(const boost::wcmatch& match, const wchar_t* name) {
  const StringView text = Group(match, name);
  if (text.empty()) return 0;
  try {
    return FromString<T>(text);
  } catch (const Exception& error) {
    ThrowInternalErrorFormat(kBadComponent, StringView(name), StringView(error.Details()));
  }
}

// Both words carry the sign: "-1.5" is whole -1 and micros -500000.
struct Seconds {
  std::int64_t whole = 0;
  std::int64_t micros = 0;
};

// [+-]digits[.digits] rounded half away from zero to six fraction digits.
Seconds ReadSeconds(StringView text) {
  Seconds result;
  if (text.empty()) return result;
  std::size_t point = 0;
  while (point < text.size() && text.data()[point] != L'.') ++point;
  // The sign comes from the text, because the whole part of "-0.5" converts to zero and would lose
  // it.
  const bool negative = text.data()[0] == L'-';
  std::int64_t magnitude = 0;
  try {
    magnitude = FromString<long>(text.substr(0, point));
  } catch (const Exception& error) {
    ThrowInternalErrorFormat(kBadComponent, StringView(L"SECONDS"), StringView(error.Details()));
  }
  if (magnitude < 0) magnitude = -magnitude;
  std::int64_t micros = 0;
  // Without a point this starts past the end, so all six digits are filled with zeros; ".5" is
  // padded to 500000 the same way.
  std::size_t i = point + 1;
  for (int digit = 0; digit < 6; ++digit, ++i) {
    micros = micros * 10 + (i < text.size() ? text.data()[i] - L'0' : 0);
  }
  // Only the seventh digit decides the rounding: "1.2345675" gives 234568 micros.
  if (i < text.size() && text.data()[i] >= L'5') ++micros;
  // Rounding can carry into the whole seconds: "1.9999995" becomes 2 and 0.
  if (micros == detail::kMicrosecondsPerSecond) {
    ++magnitude;
    micros = 0;
  }
  result.whole = negative ? -magnitude : magnitude;
  result.micros = negative ? -micros : micros;
  return result;
}

// The date part in whole hours, truncated toward zero. A count beyond the 64-bit range (only a
// huge day count gets there) is that signed infinity rather than an undefined conversion.
TimeInterval DateHours(double hours) {
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  // The largest 64-bit integer rounds up to 2^63 as a double, so the limit itself must already
  // count as out of range.
  if (hours >= kLimit) return TimeInterval::PosInfinity();
  if (hours <= -kLimit) return TimeInterval::NegInfinity();
  return TimeInterval(detail::WrappingMul(static_cast<std::int64_t>(std::trunc(hours)),
                                          detail::kMicrosecondsPerHour));
}

std::int64_t Duration(std::int64_t count, std::int64_t unit) {
  return detail::WrappingMul(count, unit);
}

}  // namespace

// Division truncates toward zero, so each field keeps the sign of the total: -90 minutes split
// into -1 hours and -30 minutes.
std::wstring TimeInterval::ToString() const {
  const std::int64_t v = us_;
  const std::int64_t days = v / detail::kMicrosecondsPerDay;
  const std::int64_t totalHours = v / detail::kMicrosecondsPerHour;
  const std::int64_t totalMinutes = v / detail::kMicrosecondsPerMinute;
  const std::int64_t seconds = v / detail::kMicrosecondsPerSecond - totalMinutes * 60;
  // Anything below a millisecond is dropped: 1'500'999 microseconds are written as 1.5 seconds.
  const std::int64_t millis = (v % detail::kMicrosecondsPerSecond) / 1000;

  detail::TextBuffer<64> text;
  text.Append(L'P');
  // The narrowing loses nothing: 64 bits of microseconds hold fewer than 107 million days.
  text.AppendNumber(static_cast<std::int32_t>(days), 0);
  text.Append(L"DT");
  text.AppendNumber(totalHours - days * 24, 0);
  text.Append(L'H');
  text.AppendNumber(totalMinutes - totalHours * 60, 0);
  text.Append(L'M');
  if (millis == 0) {
    text.AppendNumber(seconds, 0);
  } else {
    // The sign is written by hand, since -500 milliseconds leave zero seconds, which cannot show
    // it.
    if (seconds < 0 || millis < 0) text.Append(L'-');
    text.AppendNumber(seconds < 0 ? -seconds : seconds, 0);
    text.Append(L'.');
    std::int64_t fraction = millis < 0 ? -millis : millis;
    int digits = 3;
    // Dropping a zero also narrows the width, so 50 milliseconds become 5 in two digits, ".05".
    // The loop ends because millis is not zero here.
    while (fraction % 10 == 0) {
      fraction /= 10;
      --digits;
    }
    text.AppendNumber(fraction, digits);
  }
  text.Append(L'S');
  return std::wstring(text.data(), text.size());
}

void TimeInterval::WriteTo(Allocator<wchar_t>& out) const {
  const std::wstring text = ToString();
  out.Write(text.data(), text.size());
}

TimeInterval TimeInterval::Parse(StringView text, bool yearsAndMonthsAllowed, int syntax) {
  if (syntax != kTextSyntax && syntax != kIsoSyntax) ThrowInternalError(kUnsupportedSyntax);
  boost::wcmatch match;
  if (!boost::regex_match(text.data(), text.data() + text.size(), match,
                          Pattern(syntax, yearsAndMonthsAllowed))) {
    ThrowInternalErrorFormat(kNoMatch, text);
  }
  const int years = yearsAndMonthsAllowed ? ReadCount<int>(match, L"YEARS") : 0;
  const int months = yearsAndMonthsAllowed ? ReadCount<int>(match, L"MONTHS") : 0;
  const int weeks = ReadCount<int>(match, L"WEEKS");
  const std::int64_t days = ReadCount<long>(match, L"DAYS");
  const std::int64_t hours = ReadCount<long>(match, L"HOURS");
  const std::int64_t minutes = ReadCount<long>(match, L"MINUTES");
  const Seconds seconds = ReadSeconds(Group(match, L"SECONDS"));

  // Summed as doubles, so large counts cannot overflow an integer: one year and two months are
  // 425.25 days, or 10206 hours.
  const double dateHours =
      (static_cast<double>(days) +
       (static_cast<double>(weeks) * 7 + (years * 365.25 + static_cast<double>(months) * 30))) *
      24;
  const TimeInterval parts[] = {
      DateHours(dateHours), TimeInterval(Duration(hours, detail::kMicrosecondsPerHour)),
      TimeInterval(Duration(minutes, detail::kMicrosecondsPerMinute)),
      TimeInterval(Duration(seconds.whole, detail::kMicrosecondsPerSecond)),
      TimeInterval(seconds.micros)};
  // In the text syntax this one sign covers hours, minutes and seconds but not the date part: "1
  // day -02:30:00" is 21.5 hours. ISO components were already read with their own signs.
  const bool negativeTime = syntax == kTextSyntax && Group(match, L"TIME-SIGN") == L"-";
  TimeInterval result = parts[0];
  for (std::size_t i = 1; i < std::size(parts); ++i) {
    if (negativeTime) {
      result -= parts[i];
    } else {
      result += parts[i];
    }
  }
  return result;
}

}  // namespace quor
