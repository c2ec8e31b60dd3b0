// The dictionaries compiled into the program: their static entry tables and the loader that
// makes one dictionary per compiled language from them.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/locale/dictionary.h"
#include "core/locale/dictionary_loader.h"
#include "core/locale/translation_key.h"
#include "core/text/string_view.h"

namespace quor::lang {

// One static, read-only entry; every view points to text that lives for the whole process.
struct CompiledDictionaryEntry {
  StringView text;     // the source text as the program writes it
  StringView context;  // empty for most texts
  bool plural;         // the translation lists plural forms separated by "|"
  StringView translation;
};

// A compiled language: its code ("en", "ru-KZ"), the table used while its language is supported
// and the table used otherwise (the "UnsupportedLang" notice alone, or nothing). Both tables are
// in key order (see CompiledEntryBefore) and hold no two entries with equal keys.
struct CompiledLanguage {
  StringView code;
  ArrayView<const CompiledDictionaryEntry> full;
  ArrayView<const CompiledDictionaryEntry> fallback;
};

// The 38 compiled languages in their fixed order (generated at build time from the data files).
// The program keeps them packed without pointers; the first call unpacks them into these views
// of the packed texts, which live for the whole process.
//   CompiledLanguages()[0].code == L"en";  CompiledLanguages()[0].full.size() == 379
ArrayView<const CompiledLanguage> CompiledLanguages() noexcept;

// The order of every compiled table: source text, then context (each compared code point by code
// point), then the plain entry before the plural one. The generator sorts the tables so.
bool CompiledEntryBefore(const CompiledDictionaryEntry& a,
                         const CompiledDictionaryEntry& b) noexcept;

// The translation of the key in a table in key order, found by binary search; none when absent.
std::optional<StringView> FindCompiledEntry(ArrayView<const CompiledDictionaryEntry> table,
                                            const TranslationKey& key) noexcept;

// Two-letter language codes, viewed.
using LanguageCodeSet = std::unordered_set<std::wstring_view>;

// The entries of one compiled language's dictionary: the full table when the code's first two
// letters are supported, the fallback table otherwise. Of two entries with equal keys the first
// stays. Keys and values view the static tables.
Dictionary::Entries MakeCompiledEntries(const CompiledLanguage& language,
                                        const LanguageCodeSet& supported);

// The dictionary of those entries, named by the language's code. It looks each key up in the
// static table itself, so making it builds nothing.
//   MakeCompiledDictionary(CompiledLanguages()[2], {}).Language() == L"ru"   // and it is empty
Dictionary MakeCompiledDictionary(const CompiledLanguage& language,
                                  const LanguageCodeSet& supported);

// Makes every compiled dictionary anew on each call, in the order of CompiledLanguages(), taking
// the supported codes from the language table. The dictionaries look keys up in the packed tables
// directly and unpack nothing.
class BinCompiledLanguageDictionaryLoader final : public LanguageDictionaryLoader {
 public:
  std::vector<Dictionary> Load() override;
};

}  // namespace quor::lang
