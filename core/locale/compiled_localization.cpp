// The compiled localisation services' registration items, made once and kept until exit.
#include "core/locale/compiled_localization.h"

#include "core/locale/compiled_dictionary_loader.h"
#include "core/locale/compiled_localization_configs.h"
#include "core/locale/dictionary_loader.h"
#include "core/locale/localization_configs.h"
#include "core/locale/translator.h"
#include "core/runtime/factory.h"

namespace quor::lang {

bool loc_aspects::LocalizationAspects::NeedReplacePlaceholders() { return false; }

void RegisterCompiledLocalization() {
  // Function-local statics: made once under thread-safe initialisation, destroyed at normal exit
  // in reverse order, each unlinking itself. The dictionary loader's list has no default.
  static Factory::TemplateItem<LanguageDictionaryLoader, BinCompiledLanguageDictionaryLoader>
      dictionary_loader(LanguageDictionaryLoaderList());
  // Getting a list registers its file-based default first, so the compiled item lands in front.
  static Factory::TemplateItem<ILocalizationConfigsLoader, LocalizationConfigsLoader>
      configs_loader(Factory::GetList<ILocalizationConfigsLoader>());
  static Factory::TemplateItem<loc_aspects::ILocalizationAspects, loc_aspects::LocalizationAspects>
      aspects(Factory::GetList<loc_aspects::ILocalizationAspects>());
  InstallDefaultTranslator();
}

}  // namespace quor::lang
