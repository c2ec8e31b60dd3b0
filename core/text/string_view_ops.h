// Stream output of text views and concatenation of a wide string with a view.
#pragma once

#include <ostream>
#include <string>

#include "core/text/string_view.h"

namespace quor {

// Writes the view's characters unchanged (no terminator needed).
inline std::wostream& operator<<(std::wostream& out, StringView text) {
  return out.write(text.data(), static_cast<std::streamsize>(text.size()));
}
inline std::ostream& operator<<(std::ostream& out, BinaryStringView text) {
  return out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// A new string holding the string, then the view: std::wstring(L"ab") + StringView(L"cd").
inline std::wstring operator+(const std::wstring& head, StringView tail) {
  std::wstring joined;
  joined.reserve(head.size() + tail.size());
  joined.append(head).append(tail.data(), tail.size());
  return joined;
}

}  // namespace quor
