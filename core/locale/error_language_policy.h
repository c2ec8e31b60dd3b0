// The service told about texts that have no translation; by default it ignores them.
#pragma once

#include <string>

#include "core/locale/translation_key.h"
#include "core/runtime/factory.h"
#include "core/text/string_view.h"

namespace quor::lang {

class IErrorLanguagePolicy : public Factory::BaseFactoryObject<IErrorLanguagePolicy> {
 public:
  // A lookup for `language` found no translation of `key`.
  virtual void OnTranslationNotFound(const TranslationKey& key, StringView language) = 0;
  virtual void ReportError(StringView text) = 0;
  virtual void ReportError(const std::wstring& text) { ReportError(StringView(text)); }
};

// The default policy: a missing translation is neither logged nor counted.
class IgnoreErrorPolicy final : public IErrorLanguagePolicy {
 public:
  void OnTranslationNotFound(const TranslationKey&, StringView) override {}
  using IErrorLanguagePolicy::ReportError;
  void ReportError(StringView) override {}
};

}  // namespace quor::lang

namespace quor {
template <>
struct FactoryDefault<lang::IErrorLanguagePolicy> {
  using type = lang::IgnoreErrorPolicy;
};
}  // namespace quor
