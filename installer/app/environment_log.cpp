// Masking of secrets in the environment log.
#include "installer/app/environment_log.h"

#include "core/config/mask_secrets.h"
#include "core/text/format.h"

namespace web {

std::wstring DescribeEnvironment(const std::vector<std::wstring>& entries) {
  std::vector<std::wstring> masked;
  masked.reserve(entries.size());
  for (const std::wstring& entry : entries) masked.push_back(quor::MaskEnvironmentEntry(entry));
  return quor::Format(L"%1%", masked);
}

}  // namespace web
