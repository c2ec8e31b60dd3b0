// The default locale services and the application language and locale codes.
#include "core/runtime/locale_providers.h"

#include <utility>

#include "core/text/exception.h"
#include "core/text/format.h"
#include "core/text/internal_error_core.h"

namespace quor {

namespace {

constexpr wchar_t kLocaleCodeFormat[] = L"%1%-%2%";
constexpr wchar_t kLoopDetected[] = L"Обнаружено зацикливание внутри провайдера языка";

// Set while the application language is being worked out on this thread.
thread_local bool t_working_out_language = false;

class LanguageLoopGuard {
 public:
  LanguageLoopGuard() {
    if (t_working_out_language) throw Exception(std::wstring(kLoopDetected));
    t_working_out_language = true;
  }
  ~LanguageLoopGuard() { t_working_out_language = false; }
  LanguageLoopGuard(const LanguageLoopGuard&) = delete;
  LanguageLoopGuard& operator=(const LanguageLoopGuard&) = delete;
};

// The implementation in force; an empty list (every registration removed) is an internal error.
template <class I>
I& InForce(const wchar_t* what) {
  I* found = Factory::Find<I>();
  if (found == nullptr) {
    ThrowInternalError(std::wstring(L"No implementation registered for ") + what, -1);
  }
  return *found;
}

}  // namespace

std::wstring EmptyLanguageProvider::GetLanguage() const { return L"ru-RU"; }

std::wstring EmptryCountryProvider::GetCountry() const { return L"RU"; }

bool GlobalContextStorage::HasLanguage() const { return !language_.empty(); }
std::wstring GlobalContextStorage::GetLanguage() const { return language_; }
void GlobalContextStorage::SetLanguage(const std::wstring& language) { language_ = language; }
void GlobalContextStorage::ResetLanguage() { language_.clear(); }

namespace lang {

std::wstring EmptyLanguageSettings::GetLanguage(std::wstring provider_language) const {
  return MapLanguage(std::move(provider_language));
}
std::wstring EmptyLanguageSettings::MapLanguage(std::wstring language) const { return language; }

}  // namespace lang

std::wstring GetAppLanguage() {
  LanguageLoopGuard guard;
  const IAppLanguageProvider& provider = InForce<IAppLanguageProvider>(L"the language provider");
  const ILanguageContextStorage& storage =
      InForce<ILanguageContextStorage>(L"the language context storage");
  std::wstring language;
  if (storage.HasLanguage()) {
    language = storage.GetLanguage();
  } else {
    language = provider.GetLanguage();
    // With every settings registration removed the provider's language is taken as it is.
    if (const auto* settings = Factory::Find<lang::IAppLanguageSettings>()) {
      language = settings->GetLanguage(std::move(language));
    }
  }
  if (language.size() > 2) language.resize(2);
  return language;
}

std::wstring GetAppCountryCode() {
  return InForce<IAppCountryProvider>(L"the country provider").GetCountry();
}

std::wstring GetAppLocaleCode() {
  return Format(kLocaleCodeFormat, GetAppLanguage(), GetAppCountryCode());
}

void SetLanguageContext(const std::wstring& language) {
  InForce<ILanguageContextStorage>(L"the language context storage").SetLanguage(language);
}

}  // namespace quor
