// Choosing and checking the platform locale, and the cached facets taken from it.
#include "core/text/locale.h"

#include <locale.h>

#include <array>
#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <exception>
#include <iterator>
#include <string>

namespace quor::detail {

namespace {

// Tried in this order; a stock Debian machine has only C.utf8 of these.
constexpr const char* kCandidateLocales[] = {"ru_RU.utf8", "ru_RU.UTF-8", "en_US.UTF-8",
                                             "en_US.utf8", "C.utf8",      "C.UTF-8"};

// Case-insensitive equality in the default (classic) locale, as the acceptance test demands.
template <class S>
bool SameIgnoringCase(const S& a, const S& b) {
  return boost::algorithm::iequals(a, b, std::locale());
}

template <class S>
bool CaseMapsCorrectly(const std::locale& loc, const S& mixed, const S& lower, const S& upper) {
  return SameIgnoringCase(boost::algorithm::to_lower_copy(mixed, loc), lower) &&
         SameIgnoringCase(boost::algorithm::to_upper_copy(mixed, loc), upper);
}

// The locale as the C library loads it, released when this goes. std::locale throws for a name
// the library cannot load: asking first spares the start-up an exception for every candidate the
// machine lacks. Held while std::locale is made, so that the locale's files stay loaded and are
// read once (the library unloads them with their last user).
class LoadedLocale {
 public:
  explicit LoadedLocale(const char* name) noexcept
      : locale_(name == nullptr ? locale_t{} : ::newlocale(LC_ALL_MASK, name, locale_t{})) {}
  ~LoadedLocale() {
    if (locale_ != locale_t{}) ::freelocale(locale_);
  }
  LoadedLocale(const LoadedLocale&) = delete;
  LoadedLocale& operator=(const LoadedLocale&) = delete;

  explicit operator bool() const noexcept { return locale_ != locale_t{}; }

 private:
  locale_t locale_;
};

}  // namespace

std::optional<std::locale> TryLocale(const char* name) noexcept {
  const LoadedLocale loaded(name);
  if (!loaded) return std::nullopt;
  try {
    std::locale loc(name);
    if (!CaseMapsCorrectly(loc, std::wstring(L"АбВ"), std::wstring(L"абв"), std::wstring(L"АБВ")))
      return std::nullopt;
    if (!CaseMapsCorrectly(loc, std::wstring(L"XyZ"), std::wstring(L"xyz"), std::wstring(L"XYZ")))
      return std::nullopt;
    if (!CaseMapsCorrectly(loc, std::string("XyZ"), std::string("xyz"), std::string("XYZ")))
      return std::nullopt;

    const auto& narrow = std::use_facet<std::ctype<char>>(loc);
    if (narrow.tolower('Z') != 'z' || narrow.toupper('z') != 'Z') return std::nullopt;

    const auto& wide = std::use_facet<std::ctype<wchar_t>>(loc);
    if (!wide.is(std::ctype_base::alpha, L'\u0424') || !wide.is(std::ctype_base::alpha, L'Z') ||
        !wide.is(std::ctype_base::digit, L'1') || !wide.is(std::ctype_base::space, L' '))
      return std::nullopt;
    return loc;
  } catch (...) {
    return std::nullopt;
  }
}

std::locale FirstAcceptedLocale(const char* const* names, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (auto loc = TryLocale(names[i])) return *loc;
  }
  // Without a working UTF-8 locale every character test would silently misjudge Cyrillic text.
  std::terminate();
}

const std::locale& PlatformLocale() {
  static const std::locale locale =
      FirstAcceptedLocale(kCandidateLocales, std::size(kCandidateLocales));
  return locale;
}

const std::ctype_base::mask* WideAsciiClasses() {
  // Every locale the platform accepts classes ASCII as POSIX does, so the table needs none of
  // them: a run that meets only ASCII text never loads the locale's files.
  static constexpr auto kClasses = [] {
    std::array<std::ctype_base::mask, 128> classes{};
    for (int c = 0; c < 128; ++c) {
      std::ctype_base::mask m = 0;
      if (c == ' ' || (c >= '\t' && c <= '\r')) m |= std::ctype_base::space;
      if (c >= '0' && c <= '9') m |= std::ctype_base::digit;
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) m |= std::ctype_base::alpha;
      classes[c] = m;
    }
    return classes;
  }();
  return kClasses.data();
}

const std::ctype<wchar_t>& WideCtype() {
  static const auto* facet = &std::use_facet<std::ctype<wchar_t>>(PlatformLocale());
  return *facet;
}

const std::ctype<char>& NarrowCtype() {
  static const auto* facet = &std::use_facet<std::ctype<char>>(PlatformLocale());
  return *facet;
}

const std::collate<wchar_t>& WideCollate() {
  static const auto* facet = &std::use_facet<std::collate<wchar_t>>(PlatformLocale());
  return *facet;
}

const std::collate<char>& NarrowCollate() {
  static const auto* facet = &std::use_facet<std::collate<char>>(PlatformLocale());
  return *facet;
}

}  // namespace quor::detail
