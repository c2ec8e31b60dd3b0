// Localisation aspects: whether translations carry country-dependent placeholders such as
// "%notranslates_cur_sign%", and their replacement by the values of the configuration map.
#pragma once

#include <optional>
#include <string>

#include "core/runtime/factory.h"
#include "core/text/string_view.h"

namespace quor::lang::loc_aspects {

class ILocalizationAspects : public Factory::BaseFactoryObject<ILocalizationAspects> {
 public:
  virtual bool NeedReplacePlaceholders() = 0;
};

// Replaces placeholders when the registered configuration loader yields any configuration.
// A failing loader is logged and its error passed on.
class DefaultLocalizationAspects final : public ILocalizationAspects {
 public:
  bool NeedReplacePlaceholders() override;
};

// "kk", "KZ" -> "kk-KZ"
std::wstring MakeLocaleKey(StringView language, StringView region);

// Nothing when the aspects say placeholders are not replaced (decided once per process);
// otherwise the text with every known placeholder replaced by its value for the language's
// first two letters and the application's country (the entry "ru-RU" when that pair has none).
// An unknown "%...%" stays as it is. Errors of the decision or of building the table reach the
// caller, and the next call tries again.
//   ReplacePlaceholders(L"100 %notranslates_cur_sign%", L"ru") == L"100 ₽"
std::optional<std::wstring> ReplacePlaceholders(StringView text, StringView language);

}  // namespace quor::lang::loc_aspects

namespace quor {
template <>
struct FactoryDefault<lang::loc_aspects::ILocalizationAspects> {
  using type = lang::loc_aspects::DefaultLocalizationAspects;
};
}  // namespace quor
