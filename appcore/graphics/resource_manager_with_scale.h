// The resource manager the window view loads its pictures through: wraps another manager, looks
// every name up unchanged and logs the names it cannot find. It holds no scale and derives no
// variant names.
//   ResourceManagerWithScale scaled(configuration_resources);
//   std::span<const unsigned char> bytes = scaled.GetData(L"CommonResources/logo.png");
#pragma once

#include <span>
#include <string_view>

#include "appcore/framework/resource_manager.h"

namespace quor::appcore {

class ResourceManagerWithScale final : public IResourceManager {
 public:
  // The inner manager outlives the wrapper.
  explicit ResourceManagerWithScale(IResourceManager& inner) noexcept : inner_(&inner) {}

  // The inner manager's bytes; for a missing or empty resource, one ERROR line and the inner
  // manager's answer to a second lookup.
  std::span<const unsigned char> GetData(std::wstring_view name) override;

 private:
  IResourceManager* inner_;
};

}  // namespace quor::appcore
