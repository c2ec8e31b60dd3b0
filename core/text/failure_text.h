// The one maker of the causes a run's failure line gives the user: a pattern in the run's
// language with its values put in, every reason after a colon in the words of the sentence.
//   FailureText(L"The archive %1% cannot be created: %2%", L"/tmp/a.zip", L"Read-only file system")
//   == L"The archive /tmp/a.zip cannot be created: read-only file system"   // an English run
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/text/format.h"
#include "core/text/string_view.h"

namespace quor {

// The dictionaries' context of the failure lines' patterns.
inline constexpr wchar_t kFailureTextContext[] = L"FailureText";

// A reason as it reads after a colon: a word's leading capital is lowered ("Read-only file
// system" -> "read-only file system", "Нет места" -> "нет места"); a capital before another
// capital, a digit or a sign stays ("I/O error", "SSL", "HTTP status 404", "SOCKS5").
std::wstring InSentence(std::wstring reason);

namespace detail {
// The pattern in the run's language; the values its "%N%" after ": " stand for read InSentence.
std::wstring FailurePattern(StringView pattern, std::vector<std::wstring>& values);
}  // namespace detail

// The pattern in the run's language (the dictionaries' kFailureTextContext, the pattern itself
// when none translates it), with each value put in its "%N%"; a value that follows ": " is a
// reason and reads InSentence.
template <typename... Values>
std::wstring FailureText(StringView pattern, const Values&... values) {
  std::vector<std::wstring> texts = {Format(StringView(L"%1%", 3), values)...};
  const std::wstring translated = detail::FailurePattern(pattern, texts);
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return Format(StringView(translated), texts[I]...);
  }
  (std::index_sequence_for<Values...>{});
}

}  // namespace quor
