// Time of day (or, after arithmetic, any duration) in microseconds, with the special values.
#pragma once

#include <cstdint>
#include <string>

#include "core/text/string_view.h"
#include "core/values/detail/special_ticks.h"

namespace quor {

template <class C>
class Allocator;

//   MakeTimeOfDay(1, 2, 3, 500'000) == Time(3'723'500'000)
class Time : public detail::MicrosecondCount<Time> {
 public:
  using MicrosecondCount::MicrosecondCount;
  constexpr Time() noexcept = default;
  // Parses the text by the format (empty: "%H:%M:%S%N"); DateTimeWarning on failure.
  explicit Time(StringView text, StringView format = {});

  // The current universal time of day shifted by the process-wide local offset.
  static Time Now();

  // The text of today's local date combined with this time, by a DateTime format.
  //   Time(36'000'000'000).ToString(L"%H:%M") == L"10:00"
  std::wstring ToString(const std::wstring& format) const;
  // "HH:MM:SS" and the fraction by the %N rule; every field of a negative time carries a '-'.
  void WriteTo(Allocator<wchar_t>& out) const;
};

// The positional formatter's argument kind: Format(L"%1%", value) writes "10:20:30.500".
void ToString(const Time& value, Allocator<wchar_t>& out);

}  // namespace quor
