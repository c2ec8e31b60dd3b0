// Turning text into DateTime, Date and Time values: special words, fixed layouts or a placeholder
// format, defaults for the fields a format leaves out, and the throwing front ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/text/string_view.h"
#include "core/values/date.h"
#include "core/values/date_time.h"
#include "core/values/date_time_readers.h"
#include "core/values/time_of_day.h"

namespace quor {

// Values for the fields a placeholder format does not read. The date operations read the first
// group, the time operations the second, the date-time operations both.
struct DateTimeDefaults {
  std::optional<std::int32_t> year;
  std::optional<std::int32_t> month;
  std::optional<std::int32_t> day;
  bool strictDate = false;  // the fixed date layout reports characters after the date
  std::int32_t hour = 0;
  std::int32_t minute = 0;
  std::int32_t second = 0;
  std::int32_t nanosecond = 0;
};

// Non-throwing parsers: a problem goes to the handler (if any) and gives no value. `consumed`
// (may be null) receives, with a value only, the characters read of the trimmed source. An empty
// format reads the type's fixed layout; "infinity", "-infinity" and "not-a-datetime" (any case)
// are accepted with every format. Missing date fields without defaults and out-of-range
// components still throw.
//   TryParseDate(L"20210304", L"%Y%m%d", {}, nullptr, {}) == Date::CheckedCreate(2021, 3, 4)
std::optional<DateTime> TryParseDateTime(StringView source, StringView format,
                                         const DateTimeDefaults& defaults, std::size_t* consumed,
                                         const DateTimeParseErrorHandler& handler);
std::optional<Date> TryParseDate(StringView source, StringView format,
                                 const DateTimeDefaults& defaults, std::size_t* consumed,
                                 const DateTimeParseErrorHandler& handler);
std::optional<Time> TryParseTime(StringView source, StringView format,
                                 const DateTimeDefaults& defaults, std::size_t* consumed,
                                 const DateTimeParseErrorHandler& handler);

// Composes "Failed to parse|Parsing "<Type>" from the source "..." by the format "...": <message>";
// with warningOnly it is logged as a warning, otherwise logged and thrown as DateTimeWarning(-1).
template <class T>
void ReportParseError(StringView source, StringView format, StringView message, bool warningOnly);

// The throwing parsers used by the text constructors and stream operators: the first problem
// throws DateTimeWarning (code -1); characters left after the value are only logged.
//   DefaultParsingAlgorithm<StringView, Date>::Parse(L"2021-03-04", L"")
template <class Source, class T>
struct DefaultParsingAlgorithm;

template <class T>
struct DefaultParsingAlgorithm<StringView, T> {
  static T Parse(StringView source, StringView format, const DateTimeDefaults& defaults = {});
  T operator()(StringView source, StringView format, const DateTimeDefaults& defaults = {}) const {
    return Parse(source, format, defaults);
  }
};

extern template struct DefaultParsingAlgorithm<StringView, DateTime>;
extern template struct DefaultParsingAlgorithm<StringView, Date>;
extern template struct DefaultParsingAlgorithm<StringView, Time>;
extern template void ReportParseError<DateTime>(StringView, StringView, StringView, bool);
extern template void ReportParseError<Date>(StringView, StringView, StringView, bool);
extern template void ReportParseError<Time>(StringView, StringView, StringView, bool);

}  // namespace quor
