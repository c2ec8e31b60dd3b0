// The failure line's maker: translation, then the values, reasons lowered after a colon.
#include "core/text/failure_text.h"

#include <utility>

#include "core/text/char_class.h"
#include "core/text/translate.h"

namespace quor {

std::wstring InSentence(std::wstring reason) {
  if (reason.size() > 1 && IsAlpha(reason[0]) && ToLower(reason[0]) != reason[0] &&
      IsAlpha(reason[1]) && ToLower(reason[1]) == reason[1]) {
    reason[0] = ToLower(reason[0]);
  }
  return reason;
}

namespace detail {

std::wstring FailurePattern(StringView pattern, std::vector<std::wstring>& values) {
  std::wstring translated = lang::Translate(pattern, StringView(kFailureTextContext));
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (translated.find(L": %" + std::to_wstring(i + 1) + L"%") != std::wstring::npos) {
      values[i] = InSentence(std::move(values[i]));
    }
  }
  return translated;
}

}  // namespace detail

}  // namespace quor
