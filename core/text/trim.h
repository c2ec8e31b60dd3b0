// Trimming white space from both ends of a text (wide: quor::IsSpace, narrow: C isspace).
#pragma once

#include <string>

#include "core/text/string_view.h"

namespace quor {

// The view without leading and trailing white space; empty when nothing else is left.
//   Trim(L"\u00A0x\u202F") == L"x"
StringView Trim(StringView text);
BinaryStringView Trim(BinaryStringView text);
StringView Trim(const wchar_t* text);
// The string cut to its trimmed part in place and moved out.
std::wstring Trim(std::wstring&& text);

}  // namespace quor
