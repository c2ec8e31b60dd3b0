// The string-array reader of optional-value arrays.
#include "core/text/opt_array.h"

namespace quor::detail {

namespace {

// Reads a string array in one left-to-right scan, where a turn of the loop takes an element and
// then the comma after it, if the text goes on. Empty or blank text gives an empty array.
bool IsNullWord(StringView text, std::size_t at) {
  static constexpr wchar_t kUll[] = L"ull";
  if (at + 4 > text.size()) return false;
  for (std::size_t i = 0; i < 3; ++i) {
    const wchar_t c = text[at + 1 + i];
    if (c != kUll[i] && c != kUll[i] - (L'a' - L'A')) return false;
  }
  return true;
}

}  // namespace

OptArray<std::wstring> ParseStringArray(StringView text) {
  OptArray<std::wstring> result;
  const std::size_t n = text.size();
  auto fail = [&text]() { ThrowDeStringifyError(text, StringView(kStringArrayTypeName)); };
  std::size_t i = 0;
  while (true) {
    while (i < n && text[i] == L' ') ++i;
    if (i == n) break;
    const wchar_t c = text[i];
    if (c == L'"') {
      // For an empty string the look-back meets the opening quote, which is no backslash, so ""
      // closes at once.
      std::size_t close = i + 1;
      while (close < n && !(text[close] == L'"' && text[close - 1] != L'\\')) ++close;
      if (close == n) fail();
      result.emplace_back(std::wstring(text.data() + i + 1, close - i - 1));
      i = close + 1;
    } else if ((c == L'n' || c == L'N') && IsNullWord(text, i)) {
      // An absent element, distinct from the present but empty string that "" gives.
      result.emplace_back();
      i += 4;
    } else {
      fail();
    }
    while (i < n && text[i] == L' ') ++i;
    if (i == n) break;
    if (text[i] != L',') fail();
    ++i;
  }
  return result;
}

}  // namespace quor::detail
