// Making the compiled dictionaries from their static tables.
#include "core/locale/compiled_dictionary_loader.h"

#include <utility>

#include "core/locale/languages.h"

namespace quor::lang {

Dictionary::Entries MakeCompiledEntries(const CompiledLanguage& language,
                                        const LanguageCodeSet& supported) {
  // Every code has at least its two letters, so the language part always exists.
  const StringView part = language.code.substr(0, 2);
  const auto& table = supported.count(part.sv()) != 0 ? language.full : language.fallback;
  Dictionary::Entries entries;
  entries.max_load_factor(1.0f);
  // One bucket array, sized before filling, so inserting never re-buckets.
  entries.reserve(table.size());
  for (const CompiledDictionaryEntry& entry : table) {
    entries.try_emplace(TranslationKey(entry.text, entry.context, entry.plural ? 1 : 0),
                        entry.translation);
  }
  return entries;
}

Dictionary MakeCompiledDictionary(const CompiledLanguage& language,
                                  const LanguageCodeSet& supported) {
  return Dictionary(MakeCompiledEntries(language, supported), language.code);
}

std::vector<Dictionary> BinCompiledLanguageDictionaryLoader::Load() {
  const std::vector<std::wstring> codes = SupportedLanguageCodes();
  LanguageCodeSet supported;
  for (const std::wstring& code : codes) supported.insert(code);
  const auto languages = CompiledLanguages();
  std::vector<Dictionary> dictionaries;
  dictionaries.reserve(languages.size());
  for (const CompiledLanguage& language : languages) {
    dictionaries.push_back(MakeCompiledDictionary(language, supported));
  }
  return dictionaries;
}

}  // namespace quor::lang
