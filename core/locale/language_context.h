// A language context that may change while other threads translate: the window's language menu
// sets it at run time, and every translation reads it through the application locale code.
#pragma once

#include <shared_mutex>
#include <string>

#include "core/runtime/locale_providers.h"

namespace quor::lang {

class SharedLanguageContextStorage final : public ILanguageContextStorage {
 public:
  bool HasLanguage() const override;
  std::wstring GetLanguage() const override;
  void SetLanguage(const std::wstring& language) override;
  void ResetLanguage() override;

 private:
  mutable std::shared_mutex mutex_;
  std::wstring language_;
};

// Registers SharedLanguageContextStorage at the head of the language context list, once per
// process; call it at start-up before other threads translate. A language stored in the context
// in force before the call is carried over.
//   UseSharedLanguageContext();  SetLanguageContext(L"en");  // safe beside running translations
void UseSharedLanguageContext();

}  // namespace quor::lang
