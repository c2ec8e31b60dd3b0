// Registration of the compiled localisation services (dictionaries, configuration tree and
// aspects) ahead of the file-based defaults.
#pragma once

#include "core/locale/loc_aspects.h"

namespace quor::lang {

// Links the compiled dictionary loader, configuration loader and aspects at the heads of their
// registration lists, then installs the default translator once. Run it on the main thread
// before any translation; later calls change nothing.
//   RegisterCompiledLocalization();  Translate(L"Отмена", L"", L"en") == L"Cancel"
void RegisterCompiledLocalization();

namespace loc_aspects {

// The compiled texts carry no country placeholders, so nothing is ever replaced.
class LocalizationAspects final : public ILocalizationAspects {
 public:
  bool NeedReplacePlaceholders() override;
};

}  // namespace loc_aspects
}  // namespace quor::lang
