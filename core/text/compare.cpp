// Case-insensitive comparison over the platform locale's ctype and collate facets.
#include "core/text/compare.h"

#include <cwchar>

#include "core/text/locale.h"

namespace quor {

namespace {

template <class C>
int CompareLowered(const C* a, const C* b, std::size_t count, const std::ctype<C>& ctype,
                   const std::collate<C>& collate) {
  for (std::size_t i = 0; i < count; ++i) {
    const C la = ctype.tolower(a[i]);
    const C lb = ctype.tolower(b[i]);
    if (la != lb) return collate.compare(&la, &la + 1, &lb, &lb + 1);
  }
  return 0;
}

int CompareWhole(const wchar_t* a, std::size_t a_size, const wchar_t* b, std::size_t b_size) {
  const int common = CompareNoCase(a, b, a_size < b_size ? a_size : b_size);
  if (common != 0) return common < 0 ? -1 : 1;
  if (a_size == b_size) return 0;
  return a_size > b_size ? 1 : -1;
}

}  // namespace

int CompareNoCase(const wchar_t* a, const wchar_t* b, std::size_t count) {
  return CompareLowered(a, b, count, detail::WideCtype(), detail::WideCollate());
}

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

bool EqualsNoCase(StringView a, const wchar_t* b, std::size_t b_size) {
  return CompareWhole(a.data(), a.size(), b, b_size) == 0;
}

bool StartsWithNoCase(StringView text, const wchar_t* prefix, std::size_t prefix_size) {
  return text.size() >= prefix_size && CompareNoCase(text.data(), prefix, prefix_size) == 0;
}

}  // namespace quor
