// Cyrillic-to-Latin transliteration for texts that must leave the process in plain Latin letters.
#pragma once

#include <string>

#include "core/text/allocator.h"
#include "core/text/string_view.h"

namespace quor {

// Russian letters (Ё included) and nine more Cyrillic letters of other alphabets become Latin
// letters or groups, apostrophes and double quotes become '_', everything else is copied.
//   Transliterate(L"Щука") == L"SHCHuka";  Transliterate(L"O'Neil") == L"O_Neil"
void Transliterate(StringView text, Allocator<wchar_t>& out);
std::wstring Transliterate(StringView text);

}  // namespace quor
