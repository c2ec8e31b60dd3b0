// The platform locale: one process-wide standard-library locale, chosen on first use among a few
// UTF-8 locales, behind every character test, case mapping and case-insensitive comparison.
#pragma once

#include <cstddef>
#include <locale>
#include <optional>

namespace quor::detail {

// The platform locale; built on the first call, never installed as the global locale. When no
// candidate locale passes the acceptance test the process ends through std::terminate.
const std::locale& PlatformLocale();

// The locale of that name when the system has it and it classifies and case-maps Latin and
// Cyrillic samples correctly; nothing otherwise. Never throws.
//   TryLocale("C.utf8")  // a locale on a stock Debian machine
//   TryLocale("xx_XX")   // std::nullopt
std::optional<std::locale> TryLocale(const char* name) noexcept;

// The first of the named locales that TryLocale accepts; std::terminate when there is none.
std::locale FirstAcceptedLocale(const char* const* names, std::size_t count);

// The classes (space, digit, alpha) of the characters 0 to 127, which every accepted locale
// gives them, without loading the locale: the number scanners test every character of their
// input, and a virtual call per character would dominate them.
const std::ctype_base::mask* WideAsciiClasses();

// The cached facets of the platform locale, each looked up once.
const std::ctype<wchar_t>& WideCtype();
const std::ctype<char>& NarrowCtype();
const std::collate<wchar_t>& WideCollate();
const std::collate<char>& NarrowCollate();

}  // namespace quor::detail
