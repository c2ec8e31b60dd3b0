// Stream operators of the optional-value arrays of dates, times, date-times and intervals; their
// list text ("2024-01-02,null,2024-01-03") comes from the arrays' own writer and reader over the
// element conversions of date_time_text.h.
#pragma once

#include <iosfwd>

#include "core/text/opt_array.h"
#include "core/values/date_time_text.h"

namespace quor {

// Writing gives the list text; reading takes one white-space-delimited word and parses it as a
// list (narrow streams: ASCII only). A bad element throws DeStringifyError.
std::wostream& operator<<(std::wostream& stream, const OptArray<Date>& items);
std::ostream& operator<<(std::ostream& stream, const OptArray<Date>& items);
std::wistream& operator>>(std::wistream& stream, OptArray<Date>& items);
std::istream& operator>>(std::istream& stream, OptArray<Date>& items);

std::wostream& operator<<(std::wostream& stream, const OptArray<Time>& items);
std::ostream& operator<<(std::ostream& stream, const OptArray<Time>& items);
std::wistream& operator>>(std::wistream& stream, OptArray<Time>& items);
std::istream& operator>>(std::istream& stream, OptArray<Time>& items);

std::wostream& operator<<(std::wostream& stream, const OptArray<DateTime>& items);
std::ostream& operator<<(std::ostream& stream, const OptArray<DateTime>& items);
std::wistream& operator>>(std::wistream& stream, OptArray<DateTime>& items);
std::istream& operator>>(std::istream& stream, OptArray<DateTime>& items);

std::wostream& operator<<(std::wostream& stream, const OptArray<TimeInterval>& items);
std::ostream& operator<<(std::ostream& stream, const OptArray<TimeInterval>& items);
std::wistream& operator>>(std::wistream& stream, OptArray<TimeInterval>& items);
std::istream& operator>>(std::istream& stream, OptArray<TimeInterval>& items);

}  // namespace quor
