// Making the compiled dictionaries from their static tables, which the compiler packed.
#include "core/locale/compiled_dictionary_loader.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/locale/detail/compiled_dictionary_pack.h"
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

// The key in a table of the pack: the range [begin, begin + size) of its entries.
std::optional<StringView> FindPackedEntry(const detail::DictionaryPackView& pack,
                                          std::uint32_t begin, std::uint32_t size,
                                          const TranslationKey& key) noexcept {
  const auto compare = [&](const detail::PackedEntry& entry) {
    return CompareKeys(pack.text(entry.text), pack.text(entry.context), entry.plural ? 1 : 0,
                       key.text, key.context, key.plural);
  };
  const detail::PackedEntry* first = pack.entries.data() + begin;
  const detail::PackedEntry* last = first + size;
  const detail::PackedEntry* found = std::lower_bound(
      first, last, key,
      [&](const detail::PackedEntry& entry, const TranslationKey&) { return compare(entry) < 0; });
  if (found == last || compare(*found) != 0) return std::nullopt;
  return pack.text(found->translation);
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
  return CompareKeys(a.text, a.context, a.plural ? 1 : 0, b.text, b.context, b.plural ? 1 : 0) < 0;
}

std::optional<StringView> FindCompiledEntry(ArrayView<const CompiledDictionaryEntry> table,
                                            const TranslationKey& key) noexcept {
  const auto* found =
      std::lower_bound(table.begin(), table.end(), key,
                       [](const CompiledDictionaryEntry& entry, const TranslationKey& k) {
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
