// Fixed-layout readers of dates, times and date-times, and the zone and fraction readers.
#include "core/values/date_time_readers.h"

#include <wctype.h>

#include "core/text/format.h"
#include "core/values/date_time_make.h"

namespace quor {

namespace detail {

// Reads fixed layouts by moving a position through the text with a digit reader that returns how
// many digits it took, where zero means there was no number. The date-time reader chains the date,
// time and zone readers, and each tells through its consumed count where the next one starts. A
// failed read gives an empty optional, and that count is written only on success. Zone offsets are
// applied as a shift by the local offset minus the offset read.
std::size_t ParseDigits(StringView text, std::size_t pos, std::size_t maxDigits,
                        std::int64_t& value) noexcept {
  std::size_t count = 0;
  value = 0;
  while (pos + count < text.size() && count < maxDigits) {
    const wchar_t c = text.data()[pos + count];
    if (c < L'0' || c > L'9') break;
    value = value * 10 + (c - L'0');
    ++count;
  }
  return count;
}

// An empty handler is allowed and must be tested for, because calling an empty std::function
// throws.
void Report(const DateTimeParseErrorHandler& handler, const std::wstring& message) {
  if (handler) handler(message);
}

}  // namespace detail

namespace {

// Messages are composed only when someone listens.
template <class... Args>
void ReportReaderFormatted(const DateTimeParseErrorHandler& handler, const wchar_t* message,
                           const Args&... args) {
  if (handler) handler(Format(message, args...));
}

// Passed when a zone is merely tried on leftover text: the zone reader's own complaint is dropped,
// and the caller reports the excess characters instead.
const DateTimeParseErrorHandler& DropMessages() {
  static const DateTimeParseErrorHandler none;
  return none;
}

void SetConsumed(std::size_t* consumed, std::size_t count) {
  if (consumed) *consumed = count;
}

StringView Rest(StringView text, std::size_t pos) { return text.substr(pos); }

}  // namespace

// Accepts one or two digits for month and day. "2024-01-02" moves the position 4, 5, 8, 10, and
// "2024-1-2" moves it 4, 5, 7, 8.
std::optional<Date> ParseFixedDate(StringView text, std::size_t* consumed,
                                   const DateTimeParseErrorHandler& handler, bool strict) {
  if (text.size() <= 4) {
    detail::Report(handler, L"Date string is too short");
    return std::nullopt;
  }
  std::int64_t year = 0, month = 0, day = 0;
  std::size_t pos = detail::ParseDigits(text, 0, 4, year);
  if (pos == 0) {
    detail::Report(handler, L"Failed to parse year value");
    return std::nullopt;
  }
  ++pos;  // the separator is not looked at
  // Stepping over the separator may have reached the end of the text, hence the bound test.
  std::size_t n = pos < text.size() ? detail::ParseDigits(text, pos, 2, month) : 0;
  if (n == 0) {
    detail::Report(handler, L"Failed to parse month value");
    return std::nullopt;
  }
  // The + 1 steps over the second separator, which is not examined either.
  pos += n + 1;
  n = pos < text.size() ? detail::ParseDigits(text, pos, 2, day) : 0;
  if (n == 0) {
    detail::Report(handler, L"Failed to parse day value");
    return std::nullopt;
  }
  pos += n;
  if (year < 1400 || year > 9999) {
    ReportReaderFormatted(handler, L"Year value '%1%' is out of range", year);
    return std::nullopt;
  }
  if (month < 1 || month > 12) {
    ReportReaderFormatted(handler, L"Month value '%1%' is out of range", month);
    return std::nullopt;
  }
  // A coarse check that does not know the month's length; a date such as 31 April gets past it and
  // is left to CheckedCreate.
  if (day < 1 || day > 31) {
    ReportReaderFormatted(handler, L"Day value '%1%' is out of range", day);
    return std::nullopt;
  }
  if (strict && pos != text.size()) {
    // Told, but not fatal: the date itself is sound.
    ReportReaderFormatted(handler, L"Date string contains excess chars: \"%1%\"", Rest(text, pos));
  }
  const Date date =
      Date::CheckedCreate(static_cast<int>(year), static_cast<int>(month), static_cast<int>(day));
  // May be less than the text's length: ParseFixedDateTime relies on this to find where the time
  // begins.
  SetConsumed(consumed, pos);
  return date;
}

// fromDateTime leaves whatever follows the time to the caller, which also holds the date that a
// zone shift may change. Without it, the rest of the text must be a zone.
std::optional<Time> ParseFixedTime(StringView text, bool fromDateTime, std::size_t* consumed,
                                   const DateTimeParseErrorHandler& handler) {
  if (text.size() <= 4) {
    detail::Report(handler, L"Time string is too short");
    return std::nullopt;
  }
  std::int64_t hours = 0, minutes = 0, seconds = 0;
  std::size_t pos = detail::ParseDigits(text, 0, 2, hours);
  if (pos == 0) {
    detail::Report(handler, L"Failed to parse hours value");
    return std::nullopt;
  }
  // Accepts one character that is not a digit and advances the shared position. "12.30.45"
  // therefore passes, while "123045" fails at the '3'.
  const auto separator = [&]() {
    if (pos >= text.size() || ::iswdigit(static_cast<wint_t>(text.data()[pos]))) {
      detail::Report(handler, L"Failed to parse separator");
      return false;
    }
    ++pos;
    return true;
  };
  if (!separator()) return std::nullopt;
  std::size_t n = pos < text.size() ? detail::ParseDigits(text, pos, 2, minutes) : 0;
  if (n == 0) {
    detail::Report(handler, L"Failed to parse minutes value");
    return std::nullopt;
  }
  pos += n;
  if (!separator()) return std::nullopt;
  n = pos < text.size() ? detail::ParseDigits(text, pos, 2, seconds) : 0;
  if (n == 0) {
    detail::Report(handler, L"Failed to parse seconds value");
    return std::nullopt;
  }
  pos += n;
  // Upper bounds suffice, because ParseDigits does not accept a sign.
  if (hours >= 24) {
    ReportReaderFormatted(handler, L"Hours value '%1%' is out of range", hours);
    return std::nullopt;
  }
  if (minutes >= 60) {
    ReportReaderFormatted(handler, L"Minutes value '%1%' is out of range", minutes);
    return std::nullopt;
  }
  if (seconds >= 60) {
    ReportReaderFormatted(handler, L"Seconds value '%1%' is out of range", seconds);
    return std::nullopt;
  }
  std::int64_t fraction = 0;
  if (pos < text.size() && text.data()[pos] == L'.') {
    std::size_t digits = 0;
    const auto read =
        ParseFractionalSeconds(Rest(text, pos + 1), FractionalSteps::Flexible, &digits, handler);
    if (!read) return std::nullopt;
    fraction = *read;
    // Counts the point and the digits: in "12:30:45.5" the position goes from 8 to 10 and the
    // fraction is 500'000 microseconds.
    pos += 1 + digits;
  }
  Time time = MakeTimeOfDay(static_cast<int>(hours), static_cast<int>(minutes),
                            static_cast<int>(seconds), fraction);
  if (!fromDateTime && pos < text.size()) {
    std::size_t zoneLength = 0;
    const auto zone = ParseTimeZone(Rest(text, pos), &zoneLength, DropMessages());
    if (!zone) {
      ReportReaderFormatted(handler, L"Source contains excess chars '%1%'", Rest(text, pos));
      return std::nullopt;
    }
    pos += zoneLength;
    time = ToLocalTimeOfDay(time, *zone);
  }
  SetConsumed(consumed, pos);
  return time;
}

std::optional<DateTime> ParseFixedDateTime(StringView text, std::size_t* consumed,
                                           const DateTimeParseErrorHandler& handler) {
  std::size_t pos = 0;
  const auto date = ParseFixedDate(text, &pos, handler, false);
  if (!date) return std::nullopt;
  // A date without a time means midnight.
  DateTime value(*date, Time(0));
  // Another character here is left to the zone reader, so "2024-01-02Z" is midnight at offset
  // zero.
  if (pos < text.size() && (text.data()[pos] == L'T' || text.data()[pos] == L' ')) {
    std::size_t timeLength = 0;
    const auto time = ParseFixedTime(Rest(text, pos + 1), true, &timeLength, handler);
    if (!time) return std::nullopt;
    value = DateTime(*date, *time);
    // The 1 is the separator between date and time: "2024-01-02 03:04:05+03:00" reaches 10 + 1 + 8
    // = 19 here and 25 after the zone.
    pos += 1 + timeLength;
  }
  if (pos < text.size()) {
    std::size_t zoneLength = 0;
    const auto zone = ParseTimeZone(Rest(text, pos), &zoneLength, DropMessages());
    if (!zone) {
      ReportReaderFormatted(handler, L"Source contains excess chars '%1%'", Rest(text, pos));
      return std::nullopt;
    }
    pos += zoneLength;
    const TimeDelta local = DateTime::LocalOffset();
    // The shift acts on the complete value, so the date can change: with a local offset of zero,
    // 2024-01-02 01:00 at +03:00 becomes 2024-01-01 22:00.
    if (*zone != local) value += DateTimeDelta(0, (local - *zone).Microseconds());
  }
  SetConsumed(consumed, pos);
  return value;
}

std::optional<TimeDelta> ParseTimeZone(StringView text, std::size_t* consumed,
                                       const DateTimeParseErrorHandler& handler) {
  // No report here: an empty text simply holds no zone.
  if (text.empty()) return std::nullopt;
  const wchar_t prefix = text.data()[0];
  if (prefix == L'Z') {
    // Characters after the 'Z' are not examined; the count of 1 lets the caller see that they
    // remain.
    SetConsumed(consumed, 1);
    return TimeDelta(0);
  }
  if (prefix != L'+' && prefix != L'-') {
    ReportReaderFormatted(handler, L"Unknown timezone prefix '%1%'", prefix);
    return std::nullopt;
  }
  // At most eight characters after the sign are considered, and their number alone selects the
  // layout: hh, hhmm, hh:mm or hh:mm:ss. In the last one the final two characters are not looked
  // at.
  StringView body = text.substr(1, 8);
  const auto at = [&](std::size_t i) { return body.data()[i]; };
  bool hasMinutes = false;
  switch (body.size()) {
    case 2:
      break;
    case 4:
      hasMinutes = true;
      break;
    case 5:
      hasMinutes = at(2) == L':';
      // An empty body marks an unsupported layout, so the single test after the switch covers
      // these cases and a lone sign.
      if (!hasMinutes) body = StringView();
      break;
    case 8:
      hasMinutes = at(2) == L':' && at(5) == L':';
      if (!hasMinutes) body = StringView();
      break;
    default:
      body = StringView();
  }
  if (body.empty()) {
    detail::Report(handler, L"Unsupported timezone format");
    return std::nullopt;
  }
  // Needs i + 1 inside the body; the lengths accepted by the switch guarantee it for the positions
  // used below.
  const auto twoDigits = [&](std::size_t i, int& value) {
    const wchar_t a = at(i), b = at(i + 1);
    if (a < L'0' || a > L'9' || b < L'0' || b > L'9') return false;
    value = (a - L'0') * 10 + (b - L'0');
    return true;
  };
  int hours = 0, minutes = 0;
  if (!twoDigits(0, hours)) {
    detail::Report(handler, L"Failed to parse timezone hours value");
    return std::nullopt;
  }
  // Minutes start at index 2 in hhmm and at 3 where a colon comes first.
  if (hasMinutes && !twoDigits(body.size() == 4 ? 2 : 3, minutes)) {
    detail::Report(handler, L"Failed to parse timezone minutes value");
    return std::nullopt;
  }
  // Both parts take the sign, as MakeZoneOffset adds them: "-05:30" becomes -5 and -30.
  if (prefix == L'-') {
    hours = -hours;
    minutes = -minutes;
  }
  if (hours < -12 || hours > 14) {
    detail::Report(handler, L"Invalid timezone hours value");
    return std::nullopt;
  }
  // Works for both signs, since -30 % 15 is 0 and -20 % 15 is -5; what passes is 0, 15, 30 or 45
  // in magnitude.
  if (minutes < -59 || minutes > 59 || minutes % 15 != 0) {
    detail::Report(handler, L"Invalid timezone minutes value");
    return std::nullopt;
  }
  SetConsumed(consumed, body.size() + 1);
  return MakeZoneOffset(hours, minutes);
}

// Returns microseconds. The three fixed kinds take the digits as a plain count of their unit,
// whereas Flexible takes them as decimal places: "5" is 5'000 for Milliseconds but 500'000 for
// Flexible.
std::optional<std::int64_t> ParseFractionalSeconds(StringView text, FractionalSteps::Kind kind,
                                                   std::size_t* consumed,
                                                   const DateTimeParseErrorHandler& handler) {
  if (text.empty()) {
    detail::Report(handler, L"Expected fraction seconds value");
    return std::nullopt;
  }
  const std::size_t maxDigits = kind == FractionalSteps::Milliseconds   ? 3
                                : kind == FractionalSteps::Microseconds ? 6
                                                                        : 9;
  std::int64_t value = 0;
  std::size_t count = detail::ParseDigits(text, 0, maxDigits, value);
  if (count == 0) {
    detail::Report(handler, L"Failed to parse fract seconds value");
    return std::nullopt;
  }
  switch (kind) {
    case FractionalSteps::Milliseconds:
      value *= 1000;
      break;
    case FractionalSteps::Microseconds:
      break;
    case FractionalSteps::Nanoseconds:
      value /= 1000;
      break;
    case FractionalSteps::Flexible:
      // Pads to nine places, that is to nanoseconds: "25" becomes 250'000'000 and, after the
      // division below, 250'000 microseconds.
      for (std::size_t i = count; i < 9; ++i) value *= 10;
      while (count < text.size() && text.data()[count] >= L'0' && text.data()[count] <= L'9') {
        ++count;  // digits beyond nanoseconds are read and dropped
      }
      // Truncates rather than rounds: "1234567891" keeps nine digits, counts ten as consumed and
      // gives 123'456.
      value /= 1000;
      break;
  }
  SetConsumed(consumed, count);
  return value;
}

// Borrows today's date so that the shift can cross midnight, then drops the date again: with a
// local offset of zero, 01:00 at +03:00 becomes 22:00.
Time ToLocalTimeOfDay(Time time, TimeDelta zoneOffset) {
  DateTime value(Date::Today(), time);
  const TimeDelta local = DateTime::LocalOffset();
  if (zoneOffset != local) value += DateTimeDelta(0, (local - zoneOffset).Microseconds());
  return value.TimeOfDay();
}

}  // namespace quor
