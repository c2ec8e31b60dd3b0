// The service that supplies a translator's dictionaries. Nothing is registered by default: the
// compiled locale data links its loader into the list at start-up.
#pragma once

#include <vector>

#include "core/locale/dictionary.h"
#include "core/runtime/factory.h"

namespace quor::lang {

class LanguageDictionaryLoader : public Factory::BaseFactoryObject<LanguageDictionaryLoader> {
 public:
  // The dictionaries in the order that decides which related dictionary answers a lookup: for
  // the language "ru-KZ", an exact "ru-KZ" wins wherever it stands, then the first related code
  // ("ru", "ru-RU"...) in this order.
  virtual std::vector<Dictionary> Load() = 0;
};

// The head of the loaders' registration list; a registration linked here answers every load.
//   static Factory::TemplateItem<LanguageDictionaryLoader, MyLoader> item(
//       LanguageDictionaryLoaderList());
Factory::FactoryItem** LanguageDictionaryLoaderList();

}  // namespace quor::lang
