// Making the compiled dictionaries from their static tables, which the compiler packed.
#include "core/locale/compiled_dictionary_loader.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/locale/detail/compiled_dictionary_pack.h"
#include "core/locale/languages.h"

namespace quor::lang {

namespace {

// The order of (text, context, plural) keys: negative, zero or positive as the entry comes
// before, with or after the key.
int CompareWithKey(const CompiledDictionaryEntry& entry, StringView text, StringView context,
                   int plural) noexcept {
  if (const int order = entry.text.sv().compare(text.sv())) return order;
  if (const int order = entry.context.sv().compare(context.sv())) return order;
  const int entry_plural = entry.plural ? 1 : 0;
  return entry_plural < plural ? -1 : entry_plural > plural ? 1 : 0;
}

// The translation of the key among the entries [first, last), which are in key order; `view`
// shows an entry as a CompiledDictionaryEntry.
template <class Entry, class View>
std::optional<StringView> FindInKeyOrder(const Entry* first, const Entry* last,
                                         const TranslationKey& key, View view) noexcept {
  const auto compare = [&](const Entry& entry) {
    return CompareWithKey(view(entry), key.text, key.context, key.plural);
  };
  const Entry* found = std::lower_bound(
      first, last, key,
      [&](const Entry& entry, const TranslationKey&) { return compare(entry) < 0; });
  if (found == last || compare(*found) != 0) return std::nullopt;
  return view(*found).translation;
}

const CompiledDictionaryEntry& AsIs(const CompiledDictionaryEntry& entry) noexcept { return entry; }

// The key in a table of the pack: the range [begin, begin + size) of its entries.
std::optional<StringView> FindPackedEntry(const detail::DictionaryPackView& pack,
                                          std::uint32_t begin, std::uint32_t size,
                                          const TranslationKey& key) noexcept {
  const detail::PackedEntry* first = pack.entries.data() + begin;
  return FindInKeyOrder(first, first + size, key, [&pack](const detail::PackedEntry& e) {
    return CompiledDictionaryEntry{pack.text(e.text), pack.text(e.context), e.plural,
                                   pack.text(e.translation)};
  });
}

// The whole compiled data viewed as CompiledLanguages() hands it out, made from the pack once.
struct UnpackedLanguages {
  std::vector<CompiledDictionaryEntry> entries;
  std::vector<CompiledLanguage> languages;

  explicit UnpackedLanguages(const detail::DictionaryPackView& pack) {
    entries.reserve(pack.entries.size());
    for (const detail::PackedEntry& e : pack.entries) {
      entries.push_back(
          {pack.text(e.text), pack.text(e.context), e.plural, pack.text(e.translation)});
    }
    languages.reserve(pack.languages.size());
    for (const detail::PackedLanguage& l : pack.languages) {
      languages.push_back({pack.text(l.code),
                           {entries.data() + l.full, l.full_size},
                           {entries.data() + l.fallback, l.fallback_size}});
    }
  }
};

// The table the language's support chooses.
ArrayView<const CompiledDictionaryEntry> ChosenTable(const CompiledLanguage& language,
                                                     const LanguageCodeSet& supported) {
  // Every code has at least its two letters, so the language part always exists.
  const StringView part = language.code.substr(0, 2);
  return supported.count(part.sv()) != 0 ? language.full : language.fallback;
}

}  // namespace

ArrayView<const CompiledLanguage> CompiledLanguages() noexcept {
  static const UnpackedLanguages unpacked(detail::CompiledDictionaryPack());
  return {unpacked.languages.data(), unpacked.languages.size()};
}

bool CompiledEntryBefore(const CompiledDictionaryEntry& a,
                         const CompiledDictionaryEntry& b) noexcept {
  return CompareWithKey(a, b.text, b.context, b.plural ? 1 : 0) < 0;
}

std::optional<StringView> FindCompiledEntry(ArrayView<const CompiledDictionaryEntry> table,
                                            const TranslationKey& key) noexcept {
  return FindInKeyOrder(table.begin(), table.end(), key, AsIs);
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
  // Straight from the pack, as MakeCompiledDictionary would from CompiledLanguages().
  const detail::DictionaryPackView& pack = detail::CompiledDictionaryPack();
  std::vector<Dictionary> dictionaries;
  dictionaries.reserve(pack.languages.size());
  for (const detail::PackedLanguage& language : pack.languages) {
    const StringView code = pack.text(language.code);
    const bool full = supported.count(code.substr(0, 2).sv()) != 0;
    const std::uint32_t begin = full ? language.full : language.fallback;
    const std::uint32_t size = full ? language.full_size : language.fallback_size;
    dictionaries.emplace_back(
        [&pack, begin, size](const TranslationKey& key) {
          return FindPackedEntry(pack, begin, size, key);
        },
        code);
  }
  return dictionaries;
}

}  // namespace quor::lang
