// Character classes and lower-casing over the platform locale.
#include "core/text/char_class.h"

#include <type_traits>

#include "core/text/locale.h"

namespace quor {

namespace {

bool IsAscii(wchar_t c) { return static_cast<std::make_unsigned_t<wchar_t>>(c) < 128; }

// ASCII lower-cases alike in every accepted locale (none of them is Turkish), so ASCII text is
// lower-cased without loading the locale.
wchar_t LowerAscii(wchar_t c) { return c >= L'A' && c <= L'Z' ? c + (L'a' - L'A') : c; }

}  // namespace

bool IsSpace(wchar_t c) {
  if (IsAscii(c)) return (detail::WideAsciiClasses()[c] & std::ctype_base::space) != 0;
  // Several locales leave the no-break spaces out of their space class; text typed or pasted by
  // users carries them often enough that the platform always treats them as white space.
  if (c == L'\u00A0' || c == L'\u2007' || c == L'\u202F') return true;
  // The C library's space class holds, beyond ASCII, only the Unicode separators, the first of
  // them U+1680: Latin and Cyrillic text is classed without loading the locale.
  if (static_cast<std::make_unsigned_t<wchar_t>>(c) < 0x1680) return false;
  return detail::WideCtype().is(std::ctype_base::space, c);
}

bool IsAlpha(wchar_t c) {
  if (IsAscii(c)) return (detail::WideAsciiClasses()[c] & std::ctype_base::alpha) != 0;
  return detail::WideCtype().is(std::ctype_base::alpha, c);
}

bool IsDigit(wchar_t c) {
  if (IsAscii(c)) return (detail::WideAsciiClasses()[c] & std::ctype_base::digit) != 0;
  return detail::WideCtype().is(std::ctype_base::digit, c);
}

bool IsDigit(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 128 && (detail::WideAsciiClasses()[byte] & std::ctype_base::digit) != 0;
}

wchar_t ToLower(wchar_t c) { return IsAscii(c) ? LowerAscii(c) : detail::WideCtype().tolower(c); }

void ToLower(wchar_t* text, std::size_t count) {
  std::size_t i = 0;
  for (; i < count && IsAscii(text[i]); ++i) text[i] = LowerAscii(text[i]);
  if (i < count) detail::WideCtype().tolower(text + i, text + count);
}

void ToLower(std::wstring& text) { ToLower(text.data(), text.size()); }

std::wstring ToLower(std::wstring&& text) {
  ToLower(text);
  return std::move(text);
}

}  // namespace quor
