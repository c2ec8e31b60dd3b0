// Password masking over dynamic values and texts.
#include "core/values/mask_passwords.h"

#include "core/text/char_class.h"
#include "core/values/hash_table.h"
#include "core/values/mixed_array.h"

namespace quor {

namespace {
// Builds a copy of a dynamic value with its passwords hidden. MaskPasswords recurses through
// objects and arrays, filling new containers, and hands each text to MaskPasswordsInText, a single
// left-to-right scan. Both match the lower-case word exactly, so "Password" passes unchanged.
constexpr std::wstring_view kPassword = L"password";
constexpr wchar_t kMemberMask[] = L"***";
constexpr wchar_t kQuotedMask[] = L"'***'";
}  // namespace

std::wstring MaskPasswordsInText(StringView text) {
  const std::wstring_view s = text.sv();
  const std::size_t n = s.size();
  std::wstring result;
  result.reserve(n);
  std::size_t p = 0;
  while (true) {
    const std::size_t found = s.find(kPassword, p);
    if (found == std::wstring_view::npos) {
      result.append(s.substr(p));
      return result;
    }
    const std::size_t after_word = found + kPassword.size();
    result.append(s.substr(p, after_word - p));
    // From here on, everything before p is already in the result, so each early exit below may
    // resume the search at p without losing or repeating characters. In "password password='x'"
    // the first word fails the '=' test and is only copied; the second is then found and its value
    // masked.
    p = after_word;
    while (p < n && IsSpace(s[p])) result.push_back(s[p++]);
    if (p == n) return result;
    if (s[p] != L'=') continue;
    result.push_back(s[p++]);
    while (p < n && IsSpace(s[p])) result.push_back(s[p++]);
    if (p == n) return result;
    if (s[p] != L'\'') continue;  // an unquoted value passes unchanged
    result.append(kQuotedMask);
    const std::size_t closing = s.find(L'\'', p + 1);
    if (closing == std::wstring_view::npos) return result;  // the rest goes with the value
    p = closing + 1;
  }
}

AnyValue MaskPasswords(const AnyValue& value) {
  switch (value.Type()) {
    case AnyValue::ValueType::Object: {
      HashTable masked;
      for (const auto& [key, member] : value.GetObject()) {
        // The member is replaced whole, whatever kind it holds, so a nested object under this key
        // is not descended into.
        if (key == kPassword)
          masked.Set(std::wstring(key), AnyValue(kMemberMask));
        else
          masked.Set(std::wstring(key), MaskPasswords(member));
      }
      return AnyValue(std::move(masked));
    }
    case AnyValue::ValueType::Array: {
      MixedArray masked;
      for (const AnyValue& element : value.GetArray()) masked.Add(MaskPasswords(element));
      return AnyValue(std::move(masked));
    }
    case AnyValue::ValueType::Text:
      return AnyValue(MaskPasswordsInText(value.GetText()));
    default:
      return value;
  }
}

}  // namespace quor
