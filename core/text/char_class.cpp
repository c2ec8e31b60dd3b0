// Character classes and lower-casing over the platform locale.
#include "core/text/char_class.h"

#include <type_traits>

#include "core/text/locale.h"

namespace quor {

namespace {

bool IsAscii(wchar_t c) { return static_cast<std::make_unsigned_t<wchar_t>>(c) < 128; }

}  // namespace

bool IsSpace(wchar_t c) {
  if (IsAscii(c)) return (detail::WideAsciiClasses()[c] & std::ctype_base::space) != 0;
  // Several locales leave the no-break spaces out of their space class; text typed or pasted by
  // users carries them often enough that the platform always treats them as white space.
  if (c == L'\u00A0' || c == L'\u2007' || c == L'\u202F') return true;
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
  return (detail::NarrowCtype().table()[static_cast<unsigned char>(c)] & std::ctype_base::digit) !=
         0;
}

wchar_t ToLower(wchar_t c) { return detail::WideCtype().tolower(c); }

void ToLower(wchar_t* text, std::size_t count) {
  if (count != 0) detail::WideCtype().tolower(text, text + count);
}

void ToLower(std::wstring& text) { ToLower(text.data(), text.size()); }

std::wstring ToLower(std::wstring&& text) {
  ToLower(text);
  return std::move(text);
}

}  // namespace quor
