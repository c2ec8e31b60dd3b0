// Pieces shared by the ZIP writer and reader: entry-name normalisation and the conversions
// between DOS time stamps and date-time ticks.
#pragma once

#include <cstdint>
#include <ios>
#include <string>

#include "core/text/string_view.h"

namespace quor::detail {

// Runs of backslashes and runs of two or more slashes become one "/", then one leading "/" is
// dropped; nothing else changes:  NormaliseEntryName(L"\\\\a//b\\c") == L"a/b/c"
std::wstring NormaliseEntryName(StringView name);

// Date-time ticks (microseconds from the midnight that begins Julian Day 0) as a DOS date in the
// high 16 bits and a DOS time in the low 16 bits; seconds are halved. Moments before 1980 give
// 1980-01-01 00:00:00 and moments after 2107 give 2107-12-31 23:59:58, the field's range.
std::uint32_t DosDateTimeFromTicks(std::int64_t ticks);

// The inverse. Throws std::out_of_range for a month outside 1..12 or a day that the month does
// not have; hour, minute and second are taken as they are.
std::int64_t TicksFromDosDateTime(std::uint32_t dos);

// The system clock as local date-time ticks.
std::int64_t CurrentLocalTicks();

// The stream direction of a ZIP layer seek origin (set, current, end); false for any other.
bool SeekDirectionOf(int origin, std::ios_base::seekdir* direction) noexcept;

}  // namespace quor::detail
