// Hiding secrets of JSON values and texts before they reach a log line.
#include "core/config/mask_secrets.h"

#include <algorithm>
#include <string>
#include <utility>

#include "core/config/password_filter.h"
#include "core/text/encoding.h"
#include "core/values/hash_table.h"
#include "core/values/mixed_array.h"

namespace quor {

namespace {

constexpr wchar_t kMask[] = L"***";
// Where a word of a text ends: a URL or a NAME=VALUE pair never holds one of these.
constexpr std::wstring_view kWordEnds = L" \t\n\v\f\r,;";

// The words a secret name contains, in lower case.
constexpr std::wstring_view kSecretWords[] = {
    L"pass",       L"pwd",  L"secret", L"token",   L"key",
    L"credential", L"auth", L"cookie", L"session", L"парол",
};

// The user information of one URL authority inside the word: [from, at) with '@' at `at`.
// The authority runs from `from` to the first "/", "?" or "#".
void MaskAuthority(std::wstring_view word, std::size_t from, std::wstring& out, std::size_t& done) {
  std::size_t end = word.find_first_of(L"/?#", from);
  if (end == std::wstring_view::npos) end = word.size();
  const std::size_t at = word.substr(from, end - from).rfind(L'@');
  if (at == std::wstring_view::npos) return;
  out.append(word.substr(done, from - done));
  out.append(kMask);
  done = from + at;
}

// The word with the user information of its URLs masked. With "://" every URL's authority is
// looked at; without it, the authority is the start of the word (or what follows its last "="
// there) up to the first "/", so "u:pw@host:1" and "--proxy=u:pw@host" are masked too.
std::wstring MaskUserInformation(std::wstring_view word) {
  std::wstring out;
  std::size_t done = 0;
  std::size_t mark = word.find(L"://");
  if (mark == std::wstring_view::npos) {
    std::size_t end = word.find_first_of(L"/?#");
    if (end == std::wstring_view::npos) end = word.size();
    const std::size_t equals = word.substr(0, end).rfind(L'=');
    MaskAuthority(word, equals == std::wstring_view::npos ? 0 : equals + 1, out, done);
  }
  for (; mark != std::wstring_view::npos; mark = word.find(L"://", mark + 3)) {
    if (mark + 3 < done) continue;
    MaskAuthority(word, mark + 3, out, done);
  }
  out.append(word.substr(done));
  return out;
}

std::wstring_view WithoutLeadingDashes(std::wstring_view text) {
  const std::size_t first = text.find_first_not_of(L'-');
  return first == std::wstring_view::npos ? std::wstring_view() : text.substr(first);
}

}  // namespace

AnyValue MaskSecrets(const AnyValue& value) {
  switch (value.Type()) {
    case AnyValue::ValueType::Object: {
      HashTable masked;
      for (const auto& [key, member] : value.GetObject()) {
        masked.Set(std::wstring(key), key == L"password" ? AnyValue(L"***") : MaskSecrets(member));
      }
      return AnyValue(std::move(masked));
    }
    case AnyValue::ValueType::Array: {
      MixedArray masked;
      for (const AnyValue& item : value.GetArray()) masked.Add(MaskSecrets(item));
      return AnyValue(std::move(masked));
    }
    default:
      return value;
  }
}

bool IsSecretName(std::wstring_view name) noexcept {
  const StringView text(name.data(), name.size());
  for (const std::wstring_view word : kSecretWords) {
    if (detail::ContainsNoCase(text, word)) return true;
  }
  return false;
}

std::wstring MaskSecretText(std::wstring_view name, std::wstring_view text) {
  if (IsSecretName(name)) return kMask;
  std::wstring out;
  out.reserve(text.size());
  bool maskNext = false;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find_first_of(kWordEnds, at), text.size());
    const std::wstring_view word = text.substr(at, end - at);
    if (word.empty()) {
      out.push_back(text[at]);
      ++at;
      continue;
    }
    const std::size_t equals = word.find(L'=');
    if (maskNext) {
      out.append(kMask);
      maskNext = false;
    } else if (equals != std::wstring_view::npos &&
               IsSecretName(WithoutLeadingDashes(word.substr(0, equals)))) {
      out.append(word.substr(0, equals + 1));
      out.append(kMask);
    } else if (equals == std::wstring_view::npos && word.size() > 2 && word.starts_with(L"--") &&
               IsSecretName(word.substr(2))) {
      out.append(word);
      maskNext = true;
    } else {
      out.append(MaskUserInformation(word));
    }
    at = end;
  }
  return out;
}

std::wstring MaskEnvironmentEntry(std::wstring_view entry) {
  const std::wstring shown = PathForDisplay(entry);
  const std::wstring_view text = shown;
  const std::size_t equals = text.find(L'=');
  if (equals == std::wstring_view::npos) return MaskSecretText({}, text);
  const std::wstring_view name = text.substr(0, equals);
  return std::wstring(name) + L"=" + MaskSecretText(name, text.substr(equals + 1));
}

}  // namespace quor
