// BasicConfigurationProvider: the replaceable service that tells the configuration store which
// text hides a secret value in logs. The default answers with nothing, so "***" is used.
#pragma once

#include <string>

#include "core/runtime/factory.h"
#include "core/text/string_view.h"

namespace quor {

class BasicConfigurationProvider : public Factory::BaseFactoryObject<BasicConfigurationProvider> {
 public:
  ~BasicConfigurationProvider() override = default;
  // The masking text for a secret value; empty means the standard "***".
  //   provider.MaskingText(L"s3cret", L"") == L""  (the default)
  virtual std::wstring MaskingText(StringView value, StringView hint) const;
};

template <>
struct FactoryDefault<BasicConfigurationProvider> {
  using type = BasicConfigurationProvider;
};

}  // namespace quor
