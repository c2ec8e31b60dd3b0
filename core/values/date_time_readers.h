// Readers of the default text layouts of dates and times (no format), and the zone and fraction
// readers shared with the placeholder parser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/text/string_view.h"
#include "core/values/date.h"
#include "core/values/date_time.h"
#include "core/values/time_delta.h"
#include "core/values/time_of_day.h"

namespace quor {

// Receives the message of one parse problem; may be empty (problems then only show as a missing
// value) and may throw (its exception leaves the parse).
using DateTimeParseErrorHandler = std::function<void(const std::wstring&)>;

struct FractionalSteps {
  // How the digits of a fraction of a second are read; 4..6 are the time units of the same name.
  enum Kind : int {
    Milliseconds = 4,  // up to 3 digits, a count of milliseconds
    Microseconds = 5,  // up to 6 digits, a count of microseconds
    Nanoseconds = 6,   // up to 9 digits, a count of nanoseconds
    Flexible = 7,      // a decimal fraction: 9 significant digits, the rest consumed
  };
};

// Each reader reports a problem to the handler and yields no value; on success it writes the
// number of characters read through `consumed` when that is not null.

// "2021-03-04": the character after the year and after the month is skipped unread. With
// `strict`, characters after the day are reported but the date is still returned. A day its
// month lacks throws DateTimeWarning (32001).
std::optional<Date> ParseFixedDate(StringView text, std::size_t* consumed,
                                   const DateTimeParseErrorHandler& handler, bool strict);

// "10:20:30[.fraction]" with any non-digit separators. Unless `fromDateTime`, a zone may follow
// and the time is moved from it to the local offset.
std::optional<Time> ParseFixedTime(StringView text, bool fromDateTime, std::size_t* consumed,
                                   const DateTimeParseErrorHandler& handler);

// A fixed date, optionally 'T' or a blank and a fixed time, optionally a zone.
std::optional<DateTime> ParseFixedDateTime(StringView text, std::size_t* consumed,
                                           const DateTimeParseErrorHandler& handler);

// "Z", "+hh", "+hhmm", "+hh:mm" or "+hh:mm:ss" (seconds ignored) at the start of the text.
//   ParseTimeZone(L"-0330", ...) == TimeDelta(-12'600'000'000)
std::optional<TimeDelta> ParseTimeZone(StringView text, std::size_t* consumed,
                                       const DateTimeParseErrorHandler& handler);

// The digits of a fraction of a second (text starts at the first digit), in microseconds.
//   Milliseconds "5" -> 5000;  Flexible "5" -> 500000;  Nanoseconds "999" -> 0
std::optional<std::int64_t> ParseFractionalSeconds(StringView text, FractionalSteps::Kind kind,
                                                   std::size_t* consumed,
                                                   const DateTimeParseErrorHandler& handler);

// A time of day read in a zone, moved to the local offset (wrapping around midnight).
Time ToLocalTimeOfDay(Time time, TimeDelta zoneOffset);

namespace detail {
// Reads up to maxDigits characters '0'..'9' from pos; returns how many were read (0: none).
std::size_t ParseDigits(StringView text, std::size_t pos, std::size_t maxDigits,
                        std::int64_t& value) noexcept;
// Hands a message to the handler when there is one.
void Report(const DateTimeParseErrorHandler& handler, const std::wstring& message);
}  // namespace detail

}  // namespace quor
