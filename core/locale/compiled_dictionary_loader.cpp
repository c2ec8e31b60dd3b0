// Making the compiled dictionaries from their static tables.
#include "core/locale/compiled_dictionary_loader.h"

#include <algorithm>
#include <utility>

#include "core/locale/languages.h"

namespace quor::lang {

namespace {

// The order of (text, context, plural) keys: negative, zero or positive as a comes before, with
// or after b.
int CompareKeys(StringView a_text, StringView a_context, int a_plural, StringView b_text,
                StringView b_context, int b_plural) noexcept {
  if (const int order = a_text.sv().compare(b_text.sv())) return order;
  if (const int order = a_context.sv().compare(b_context.sv())) return order;
  return a_plural < b_plural ? -1 : a_plural > b_plural ? 1 : 0;
}

int CompareWithKey(const CompiledDictionaryEntry& entry, const TranslationKey& key) noexcept {
  return CompareKeys(entry.text, entry.context, entry.plural ? 1 : 0, key.text, key.context,
                     key.plural);
}

// The table the language's support chooses.
ArrayView<const CompiledDictionaryEntry> ChosenTable(const CompiledLanguage& language,
                                                     const LanguageCodeSet& supported) {
  // Every code has at least its two letters, so the language part always exists.
  const StringView part = language.code.substr(0, 2);
  return supported.count(part.sv()) != 0 ? language.full : language.fallback;
}

}  // namespace

bool CompiledEntryBefore(const CompiledDictionaryEntry& a,
                         const CompiledDictionaryEntry& b) noexcept {
  return CompareKeys(a.text, a.context, a.plural ? 1 : 0, b.text, b.context, b.plural ? 1 : 0) < 0;
}

std::optional<StringView> FindCompiledEntry(ArrayView<const CompiledDictionaryEntry> table,
                                            const TranslationKey& key) noexcept {
  const auto* found = std::lower_bound(
      table.begin(), table.end(), key, [](const CompiledDictionaryEntry& entry,
                                          const TranslationKey& k) {
        return CompareWithKey(entry, k) < 0;
      });
  if (found == table.end() || CompareWithKey(*found, key) != 0) return std::nullopt;
  return found->translation;
}

Dictionary::Entries MakeCompiledEntries(const CompiledLanguage& language,
                                        const LanguageCodeSet& supported) {
  const ArrayView<const CompiledDictionaryEntry> table = ChosenTable(language, supported);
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
  const ArrayView<const CompiledDictionaryEntry> table = ChosenTable(language, supported);
  return Dictionary([table](const TranslationKey& key) { return FindCompiledEntry(table, key); },
                    language.code);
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
