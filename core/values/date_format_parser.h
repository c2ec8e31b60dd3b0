// Reads date and time fields from a text by a format of literal characters and %-placeholders
// (%Y %y %m %d %H %M %S %f %F %n %N %b %a %T %z %:z %%).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/text/string_view.h"
#include "core/values/date_time_readers.h"

namespace quor {

// The fields a format read; a field the format has no placeholder for stays empty.
struct ParsedDateTimeFields {
  std::optional<std::int32_t> year;
  std::optional<std::int32_t> month;
  std::optional<std::int32_t> day;
  std::optional<std::int32_t> hour;
  std::optional<std::int32_t> minute;
  std::optional<std::int32_t> second;
  std::optional<std::int64_t> fraction;    // microseconds
  std::optional<std::int64_t> zoneOffset;  // microseconds to add to UTC, east positive
  std::optional<std::uint8_t> weekday;     // 0 Sunday .. 6 Saturday
};

// Reads the (already trimmed) source against the format. The first problem is reported to the
// handler and gives no value; `consumed` is written only on success. A zone may follow the end
// of any format.
//   ParseByFormat(L"4.3.2021", L"%d.%m.%Y", ...) -> year 2021, month 3, day 4
std::optional<ParsedDateTimeFields> ParseByFormat(StringView source, StringView format,
                                                  std::size_t* consumed,
                                                  const DateTimeParseErrorHandler& handler);

}  // namespace quor
