// Entry-name normalisation and DOS time stamps for the ZIP writer and reader.
#include "core/zip/detail/zip_common.h"

#include <ioapi.h>

#include <chrono>
#include <stdexcept>

#include "core/runtime/filesystem.h"
#include "core/values/date.h"
#include "core/values/detail/calendar.h"
#include "core/values/detail/special_ticks.h"

namespace quor::detail {
namespace {

// Rounds the quotient down where C++ division rounds towards zero: for a = -1 and b = 86400000000,
// q is 0 with a remainder and differing signs, so the result is -1. Ticks before day 0 thus fall
// in the day that contains them. b must not be 0.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

std::wstring NormaliseEntryName(StringView name) {
  std::wstring result;
  result.reserve(name.size());
  for (wchar_t c : name) {
    if (c == L'\\' || c == L'/') {
      // Compares with the last character written, already a slash, so a mixed run such as "\/"
      // also collapses to one.
      if (!result.empty() && result.back() == L'/') continue;
      result.push_back(L'/');
    } else {
      result.push_back(c);
    }
  }
  // Runs are collapsed by now, so at most one slash leads; a name made only of separators ends up
  // empty.
  if (!result.empty() && result.front() == L'/') result.erase(0, 1);
  return result;
}

std::uint32_t DosDateTimeFromTicks(std::int64_t ticks) {
  constexpr std::uint32_t kEarliest = (0u << 25) | (1u << 21) | (1u << 16);
  constexpr std::uint32_t kLatest =
      (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;
  const std::int64_t day = FloorDiv(ticks, kMicrosecondsPerDay);
  // Clamping whole days first keeps the year offset below within 0..127, the seven bits it has.
  if (day < DayNumberFromCivil(1980, 1, 1)) return kEarliest;
  if (day > DayNumberFromCivil(2107, 12, 31)) return kLatest;
  const YearMonthDay civil = CivilFromDayNumber(day);
  // day was rounded down, so this is 0..86399 even for negative ticks; fractions of a second are
  // dropped.
  const std::int64_t seconds = (ticks - day * kMicrosecondsPerDay) / kMicrosecondsPerSecond;
  const auto hour = static_cast<std::uint32_t>(seconds / 3600);
  const auto minute = static_cast<std::uint32_t>(seconds / 60 % 60);
  const auto second = static_cast<std::uint32_t>(seconds % 60);
  // The factors act as shifts by 9 and 5 bits: 2024-03-15 gives 44 * 512 + 3 * 32 + 15 = 22639.
  const auto date =
      static_cast<std::uint32_t>((civil.year - 1980) * 512 + civil.month * 32 + civil.day);
  return date << 16 | (hour * 2048 + minute * 32 + second / 2);
}

std::int64_t TicksFromDosDateTime(std::uint32_t dos) {
  const int year = static_cast<int>(dos >> 25) + 1980;
  const int month = static_cast<int>((dos >> 21) & 15);
  const int day = static_cast<int>((dos >> 16) & 31);
  // The month is checked before DaysInMonth uses it; an all-zero stamp has month 0 and throws
  // here.
  if (month < 1 || month > 12) throw std::out_of_range("Month number is out of range 1..12");
  if (day < 1) throw std::out_of_range("Day of month value is out of range 1..31");
  if (day > DaysInMonth(year, month)) throw std::out_of_range("Day of month is not valid for year");
  // Out-of-range times carry over: hour 24 becomes midnight of the next day.
  const std::int64_t seconds = ((dos >> 11) & 31) * 3600 + ((dos >> 5) & 63) * 60 + (dos & 31) * 2;
  return DayNumberFromCivil(year, month, day) * kMicrosecondsPerDay +
         seconds * kMicrosecondsPerSecond;
}

std::int64_t CurrentLocalTicks() {
  // Local time in this platform is universal time plus the date layer's process-wide offset,
  // which is fixed at zero; that layer sits above this library, so the sum is taken here.
  const auto since_epoch = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return filesystem::kUnixEpochTicks + since_epoch.count();
}

// On false, *direction is left unset, so the result must be checked first.
bool SeekDirectionOf(int origin, std::ios_base::seekdir* direction) noexcept {
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
      *direction = std::ios_base::beg;
      return true;
    case ZLIB_FILEFUNC_SEEK_CUR:
      *direction = std::ios_base::cur;
      return true;
    case ZLIB_FILEFUNC_SEEK_END:
      *direction = std::ios_base::end;
      return true;
    default:
      return false;
  }
}

}  // namespace quor::detail
