// Entry-name normalisation and DOS time stamps for the ZIP writer and reader.
#include "core/zip/detail/zip_common.h"

#include <ioapi.h>

#include <chrono>
#include <stdexcept>

#include "core/runtime/filesystem.h"

namespace quor::detail {
namespace {

constexpr std::int64_t kMicrosecondsPerSecond = 1'000'000;
constexpr std::int64_t kMicrosecondsPerDay = 86'400 * kMicrosecondsPerSecond;

struct Civil {
  std::int64_t year;
  int month;
  int day;
};

// Gregorian calendar date of a Julian Day Number (Richards' integer form, valid for every day
// number from 0 upwards).
Civil CivilFromDayNumber(std::int64_t jdn) {
  const std::int64_t a = jdn + 32044;
  const std::int64_t b = (4 * a + 3) / 146097;
  const std::int64_t c = a - 146097 * b / 4;
  const std::int64_t d = (4 * c + 3) / 1461;
  const std::int64_t e = c - 1461 * d / 4;
  const std::int64_t m = (5 * e + 2) / 153;
  return {100 * b + d - 4800 + m / 10, static_cast<int>(m + 3 - 12 * (m / 10)),
          static_cast<int>(e - (153 * m + 2) / 5 + 1)};
}

std::int64_t DayNumberFromCivil(std::int64_t year, int month, int day) {
  const int a = (14 - month) / 12;
  const std::int64_t y = year + 4800 - a;
  const int m = month + 12 * a - 3;
  return day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
}

int DaysInMonth(std::int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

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
      if (!result.empty() && result.back() == L'/') continue;
      result.push_back(L'/');
    } else {
      result.push_back(c);
    }
  }
  if (!result.empty() && result.front() == L'/') result.erase(0, 1);
  return result;
}

std::uint32_t DosDateTimeFromTicks(std::int64_t ticks) {
  constexpr std::uint32_t kEarliest = (0u << 25) | (1u << 21) | (1u << 16);
  constexpr std::uint32_t kLatest =
      (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;
  const std::int64_t day = FloorDiv(ticks, kMicrosecondsPerDay);
  if (day < DayNumberFromCivil(1980, 1, 1)) return kEarliest;
  if (day > DayNumberFromCivil(2107, 12, 31)) return kLatest;
  const Civil civil = CivilFromDayNumber(day);
  const std::int64_t seconds = (ticks - day * kMicrosecondsPerDay) / kMicrosecondsPerSecond;
  const auto hour = static_cast<std::uint32_t>(seconds / 3600);
  const auto minute = static_cast<std::uint32_t>(seconds / 60 % 60);
  const auto second = static_cast<std::uint32_t>(seconds % 60);
  const auto date =
      static_cast<std::uint32_t>((civil.year - 1980) * 512 + civil.month * 32 + civil.day);
  return date << 16 | (hour * 2048 + minute * 32 + second / 2);
}

std::int64_t TicksFromDosDateTime(std::uint32_t dos) {
  const std::int64_t year = (dos >> 25) + 1980;
  const int month = static_cast<int>((dos >> 21) & 15);
  const int day = static_cast<int>((dos >> 16) & 31);
  if (month < 1 || month > 12) throw std::out_of_range("Month number is out of range 1..12");
  if (day < 1) throw std::out_of_range("Day of month value is out of range 1..31");
  if (day > DaysInMonth(year, month)) throw std::out_of_range("Day of month is not valid for year");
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
