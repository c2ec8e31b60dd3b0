// Plural forms: picks, for a number and a language, one form out of a translation that holds
// all its plural forms separated by "|".
#pragma once

#include <cstdint>

#include "core/text/string_view.h"

namespace quor::lang {

// The form of `forms` that `n` takes in `language` (only its first two characters count);
// an empty view when no rule knows the language. Too few forms throw quor::Exception.
//   PluralForm(L"ru-RU", L"рубль|рубля|рублей|рубля", 22) == L"рубля"
//   PluralForm(L"de", L"a|b", 1).empty()
StringView PluralForm(StringView language, StringView forms, std::uint64_t n);
// The same for a floating number; a number with a fraction takes the language's fraction form.
//   PluralForm(L"ru", L"рубль|рубля|рублей|рубля", 1.5) == L"рубля"   // the fourth form
StringView PluralForm(StringView language, StringView forms, double x);

// The index of the Russian form: 0 for 1, 21, 101; 1 for 2..4, 22; 2 for 0, 5..20, 25, 111.
int PluralFormRussian(std::uint64_t n) noexcept;

}  // namespace quor::lang
