// The scaled resource manager: lookups pass through, misses are logged.
#include "appcore/graphics/resource_manager_with_scale.h"

#include <string>

#include "appcore/framework/generic_log.h"

namespace quor::appcore {

std::span<const unsigned char> ResourceManagerWithScale::GetData(std::wstring_view name) {
  const std::wstring key(name);
  const std::span<const unsigned char> found = inner_->GetData(key);
  if (!found.empty()) return found;
  generic::logging::LogFormatted(generic::logging::GenericLogLevel::kError,
                                 "ResourceManagerWithScale::GetData",
                                 L"Scaled resource [%1%] not found!", key);
  // Asked again so that a manager which fills itself on a miss is answered from its fill.
  return inner_->GetData(key);
}

}  // namespace quor::appcore
