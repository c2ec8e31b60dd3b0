// Numbers that come from outside (ports, lengths, counts in a peer's text): decimal digits only,
// no sign, space, base prefix or trailing text, and within the caller's range. The one reader
// for them, so "443junk", "+443", " 443" and "-0" are refused alike wherever a port or a length
// is read.
//   ParseDigits<std::uint64_t>("1024") == 1024      ParseDigits<std::uint64_t>("+1") == nullopt
//   ParsePort("443") == 443                          ParsePort("0") == nullopt
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>

namespace quor {

// The whole text as an unsigned decimal in [low, high]; nullopt for an empty text, any character
// other than '0'-'9', or a value out of range (overflow included). Leading zeros are taken.
template <class T, class Char>
std::optional<T> ParseDigits(std::basic_string_view<Char> text, T low = 0,
                             T high = std::numeric_limits<T>::max()) {
  static_assert(std::is_unsigned_v<T>, "outside numbers are read unsigned");
  if (text.empty()) return std::nullopt;
  T value = 0;
  for (const Char c : text) {
    if (c < Char('0') || c > Char('9')) return std::nullopt;
    const T digit = static_cast<T>(c - Char('0'));
    if (value > (std::numeric_limits<T>::max() - digit) / 10) return std::nullopt;
    value = static_cast<T>(value * 10 + digit);
  }
  if (value < low || value > high) return std::nullopt;
  return value;
}

template <class T>
std::optional<T> ParseDigits(std::string_view text, T low = 0,
                             T high = std::numeric_limits<T>::max()) {
  return ParseDigits<T, char>(text, low, high);
}

template <class T>
std::optional<T> ParseDigits(std::wstring_view text, T low = 0,
                             T high = std::numeric_limits<T>::max()) {
  return ParseDigits<T, wchar_t>(text, low, high);
}

// A TCP port as a peer or a URL writes it: 1-65535.
inline std::optional<std::uint16_t> ParsePort(std::string_view text) {
  return ParseDigits<std::uint16_t>(text, 1);
}
inline std::optional<std::uint16_t> ParsePort(std::wstring_view text) {
  return ParseDigits<std::uint16_t>(text, 1);
}

}  // namespace quor
