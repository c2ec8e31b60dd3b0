// Lower-case hexadecimal: the digits, and the text of bytes two digits a byte (tokens, digests,
// file names).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quor {

inline constexpr char kLowerHexDigits[] = "0123456789abcdef";

// Writes two digits a byte, high half first, at out, which has room for 2 * size characters;
// returns the end. Narrow or wide.
//   wchar_t text[4];  WriteLowerHex("\x01\xab", 2, text);  // text holds L"01ab"
template <class C>
C* WriteLowerHex(const void* bytes, std::size_t size, C* out) {
  const auto* in = static_cast<const unsigned char*>(bytes);
  for (std::size_t i = 0; i < size; ++i) {
    *out++ = static_cast<C>(kLowerHexDigits[in[i] >> 4]);
    *out++ = static_cast<C>(kLowerHexDigits[in[i] & 15]);
  }
  return out;
}

// LowerHex("\x01\xab", 2) == "01ab";  LowerHex(std::string("\xff\x00", 2)) == "ff00"
std::string LowerHex(const void* bytes, std::size_t size);
inline std::string LowerHex(std::string_view bytes) { return LowerHex(bytes.data(), bytes.size()); }

}  // namespace quor
