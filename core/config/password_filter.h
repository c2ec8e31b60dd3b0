// Password filters: which parameter values (by type, by name, or both) have which parts hidden
// before they reach a log line or an error text.
#pragma once

#include <memory>
#include <string_view>

#include "core/config/config_types.h"
#include "core/text/string_view.h"
#include "core/values/any_value.h"

namespace quor {

// The ordered filters of one description; defined in detail/password_filter.h.
struct PasswordFilterList;

// The name of the parameter that holds the filter description.
inline constexpr wchar_t kPasswordFiltersParameter[] =
    L"Управление облаком.Параметризация.СкрытиеПаролей";

// Parses a description: an array of objects {"types": int or [int...], "name": regex,
// "and_op": bool, "filter": regex}. Anything but a non-empty array gives null; an element that
// fails (an expression that does not compile) logs an error and gives null. Never throws.
std::shared_ptr<const PasswordFilterList> ParsePasswordFilters(const AnyValue& description);

// The two filters used when no description is in force: the whole value of a Password parameter
// and the string members of a PasswordMap parameter. Made once.
std::shared_ptr<const PasswordFilterList> BuiltInPasswordFilters();

namespace detail {
// The masking of Config::MakeSafetyValue over a given list. Never throws: any failure gives
// "***".
std::wstring MaskWithFilters(const PasswordFilterList& filters, StringView name, StringView value,
                             CloudConfigType type, StringView hint) noexcept;
// True when the text contains the word, the text's letters folded to lower case (Latin and
// Cyrillic); the word is given in lower case.
bool ContainsNoCase(StringView text, std::wstring_view word) noexcept;
// True when the name says the value is secret: it contains "парол", "password", "secret" or
// "token" in any letter case.
bool IsSecretName(StringView name) noexcept;
}  // namespace detail

}  // namespace quor
