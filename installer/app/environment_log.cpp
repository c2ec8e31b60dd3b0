// Masking of secrets in the environment log.
#include "installer/app/environment_log.h"

#include <string_view>

#include "core/config/mask_secrets.h"
#include "core/text/format.h"

namespace web {

std::wstring MaskEnvironmentEntry(const std::wstring& entry) {
  const std::size_t equals = entry.find(L'=');
  if (equals == std::wstring::npos) return quor::MaskSecretText({}, entry);
  const std::wstring_view name(entry.data(), equals);
  return std::wstring(name) + L"=" +
         quor::MaskSecretText(name, std::wstring_view(entry).substr(equals + 1));
}

std::wstring DescribeEnvironment(const std::vector<std::wstring>& entries) {
  std::vector<std::wstring> masked;
  masked.reserve(entries.size());
  for (const std::wstring& entry : entries) masked.push_back(MaskEnvironmentEntry(entry));
  return quor::Format(L"%1%", masked);
}

}  // namespace web
