// Time of day: the current time and the time text.
#include "core/values/time_of_day.h"

#include <sys/time.h>
#include <time.h>

#include <stdexcept>

#include "core/text/allocator.h"
#include "core/values/date_time.h"
#include "core/values/detail/date_text.h"

namespace quor {

// Takes the time of day from the system clock in UTC, shifts it by the local offset and wraps it
// into one day; the two writers turn a stored time into text. ToString borrows today's date to use
// DateTime's formats, while WriteTo divides the microseconds itself.
Time Time::Now() {
  struct timeval now {};
  ::gettimeofday(&now, nullptr);
  const time_t seconds = now.tv_sec;
  struct tm utc {};
  if (!::gmtime_r(&seconds, &utc)) {
    throw std::runtime_error("could not convert calendar time to UTC time");
  }
  const std::int64_t timeOfDay = (std::int64_t{utc.tm_hour} * 3600 + utc.tm_min * 60 + utc.tm_sec) *
                                     detail::kMicrosecondsPerSecond +
                                 now.tv_usec;
  const std::int64_t shifted = detail::AddTicks(timeOfDay, DateTime::LocalOffset().Microseconds());
  // The remainder below would turn a special value into an ordinary time.
  if (detail::IsSpecialTicks(shifted)) return Time(shifted);
  const std::int64_t wrapped = shifted % detail::kMicrosecondsPerDay;
  // The remainder keeps the sign: 01:00 shifted by -3 hours is -2 hours, which becomes 22:00.
  return Time(wrapped < 0 ? wrapped + detail::kMicrosecondsPerDay : wrapped);
}

std::wstring Time::ToString(const std::wstring& format) const {
  // A special value is passed on without a date.
  const DateTime value = IsSpecial() ? DateTime(us_) : DateTime(Date::Today(), *this);
  return value.ToString(format);
}

void Time::WriteTo(Allocator<wchar_t>& out) const {
  detail::TextBuffer<32> text;
  // Hours are not reduced to a day, so 25 hours are written as 25.
  text.AppendNumber(us_ / detail::kMicrosecondsPerHour, 2);
  text.Append(L':');
  text.AppendNumber(us_ / detail::kMicrosecondsPerMinute % 60, 2);
  text.Append(L':');
  text.AppendNumber(us_ / detail::kMicrosecondsPerSecond % 60, 2);
  detail::AppendFraction(text, us_ % detail::kMicrosecondsPerSecond);
  out.Write(text.data(), text.size());
}

}  // namespace quor
