// Character classes and lower-casing over the platform locale (never the C library's locale).
#pragma once

#include <cstddef>
#include <string>

namespace quor {

// The locale's space class plus the no-break spaces U+00A0, U+2007 and U+202F.
//   IsSpace(L'\u00A0') == true
bool IsSpace(wchar_t c);
bool IsAlpha(wchar_t c);
bool IsDigit(wchar_t c);
// '0' to '9', as in every locale.
bool IsDigit(char c);

// The locale's lower-case form: ToLower(L'Ж') == L'ж'.
wchar_t ToLower(wchar_t c);
// Lower-cases count characters in place.
void ToLower(wchar_t* text, std::size_t count);
// Lower-cases the whole string in place.
void ToLower(std::wstring& text);
// The lower-cased string, moved out: ToLower(std::wstring(L"ЁЖ")) == L"ёж".
std::wstring ToLower(std::wstring&& text);

}  // namespace quor
