// Tests of the lookup in the compiled tables: the dictionaries made from them answer every key
// exactly as the hash tables built from the same entries, for each shipped language and either
// choice of table, also while several threads ask at once.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/locale/compiled_dictionary_loader.h"
#include "core/locale/languages.h"

namespace quor::lang {
namespace {

struct OwnedKey {
  std::wstring text;
  std::wstring context;
  int plural;
};

// Every key of every shipped table, each also with the other plural flag, an unknown plural
// value, a cut text and a context of another key: the keys present and plenty that are not.
std::vector<OwnedKey> ProbeKeys() {
  std::vector<OwnedKey> keys;
  for (const CompiledLanguage& language : CompiledLanguages()) {
    for (const CompiledDictionaryEntry& e : language.full) {
      const int plural = e.plural ? 1 : 0;
      keys.push_back({e.text.str(), e.context.str(), plural});
      keys.push_back({e.text.str(), e.context.str(), 1 - plural});
      keys.push_back({e.text.str(), e.context.str(), 2});
      keys.push_back({e.text.str().substr(0, e.text.size() - 1), e.context.str(), plural});
      keys.push_back({e.text.str() + L" ", e.context.str(), plural});
      keys.push_back({e.text.str(), e.context.str() + L"x", plural});
      keys.push_back({e.text.str(), L"", plural});
    }
  }
  keys.push_back({L"", L"", 0});
  keys.push_back({L"\U0010FFFF", L"", 0});
  return keys;
}

std::optional<std::wstring> FromEntries(const Dictionary::Entries& entries, const OwnedKey& k) {
  const auto found = entries.find(TranslationKey(k.text, k.context, k.plural));
  if (found == entries.end()) return std::nullopt;
  return found->second.View().str();
}

std::optional<std::wstring> FromDictionary(const Dictionary& dictionary, const OwnedKey& k) {
  const std::optional<StringView> found =
      dictionary.Find(TranslationKey(k.text, k.context, k.plural));
  if (!found) return std::nullopt;
  return found->str();
}

LanguageCodeSet AllCodes() {
  LanguageCodeSet all;
  for (const CompiledLanguage& language : CompiledLanguages()) {
    all.insert(language.code.substr(0, 2).sv());
  }
  return all;
}

TEST(CompiledDictionaryLookup, EveryShippedTableIsInStrictKeyOrder) {
  for (const CompiledLanguage& language : CompiledLanguages()) {
    for (const auto& table : {language.full, language.fallback}) {
      for (std::size_t i = 1; i < table.size(); ++i) {
        EXPECT_TRUE(CompiledEntryBefore(table[i - 1], table[i]))
            << language.code.str() << " entry " << i << ": " << table[i].text.str();
        EXPECT_FALSE(CompiledEntryBefore(table[i], table[i - 1])) << language.code.str();
      }
    }
  }
}

TEST(CompiledDictionaryLookup, OrderComparesCodePointsThenContextThenPlural) {
  const auto entry = [](const wchar_t* text, const wchar_t* context, bool plural) {
    return CompiledDictionaryEntry{StringView(text), StringView(context), plural, StringView(L"x")};
  };
  struct Row {
    CompiledDictionaryEntry a, b;
  };
  const Row rows[] = {
      {entry(L"Z", L"", false), entry(L"a", L"", false)},      // ASCII capitals first
      {entry(L"z", L"", false), entry(L"Я", L"", false)},      // Latin before Cyrillic
      {entry(L"Я", L"", false), entry(L"а", L"", false)},      // by code point, not by case
      {entry(L"Да", L"", false), entry(L"Да ", L"", false)},   // a prefix first
      {entry(L"Да", L"z", false), entry(L"Дб", L"a", false)},  // the text decides first
      {entry(L"Да", L"", true), entry(L"Да", L"a", false)},    // then the context
      {entry(L"Да", L"a", false), entry(L"Да", L"a", true)},   // then plain before plural
      {entry(L"\uFFFF", L"", false), entry(L"\U0001F600", L"", false)},  // beyond 16 bits
  };
  for (const Row& row : rows) {
    EXPECT_TRUE(CompiledEntryBefore(row.a, row.b)) << row.a.text.str() << " " << row.b.text.str();
    EXPECT_FALSE(CompiledEntryBefore(row.b, row.a)) << row.a.text.str() << " " << row.b.text.str();
  }
  EXPECT_FALSE(CompiledEntryBefore(rows[0].a, rows[0].a));
}

// The dictionaries the loader hands out look keys up in the static tables; the hash tables built
// from the same entries (what the loader once built for every language at start-up) are the
// oracle, key by key, for every shipped language and both tables.
TEST(CompiledDictionaryLookup, AnswersEveryKeyAsTheTableBuiltFromTheEntries) {
  const std::vector<OwnedKey> keys = ProbeKeys();
  const LanguageCodeSet none;
  for (const LanguageCodeSet& supported : {AllCodes(), none}) {
    for (const CompiledLanguage& language : CompiledLanguages()) {
      SCOPED_TRACE(language.code.str() + (supported.empty() ? L" unsupported" : L" supported"));
      const Dictionary::Entries entries = MakeCompiledEntries(language, supported);
      const Dictionary dictionary = MakeCompiledDictionary(language, supported);
      EXPECT_EQ(dictionary.Language(), language.code);
      for (const OwnedKey& key : keys) {
        ASSERT_EQ(FromDictionary(dictionary, key), FromEntries(entries, key))
            << key.text << " | " << key.context << " | " << key.plural;
      }
      // And every entry of the table, viewed where the table holds it.
      for (const auto& [key, value] : entries) {
        const std::optional<StringView> found = dictionary.Find(key);
        ASSERT_TRUE(found) << key.text.str();
        EXPECT_EQ(found->data(), value.View().data()) << key.text.str();
        EXPECT_EQ(found->size(), value.View().size()) << key.text.str();
      }
    }
  }
}

TEST(CompiledDictionaryLookup, LoaderDictionariesFollowTheLanguageTable) {
  LanguageCodeSet supported;
  const std::vector<std::wstring> codes = SupportedLanguageCodes();
  for (const std::wstring& code : codes) supported.insert(code);
  const std::vector<Dictionary> dictionaries = BinCompiledLanguageDictionaryLoader().Load();
  const auto languages = CompiledLanguages();
  ASSERT_EQ(dictionaries.size(), languages.size());
  const std::vector<OwnedKey> keys = ProbeKeys();
  for (std::size_t i = 0; i < languages.size(); ++i) {
    SCOPED_TRACE(languages[i].code.str());
    const Dictionary::Entries entries = MakeCompiledEntries(languages[i], supported);
    for (const OwnedKey& key : keys) {
      ASSERT_EQ(FromDictionary(dictionaries[i], key), FromEntries(entries, key)) << key.text;
    }
  }
}

// Threads that ask the same dictionaries at once, each its own handle and one shared, all get
// the answers a single thread gets.
TEST(CompiledDictionaryLookup, ThreadsAskingAtOnceGetTheSameAnswers) {
  const std::vector<Dictionary> shared = BinCompiledLanguageDictionaryLoader().Load();
  // Per language: the keys of its own table and the same keys with the other plural flag.
  std::vector<std::vector<OwnedKey>> keys(shared.size());
  std::vector<std::vector<std::optional<std::wstring>>> expected(shared.size());
  const auto languages = CompiledLanguages();
  for (std::size_t i = 0; i < shared.size(); ++i) {
    for (const CompiledDictionaryEntry& e : languages[i].full) {
      keys[i].push_back({e.text.str(), e.context.str(), e.plural ? 1 : 0});
      keys[i].push_back({e.text.str(), e.context.str(), e.plural ? 0 : 1});
    }
    for (const OwnedKey& key : keys[i]) expected[i].push_back(FromDictionary(shared[i], key));
  }
  constexpr int kThreads = 4;
  std::atomic<int> ready{0};
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::vector<Dictionary> own = BinCompiledLanguageDictionaryLoader().Load();
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      // Each thread walks the languages from a different start, so they meet on every one.
      for (std::size_t n = 0; n < shared.size(); ++n) {
        const std::size_t i = (n + static_cast<std::size_t>(t) * 7) % shared.size();
        for (std::size_t k = 0; k < keys[i].size(); ++k) {
          if (FromDictionary(shared[i], keys[i][k]) != expected[i][k]) ++mismatches;
          if (FromDictionary(own[i], keys[i][k]) != expected[i][k]) ++mismatches;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace quor::lang
