// Time of day (or, after arithmetic, any duration) in microseconds, with the special values.
#pragma once

#include <cstdint>
#include <string>

#include "core/values/detail/special_ticks.h"

namespace quor {

template <class C>
class Allocator;

//   MakeTimeOfDay(1, 2, 3, 500'000) == Time(3'723'500'000)
class Time : public detail::MicrosecondCount<Time> {
 public:
  using MicrosecondCount::MicrosecondCount;

  // The current universal time of day shifted by the process-wide local offset.
  static Time Now();

  // The text of today's local date combined with this time, by a DateTime format.
  //   Time(36'000'000'000).ToString(L"%H:%M") == L"10:00"
  std::wstring ToString(const std::wstring& format) const;
  // "HH:MM:SS" and the fraction by the %N rule; every field of a negative time carries a '-'.
  void WriteTo(Allocator<wchar_t>& out) const;
};

}  // namespace quor
