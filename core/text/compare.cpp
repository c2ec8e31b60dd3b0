// Case-insensitive comparison over the platform locale's ctype and collate facets.
#include "core/text/compare.h"

#include <cwchar>

#include "core/text/char_class.h"
#include "core/text/locale.h"

namespace quor {

namespace {

// Both arrays must hold count bytes, as a NUL does not end the loop. Case is folded one byte at a
// time, and the first pair that still differs settles the result, whatever follows it.
int CompareLowered(const char* a, const char* b, std::size_t count, const std::ctype<char>& ctype,
                   const std::collate<char>& collate) {
  for (std::size_t i = 0; i < count; ++i) {
    const char la = ctype.tolower(a[i]);
    const char lb = ctype.tolower(b[i]);
    // The facet takes half-open ranges, so each lowered byte is passed as a text of length one.
    if (la != lb) return collate.compare(&la, &la + 1, &lb, &lb + 1);
  }
  return 0;
}

// The index of the first character whose lower-case forms differ, or count. Telling equal texts
// needs no collation, and ASCII lower-cases without the locale (char_class.h).
std::size_t FirstDifference(const wchar_t* a, const wchar_t* b, std::size_t count) {
  std::size_t i = 0;
  while (i < count && (a[i] == b[i] || ToLower(a[i]) == ToLower(b[i]))) ++i;
  return i;
}

int CompareWhole(const wchar_t* a, std::size_t a_size, const wchar_t* b, std::size_t b_size) {
  // Only the shorter length is compared, which keeps reads inside both texts: for "abc" and "abcd"
  // three characters match, then 3 < 4 gives -1.
  const int common = CompareNoCase(a, b, a_size < b_size ? a_size : b_size);
  if (common != 0) return common < 0 ? -1 : 1;
  if (a_size == b_size) return 0;
  return a_size > b_size ? 1 : -1;
}

}  // namespace

int CompareNoCase(const wchar_t* a, const wchar_t* b, std::size_t count) {
  const std::size_t i = FirstDifference(a, b, count);
  // Must come before the reads below: at i == count there is no differing pair, and a[i] could lie
  // past the end.
  if (i == count) return 0;
  const wchar_t la = ToLower(a[i]);
  const wchar_t lb = ToLower(b[i]);
  return detail::WideCollate().compare(&la, &la + 1, &lb, &lb + 1);
}

// Both pointers must be non-null and terminated, since wcslen finds the lengths.
int CompareNoCase(const wchar_t* a, const wchar_t* b) {
  return CompareWhole(a, std::wcslen(a), b, std::wcslen(b));
}

int CompareNoCase(StringView a, StringView b) {
  return CompareWhole(a.data(), a.size(), b.data(), b.size());
}

int CompareNoCase(StringView a, const wchar_t* b, std::size_t b_size) {
  return CompareWhole(a.data(), a.size(), b, b_size);
}

int CompareNoCase(const char* a, const char* b, std::size_t count) {
  return CompareLowered(a, b, count, detail::NarrowCtype(), detail::NarrowCollate());
}

// Unequal sizes fail first, so the scan stays within both texts; the collation is not consulted.
bool EqualsNoCase(StringView a, const wchar_t* b, std::size_t b_size) {
  return a.size() == b_size && FirstDifference(a.data(), b, b_size) == b_size;
}

bool StartsWithNoCase(StringView text, const wchar_t* prefix, std::size_t prefix_size) {
  return text.size() >= prefix_size &&
         FirstDifference(text.data(), prefix, prefix_size) == prefix_size;
}

}  // namespace quor
