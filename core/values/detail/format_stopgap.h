// STOP-GAP until core/text/format.h lands: fills "%N%" and "%%". Remove when the positional
// formatter is available.
#pragma once

#include <string>
#include <type_traits>

#include "core/text/string_view.h"

namespace quor::detail {

// Each argument becomes a std::wstring through the StopGapText overload for its type, then one
// pass over the pattern copies its characters and puts those strings in place of the markers.
inline std::wstring StopGapText(wchar_t c) { return std::wstring(1, c); }
inline std::wstring StopGapText(StringView v) { return v.str(); }
inline std::wstring StopGapText(const wchar_t* v) { return v; }
inline std::wstring StopGapText(const std::wstring& v) { return v; }
template <class T>
requires std::is_integral_v<T> &&(!std::is_same_v<T, wchar_t>)std::wstring StopGapText(T v) {
  return std::to_wstring(v);
}

template <class... Args>
std::wstring StopGapFormat(StringView text, const Args&... args) {
  // The extra empty string keeps the array from having no elements when there are no arguments.
  const std::wstring values[] = {StopGapText(args)..., L""};
  std::wstring out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text.data()[i];
    // Tested before the numbered marker, whose condition three percent signs in a row would also
    // meet.
    if (c == L'%' && i + 1 < text.size() && text.data()[i + 1] == L'%') {
      out += L'%';
      ++i;
    } else if (c == L'%' && i + 2 < text.size() && text.data()[i + 2] == L'%') {
      // Numbers start at one: for "%2%", L'2' - L'1' is 1, the second argument.
      out += values[text.data()[i + 1] - L'1'];
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace quor::detail
