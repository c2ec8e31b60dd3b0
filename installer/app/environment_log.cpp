// Masking of secrets in the environment log.
#include "installer/app/environment_log.h"

#include <string_view>

#include "core/config/password_filter.h"
#include "core/text/format.h"

namespace web {

namespace {

constexpr wchar_t kMask[] = L"***";

bool IsSecretVariable(std::wstring_view name) {
  const quor::StringView text(name.data(), name.size());
  return quor::detail::IsSecretName(text) || quor::detail::ContainsNoCase(text, L"key");
}

// "scheme://user:password@host/..." -> "scheme://***@host/...", for every URL in the text.
std::wstring MaskUrlCredentials(std::wstring_view text) {
  std::wstring result;
  result.reserve(text.size());
  std::size_t done = 0;
  for (std::size_t scheme_end = text.find(L"://"); scheme_end != std::wstring_view::npos;
       scheme_end = text.find(L"://", done)) {
    const std::size_t authority = scheme_end + 3;
    std::size_t authority_end = authority;
    while (authority_end < text.size() &&
           std::wstring_view(L"/?#,; \t").find(text[authority_end]) == std::wstring_view::npos) {
      ++authority_end;
    }
    const std::size_t at = text.substr(authority, authority_end - authority).rfind(L'@');
    result.append(text.substr(done, authority - done));
    if (at != std::wstring_view::npos) {
      result.append(kMask);
      result.append(text.substr(authority + at, authority_end - authority - at));
    } else {
      result.append(text.substr(authority, authority_end - authority));
    }
    done = authority_end;
  }
  result.append(text.substr(done));
  return result;
}

}  // namespace

std::wstring MaskEnvironmentEntry(const std::wstring& entry) {
  const std::size_t equals = entry.find(L'=');
  if (equals == std::wstring::npos) return MaskUrlCredentials(entry);
  const std::wstring_view name(entry.data(), equals);
  if (IsSecretVariable(name)) return std::wstring(name) + L"=" + kMask;
  return std::wstring(name) + L"=" + MaskUrlCredentials(std::wstring_view(entry).substr(equals + 1));
}

std::wstring DescribeEnvironment(const std::vector<std::wstring>& entries) {
  std::vector<std::wstring> masked;
  masked.reserve(entries.size());
  for (const std::wstring& entry : entries) masked.push_back(MaskEnvironmentEntry(entry));
  return quor::Format(L"%1%", masked);
}

}  // namespace web
