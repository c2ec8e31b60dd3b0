// Case-insensitive comparison of texts over the platform locale: -1, 0 or 1.
#pragma once

#include <cstddef>

#include "core/text/string_view.h"

namespace quor {

// Over the first count characters: the first pair that differs after lower-casing decides, by
// the locale's collation of the two lowered characters.
int CompareNoCase(const wchar_t* a, const wchar_t* b, std::size_t count);
// Whole texts: the common length first, then the longer text is the greater.
//   CompareNoCase(L"Abc", L"aBC") == 0;  CompareNoCase(L"abc", L"abcd") == -1
int CompareNoCase(const wchar_t* a, const wchar_t* b);
int CompareNoCase(StringView a, StringView b);
int CompareNoCase(StringView a, const wchar_t* b, std::size_t b_size);
// Narrow form over count bytes, with the narrow facets of the platform locale.
int CompareNoCase(const char* a, const char* b, std::size_t count);

// True when the view and the counted text are equal ignoring case.
bool EqualsNoCase(StringView a, const wchar_t* b, std::size_t b_size);
// True when text begins with prefix ignoring case; an empty prefix always matches.
//   StartsWithNoCase(L"Content-Type", L"content", 7) == true
bool StartsWithNoCase(StringView text, const wchar_t* prefix, std::size_t prefix_size);

}  // namespace quor
