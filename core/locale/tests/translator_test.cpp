// Translator lookups: exact and related dictionaries, context and plural keys, the policy told
// about misses, placeholder failures, and the installed default translator.
#include "core/locale/translator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/locale/detail/placeholder_state.h"
#include "core/locale/dictionary.h"
#include "core/locale/dictionary_loader.h"
#include "core/locale/error_language_policy.h"
#include "core/locale/language_context.h"
#include "core/locale/loc_aspects.h"
#include "core/locale/localization_configs.h"
#include "core/locale/tests/child_process.h"
#include "core/runtime/locale_providers.h"
#include "core/text/error_log.h"
#include "core/text/exception.h"

namespace quor::lang {
namespace {

// Feeds Translator small in-memory dictionaries and checks what its look-ups return.
// MakeDictionary turns rows into a dictionary, and Loaded passes a list of them through a
// registered TestLoader into a fresh translator. Other doubles replace the miss policy, the
// language provider and the placeholder decision to make them count or throw. The current language
// is shared between tests, so a test that sets it must reset it before ending; tests that install
// a global translator or swap the log writer run in a child process instead.
struct Entry {
  const wchar_t* text;
  const wchar_t* context;
  int plural;
  const wchar_t* translation;
};

// The plural column is a flag, not a count of forms: 1 marks an entry for look-ups with a number,
// whose translation holds its forms separated by "|".
Dictionary MakeDictionary(const wchar_t* code, std::initializer_list<Entry> entries) {
  Dictionary::Entries table;
  for (const Entry& e : entries) {
    table.emplace(TranslationKey(e.text, e.context, e.plural), TranslationValue(e.translation));
  }
  return Dictionary(std::move(table), code);
}

// Hands out whatever the test puts in `dictionaries`.
class TestLoader : public LanguageDictionaryLoader {
 public:
  // Hands out a copy, so the same set can be loaded again. The call is counted before the failure
  // check, so failed loads count too.
  std::vector<Dictionary> Load() override {
    ++loads;
    if (fail) throw Exception(L"loader broke");
    return dictionaries;
  }
  std::vector<Dictionary> dictionaries;
  int loads = 0;
  bool fail = false;
};

class CountingPolicy : public IErrorLanguagePolicy {
 public:
  // The miss is recorded before the throw, so it stays in the list even when the policy fails.
  void OnTranslationNotFound(const TranslationKey& key, StringView language) override {
    misses.push_back(key.text.str() + L"@" + language.str());
    if (fail) throw Exception(L"policy broke");
  }
  void ReportError(StringView) override {}
  std::vector<std::wstring> misses;
  bool fail = false;
};

// A translator loaded with the given dictionaries through a registered loader.
Translator Loaded(std::vector<Dictionary> dictionaries) {
  // The registered loader is a local of this function, so the translator has to load before
  // returning; afterwards it answers from what it took over.
  Factory::TemplateItem<LanguageDictionaryLoader, TestLoader> item(LanguageDictionaryLoaderList());
  item.Object().dictionaries = std::move(dictionaries);
  Translator translator;
  translator.LoadDictionaries();
  return translator;
}

// "ru" stands first in the list, yet "ru-KZ" gets its exact dictionary. "ru-RU" falls back to "ru"
// because it begins with that code, while "ru-KZ" and "ru-RU" are unrelated, as neither begins
// with the other.
TEST(TranslatorTest, ExactCodeBeatsRelatedAndTwoLetterLanguagesWantTheirOwn) {
  Translator t = Loaded({MakeDictionary(L"ru", {{L"Да", L"", 0, L"ru:Да"}}),
                         MakeDictionary(L"ru-KZ", {{L"Да", L"", 0, L"kz:Да"}})});
  EXPECT_EQ(t.Translate(L"Да", L"", L"ru-KZ"), L"kz:Да");
  EXPECT_EQ(t.Translate(L"Да", L"", L"ru-RU"), L"ru:Да");
  EXPECT_EQ(t.Translate(L"Да", L"", L"ru"), L"ru:Да");

  Translator only_kz = Loaded({MakeDictionary(L"ru-KZ", {{L"Да", L"", 0, L"kz:Да"}})});
  EXPECT_EQ(only_kz.Translate(L"Да", L"", L"ru"), L"Да");
  EXPECT_EQ(only_kz.Translate(L"Да", L"", L"ru-RU"), L"Да");
  // An empty language finds nothing here, although HasLanguage accepts it once a dictionary is
  // loaded.
  EXPECT_EQ(only_kz.Translate(L"Да", L"", L""), L"Да");
}

TEST(TranslatorTest, RelatedDictionariesAnswerInListOrderAndFillGaps) {
  // The order of this list decides the results. For "en-US", "en" and "e" are both related: "Цвет"
  // comes from "en", which stands earlier, and "Нет", absent there, comes from "e".
  Translator t =
      Loaded({MakeDictionary(L"en-GB", {{L"Цвет", L"", 0, L"colour (GB)"}}),
              MakeDictionary(L"en", {{L"Цвет", L"", 0, L"colour"}, {L"Да", L"", 0, L"Yes"}}),
              MakeDictionary(L"e", {{L"Цвет", L"", 0, L"color"}, {L"Нет", L"", 0, L"No"}}),
              MakeDictionary(L"ru-KZ", {{L"Да", L"", 0, L"Иә"}})});
  // "en-GB" is not related to "en-US": neither begins with the other.
  EXPECT_EQ(t.Translate(L"Цвет", L"", L"en-US"), L"colour");  // the first related one
  EXPECT_EQ(t.Translate(L"Нет", L"", L"en-US"), L"No");       // a later one fills a gap
  EXPECT_EQ(t.Translate(L"Да", L"", L"en-US"), L"Yes");
  EXPECT_EQ(t.Translate(L"Цвет", L"", L"en-GB"), L"colour (GB)");
  EXPECT_EQ(t.Translate(L"Цвет", L"", L"en"), L"colour");
  EXPECT_EQ(t.Translate(L"Нет", L"", L"en"), L"Нет");  // two letters: only "en" itself
  EXPECT_EQ(t.Translate(L"Да", L"", L"ru-KZ"), L"Иә");
  EXPECT_EQ(t.Translate(L"Цвет", L"", L"ru-KZ"), L"Цвет");
  // A longer dictionary code that begins with the language is related too.
  EXPECT_EQ(t.Translate(L"Цвет", L"", L"en-"), L"colour (GB)");
}

TEST(TranslatorTest, ContextAndPluralFlagArePartOfTheKey) {
  Translator t =
      Loaded({MakeDictionary(L"en", {{L"Открыть", L"", 0, L"Open"},
                                     {L"Открыть", L"Menu", 0, L"Open…"},
                                     {L"%1% файл", L"", 1, L"%1% file|%1% files"},
                                     {L"%1% файл", L"Size", 1, L"%1% file (size)|%1% files (size)"},
                                     {L"Только множественное", L"", 1, L"one|many"}})});
  EXPECT_EQ(t.Translate(L"Открыть", L"", L"en"), L"Open");
  EXPECT_EQ(t.Translate(L"Открыть", L"Menu", L"en"), L"Open…");
  // An unknown context does not fall back to the entry without one.
  EXPECT_EQ(t.Translate(L"Открыть", L"Other", L"en"), L"Открыть");
  // Number 1 picks the first form and 5 the second. The "%1%" stays in the result, since the
  // look-up chooses a form without filling in the number.
  EXPECT_EQ(t.TranslatePlural(L"%1% файл", 1, L"", L"en"), L"%1% file");
  EXPECT_EQ(t.TranslatePlural(L"%1% файл", 5, L"", L"en-US"), L"%1% files");
  EXPECT_EQ(t.TranslatePlural(L"%1% файл", 5, L"Size", L"en"), L"%1% files (size)");
  EXPECT_EQ(t.Translate(L"%1% файл", L"", 1, L"en"), L"%1% file");
  EXPECT_EQ(t.TranslateRaw(L"%1% файл", L"", 2, L"en"), L"%1% files");
  // A plural key is not found without a number, and the other way round.
  EXPECT_EQ(t.Translate(L"Только множественное", L"", L"en"), L"Только множественное");
  EXPECT_EQ(t.TranslatePlural(L"Открыть", 2, L"", L"en"), L"Открыть");
  // A missing plural key gives the whole source text.
  EXPECT_EQ(t.TranslatePlural(L"%1% папка|%1% папки", 2, L"", L"en"), L"%1% папка|%1% папки");
}

TEST(TranslatorTest, PluralFormsThatCannotBeSelectedGiveTheSourceText) {
  Translator t = Loaded({MakeDictionary(L"ru-KZ", {{L"файл", L"", 1, L"один"}}),
                         MakeDictionary(L"de", {{L"файл", L"", 1, L"Datei|Dateien"}})});
  // Russian takes the first form for 1 and the third for 5. With a single form stored, only
  // numbers that want the first can be answered.
  EXPECT_EQ(t.TranslatePlural(L"файл", 1, L"", L"ru-KZ"), L"один");
  EXPECT_EQ(t.TranslatePlural(L"файл", 5, L"", L"ru-KZ"), L"файл");  // needs form 3 of 1
  EXPECT_FALSE(t.TryTranslatePlural(L"файл", 5, L"").has_value());
  // German has no plural rule here: the source text, never an empty one.
  EXPECT_EQ(t.TranslatePlural(L"файл", 2, L"", L"de"), L"файл");
}

TEST(TranslatorTest, CurrentLanguageComesFromTheLocaleCode) {
  Translator t = Loaded({MakeDictionary(L"ru", {{L"Да", L"", 0, L"Да (ru)"}}),
                         MakeDictionary(L"en", {{L"Да", L"", 0, L"Yes"},
                                                {L"%1% файл", L"", 1, L"%1% file|%1% files"},
                                                {L"Да", L"Кнопка", 0, L"Yes!"}})});
  EXPECT_EQ(GetAppLocaleCode(), L"ru-RU");
  EXPECT_EQ(t.Translate(L"Да", L""), L"Да (ru)");
  EXPECT_EQ(t.Translate(L"Да"), L"Да (ru)");
  // Only the language part changes; the region of the locale code stays, so the code becomes
  // "en-RU".
  SetLanguageContext(L"en-US");
  EXPECT_EQ(t.Translate(L"Да", L""), L"Yes");  // "en-RU" finds "en"
  EXPECT_EQ(t.Translate(L"Да", L"Кнопка"), L"Yes!");
  EXPECT_EQ(*t.TryTranslate(L"Да", L""), L"Yes");
  EXPECT_EQ(t.TranslatePlural(L"%1% файл", 3, L""), L"%1% files");
  // Argument order selects the overload: here the context comes before a floating-point number,
  // while the integer form above takes the number first.
  EXPECT_EQ(t.TranslatePlural(L"%1% файл", L"", 1.0), L"%1% file");
  // A fraction is not exactly one, so 1.5 takes the second form.
  EXPECT_EQ(t.TranslatePlural(L"%1% файл", L"", 1.5), L"%1% files");
  EXPECT_EQ(*t.TryTranslatePlural(L"%1% файл", 1, L""), L"%1% file");
  // The language outlives this test. Without the reset, later tests in the same process that
  // expect "ru-RU" would look up English.
  Factory::Find<ILanguageContextStorage>()->ResetLanguage();
  EXPECT_EQ(t.Translate(L"Да", L""), L"Да (ru)");
}

TEST(TranslatorTest, OnlyTheReportingOperationsTellThePolicy) {
  Factory::TemplateItem<IErrorLanguagePolicy, CountingPolicy> policy;
  Translator t = Loaded({MakeDictionary(L"en", {{L"Да", L"", 0, L"Yes"}})});
  t.Translate(L"Нет", L"");                  // tells
  t.TranslatePlural(L"Нет", 2, L"");         // tells
  // A plural look-up reports even with a named language, and the miss carries that language rather
  // than the current one.
  t.TranslatePlural(L"Нет", 2, L"", L"en");  // tells
  t.TranslatePlural(L"Нет", L"", 2.5);       // tells
  EXPECT_FALSE(t.TryTranslate(L"Нет", L"").has_value());
  EXPECT_FALSE(t.TryTranslatePlural(L"Нет", 2, L"").has_value());
  // Silent as well: Translate without a context or with a named language, and TranslateRaw, return
  // the source text without telling the policy.
  t.Translate(L"Нет");
  t.Translate(L"Нет", L"", L"en");
  t.Translate(L"Нет", L"", 2, L"en");
  t.TranslateRaw(L"Нет", L"", L"en");
  t.TranslateRaw(L"Нет", L"", 2, L"en");
  t.Translate(L"Да", L"");  // found in no dictionary for "ru-RU"
  // Five misses in call order, which shows both that the silent calls added nothing and that each
  // reporting call told the policy once.
  EXPECT_EQ(policy.Object().misses,
            (std::vector<std::wstring>{L"Нет@ru-RU", L"Нет@ru-RU", L"Нет@en", L"Нет@ru-RU",
                                       L"Да@ru-RU"}));
  policy.Object().fail = true;
  EXPECT_EQ(t.Translate(L"Нет", L""), L"Нет");  // the policy's error is dropped
}

TEST(TranslatorTest, TheDefaultPolicyIgnoresMisses) {
  // Nothing is registered here, so the policy found must be the one the library provides by
  // itself.
  IErrorLanguagePolicy* policy = Factory::Find<IErrorLanguagePolicy>();
  ASSERT_NE(policy, nullptr);
  EXPECT_NE(dynamic_cast<IgnoreErrorPolicy*>(policy), nullptr);
  Translator t = Loaded({});
  EXPECT_EQ(t.Translate(L"Нет", L""), L"Нет");
}

TEST(TranslatorTest, AnUnloadedTranslatorAnswersWithTheSourceText) {
  Translator t;
  EXPECT_EQ(t.Translate(L"Да", L""), L"Да");
  EXPECT_EQ(t.Translate(L"Да", L"", L"en"), L"Да");
  // With no entry there is no form to choose, so the source comes back whole, separator included.
  EXPECT_EQ(t.TranslatePlural(L"Да|Дас", 3, L""), L"Да|Дас");
  EXPECT_FALSE(t.TryTranslate(L"Да", L"").has_value());
  EXPECT_TRUE(t.GetLanguages().empty());
  EXPECT_FALSE(t.HasLanguage(L"ru"));
  // False only because no dictionary is loaded; with one present, the empty text matches.
  EXPECT_FALSE(t.HasLanguage(L""));
}

// A language matches a code when they agree over the length of the shorter one. "r" and "ru" agree
// on one character, and the empty text on none needed, while "ro" differs from "ru" at the second.
TEST(TranslatorTest, LanguagesAreListedSortedOnceAndMatchedByCommonPrefix) {
  // "ru" is loaded twice but must be listed once, and the list comes out sorted although the load
  // order is not.
  Translator t = Loaded({MakeDictionary(L"en-KZ", {}), MakeDictionary(L"ru", {}),
                         MakeDictionary(L"en", {}), MakeDictionary(L"ru", {})});
  EXPECT_EQ(t.GetLanguages(), (std::vector<std::wstring>{L"en", L"en-KZ", L"ru"}));
  EXPECT_TRUE(t.HasLanguage(L"ru-RU"));
  EXPECT_TRUE(t.HasLanguage(L"r"));
  EXPECT_TRUE(t.HasLanguage(L""));
  EXPECT_TRUE(t.HasLanguage(L"en-US"));
  EXPECT_FALSE(t.HasLanguage(L"kk"));
  EXPECT_TRUE(t.HasLanguage(L"rus"));  // agrees with "ru" on two characters
  EXPECT_FALSE(t.HasLanguage(L"ro"));
}

TEST(TranslatorTest, LoadingReplacesDictionariesAndAFailingLoaderKeepsThem) {
  Factory::TemplateItem<LanguageDictionaryLoader, TestLoader> item(LanguageDictionaryLoaderList());
  item.Object().dictionaries = {MakeDictionary(L"en", {{L"Да", L"", 0, L"Yes"}})};
  Translator t;
  t.LoadDictionaries();
  EXPECT_EQ(t.Translate(L"Да", L"", L"en"), L"Yes");
  item.Object().fail = true;
  // The new list has to be complete before it replaces the old one: the error reaches the caller,
  // and the earlier translations still answer.
  EXPECT_THROW(t.LoadDictionaries(), Exception);
  EXPECT_EQ(t.Translate(L"Да", L"", L"en"), L"Yes");
  item.Object().fail = false;
  item.Object().dictionaries = {MakeDictionary(L"en", {{L"Да", L"", 0, L"Yeah"}})};
  t.LoadDictionaries();
  // The same key now gives the new text, so a reload replaces the old dictionaries rather than
  // queueing behind them.
  EXPECT_EQ(t.Translate(L"Да", L"", L"en"), L"Yeah");
}

TEST(TranslatorTest, NoRegisteredLoaderMeansNoDictionaries) {
  // A loader registered elsewhere in the process would supply dictionaries, so the empty case can
  // be checked only when there is none.
  if (Factory::Find<LanguageDictionaryLoader>() != nullptr) {
    GTEST_SKIP() << "a loader is registered for the whole process";
  }
  Translator t;
  t.LoadDictionaries();
  EXPECT_TRUE(t.GetLanguages().empty());
}

TEST(TranslatorTest, KeysDifferByPluralFlagAndHashByTheirTexts) {
  const TranslationKey a(L"Да", L"ctx", 0);
  const TranslationKey b(L"Да", L"ctx", 1);
  EXPECT_NE(a, b);
  // The hash is the sum of both text hashes plus the plural flag. Swapping text and context
  // therefore gives the same hash, and equality has to tell such keys apart.
  EXPECT_EQ(b.hash, a.hash + 1);
  EXPECT_EQ(a.hash, TextHash(L"Да") + TextHash(L"ctx"));
  EXPECT_EQ(TranslationKey(L"", L"", 0).hash, 0u);
  const std::wstring copy = L"Да";
  // The copy lives in other storage, so keys must compare by characters and not by pointer.
  EXPECT_EQ(a, TranslationKey(copy, L"ctx", 0));
  const Dictionary empty;
  EXPECT_TRUE(empty.Language().empty());
  EXPECT_FALSE(empty.Find(a).has_value());
}

// Collects what the error log seam writes.
std::vector<std::wstring>& Logged() {
  // Static because CollectLog is installed as a plain function address and cannot carry an object
  // of the test with it.
  static std::vector<std::wstring> lines;
  return lines;
}
void CollectLog(int, int, StringView text) { Logged().push_back(text.str()); }

// Throws a standard exception rather than the library's own Exception, so a handler for the latter
// alone would not be enough.
class ThrowingAspects : public loc_aspects::ILocalizationAspects {
 public:
  bool NeedReplacePlaceholders() override { throw std::runtime_error("aspects broke"); }
};

TEST(TranslatorTest, AFailingPlaceholderDecisionIsLoggedOnceAndTheFoundTextStands) {
  // The log writer and the placeholder decision belong to the whole process, so the test runs
  // apart from the others.
  testing_support::RunInChildProcess([] {
    // The decision is remembered between translations, so an earlier one must be cleared for the
    // throwing aspects to be asked at all.
    loc_aspects::internal::ResetPlaceholderStateForTesting();
    Factory::TemplateItem<loc_aspects::ILocalizationAspects, ThrowingAspects> aspects;
    Logged().clear();
    const ErrorLogWriter previous = SetErrorLogWriter(&CollectLog);
    Translator t = Loaded({MakeDictionary(L"en", {{L"Да", L"", 0, L"Yes %x%"}})});
    EXPECT_EQ(t.Translate(L"Да", L"", L"en"), L"Yes %x%");
    // The second call must reuse the failed decision; asking again would log a second line and
    // break the count below.
    EXPECT_EQ(t.Translate(L"Да", L"", L"en"), L"Yes %x%");
    // Restored before the checks, because a failed ASSERT leaves the lambda and would skip
    // anything after it.
    SetErrorLogWriter(previous);
    ASSERT_EQ(Logged().size(), 1u);
    EXPECT_NE(Logged()[0].find(L"aspects broke"), std::wstring::npos) << Logged()[0];
    loc_aspects::internal::ResetPlaceholderStateForTesting();
  });
}

class ThrowingLanguageProvider : public IAppLanguageProvider {
 public:
  std::wstring GetLanguage() const override { throw Exception(L"no language"); }
};

// The provider's exception must not reach the caller: Translate gives the source text and
// TryTranslate gives no value.
TEST(TranslatorTest, AFailingLocaleCodeGivesTheSourceText) {
  Factory::TemplateItem<IAppLanguageProvider, ThrowingLanguageProvider> provider;
  Translator t = Loaded({MakeDictionary(L"ru", {{L"Да", L"", 0, L"Да!"}})});
  EXPECT_EQ(t.Translate(L"Да", L""), L"Да");
  EXPECT_FALSE(t.TryTranslate(L"Да", L"").has_value());
  EXPECT_EQ(t.Translate(L"Да", L"", L"ru"), L"Да!");  // a named language needs no provider
}

TEST(TranslatorTest, TheLanguageMayChangeWhileOtherThreadsTranslate) {
  // Set up before any reader starts, since the readers must follow the language that the main
  // thread switches.
  UseSharedLanguageContext();
  Translator t = Loaded({MakeDictionary(L"ru", {{L"Да", L"", 0, L"Да!"}}),
                         MakeDictionary(L"en", {{L"Да", L"", 0, L"Yes"}})});
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!stop) {
        const std::wstring s = t.Translate(L"Да", L"");
        // The source text "Да" counts as bad too, so a look-up that briefly finds no language is
        // caught, not just a mixed result.
        if (s != L"Да!" && s != L"Yes") ++bad;
      }
    });
  }
  // Even steps set Russian and odd ones English, and the readers keep translating throughout.
  for (int i = 0; i < 2000; ++i) SetLanguageContext(i % 2 ? L"en-US" : L"ru-RU");
  stop = true;
  // Joined before the count is read, and before `t` and the atomics the lambdas refer to go out of
  // scope.
  for (std::thread& r : readers) r.join();
  EXPECT_EQ(bad, 0);
  SetLanguageContext(L"en");
  EXPECT_EQ(t.Translate(L"Да", L""), L"Yes");
  Factory::Find<ILanguageContextStorage>()->ResetLanguage();
}

TEST(TranslatorTest, InstanceAndTheDefaultTranslatorAreInstalledOnce) {
  // An installed translator stays for the life of the process, so it is confined to a child.
  testing_support::RunInChildProcess([] {
    Factory::TemplateItem<LanguageDictionaryLoader, TestLoader> item(
        LanguageDictionaryLoaderList());
    // Must be filled before the install, which does the loading itself: no LoadDictionaries call
    // follows, yet the look-up below finds "Yes".
    item.Object().dictionaries = {MakeDictionary(L"en", {{L"Да", L"", 0, L"Yes"}})};
    InstallDefaultTranslator();
    ITranslator& installed = Translator::Instance();
    EXPECT_EQ(&installed, &TranslatorInstance());
    EXPECT_EQ(lang::Translate(L"Да", L"", L"en"), L"Yes");
    // Taken after the first install, so the comparison below shows that the second one neither
    // loads again nor replaces the instance.
    const int loads = item.Object().loads;
    InstallDefaultTranslator();
    EXPECT_EQ(&Translator::Instance(), &installed);
    EXPECT_EQ(item.Object().loads, loads);
  });
}

}  // namespace
}  // namespace quor::lang
