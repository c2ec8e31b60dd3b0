// Text conversions of the date and time values without a caller's format: the strict
// FromString rules and the stream operators.
#pragma once

#include <iosfwd>
#include <string>

#include "core/text/from_string.h"
#include "core/text/string_view.h"
#include "core/values/date.h"
#include "core/values/date_time.h"
#include "core/values/time_interval.h"
#include "core/values/time_of_day.h"

namespace quor {

template <class C>
class Allocator;

// The default-format parsers ("%Y-%m-%d%T%H:%M:%S%N", "%Y-%m-%d", "%H:%M:%S%N", ISO 8601 for
// intervals); every failure is a DeStringifyError.
//   FromString<Date>(StringView(L"2024-01-02")) == Date::CheckedCreate(2024, 1, 2)
template <>
struct DeStringify<DateTime> {
  static DateTime FromString(const StringView& text);
};
template <>
struct DeStringify<Date> {
  static Date FromString(const StringView& text);
};
template <>
struct DeStringify<Time> {
  static Time FromString(const StringView& text);
};
template <>
struct DeStringify<TimeInterval> {
  static TimeInterval FromString(const StringView& text);
};

// Reading takes one word (a DateTime: the rest of the line, so "2024-01-02 10:00" is one value)
// and parses it by the default format; narrow streams carry ASCII only. Parse errors throw.
std::wostream& operator<<(std::wostream& stream, const DateTime& value);
std::ostream& operator<<(std::ostream& stream, const DateTime& value);
std::wistream& operator>>(std::wistream& stream, DateTime& value);
std::istream& operator>>(std::istream& stream, DateTime& value);

std::wostream& operator<<(std::wostream& stream, const Date& value);
std::ostream& operator<<(std::ostream& stream, const Date& value);
std::wistream& operator>>(std::wistream& stream, Date& value);
std::istream& operator>>(std::istream& stream, Date& value);

std::wostream& operator<<(std::wostream& stream, const Time& value);
std::ostream& operator<<(std::ostream& stream, const Time& value);
std::wistream& operator>>(std::wistream& stream, Time& value);
std::istream& operator>>(std::istream& stream, Time& value);

std::wostream& operator<<(std::wostream& stream, const TimeInterval& value);
std::ostream& operator<<(std::ostream& stream, const TimeInterval& value);
std::wistream& operator>>(std::wistream& stream, TimeInterval& value);
std::istream& operator>>(std::istream& stream, TimeInterval& value);

}  // namespace quor
