// Signed time interval in microseconds with its ISO 8601 duration text and the two text syntaxes
// it is read from.
#pragma once

#include <cstdint>
#include <string>

#include "core/text/string_view.h"
#include "core/values/detail/special_ticks.h"

namespace quor {

template <class C>
class Allocator;

class TimeInterval : public detail::MicrosecondCount<TimeInterval> {
 public:
  using MicrosecondCount::MicrosecondCount;
  constexpr TimeInterval() noexcept = default;
  // The ISO 8601 form without years and months (Parse); internal error on failure.
  explicit TimeInterval(StringView text);

  // Text syntaxes understood by Parse.
  static constexpr int kTextSyntax = 1;  // "2 days 03:04:05"
  static constexpr int kIsoSyntax = 3;   // "P2DT3H4M5S"

  // Always the ISO form, every field present:  90 minutes -> "P0DT1H30M0S".
  std::wstring ToString() const;
  void WriteTo(Allocator<wchar_t>& out) const;

  // Reads either syntax, optionally with years (365.25 days) and months (30 days). Errors are
  // internal errors (quor::Exception, code -1).
  //   TimeInterval::Parse(L"PT1.5S", false, kIsoSyntax).Microseconds() == 1'500'000
  static TimeInterval Parse(StringView text, bool yearsAndMonthsAllowed, int syntax);
};

// The positional formatter's argument kind: Format(L"%1%", value) writes "P0DT1H30M0S".
void ToString(const TimeInterval& value, Allocator<wchar_t>& out);

}  // namespace quor
