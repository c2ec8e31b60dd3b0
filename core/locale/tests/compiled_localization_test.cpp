// Tests of the compiled dictionary loader and of the registration of the compiled localisation
// services, including translations and dates printed through the installed translator.
#include "core/locale/compiled_localization.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/locale/compiled_dictionary_loader.h"
#include "core/locale/compiled_localization_configs.h"
#include "core/locale/dictionary_loader.h"
#include "core/locale/languages.h"
#include "core/locale/localization_configs.h"
#include "core/locale/translator.h"
#include "core/runtime/factory.h"
#include "core/text/translate.h"
#include "core/values/date_names.h"
#include "core/values/date_time.h"
#include "core/values/date_time_make.h"

namespace quor::lang {
namespace {

// Matches the whole code, so "en" does not find "en-KZ". An unknown code throws, which fails the
// calling test instead of handing it some other language.
const CompiledLanguage& LanguageOf(StringView code) {
  for (const CompiledLanguage& language : CompiledLanguages()) {
    if (language.code == code) return language;
  }
  throw std::runtime_error("no such compiled language");
}

// Takes only the first two characters, the part by which support is decided. "en" and "en-KZ" both
// give "en", and the set keeps it once.
LanguageCodeSet AllLanguageCodes() {
  LanguageCodeSet all;
  for (const CompiledLanguage& language : CompiledLanguages())
    all.insert(language.code.substr(0, 2));
  return all;
}

TEST(CompiledDictionaryLoader, SupportedLanguagesTakeTheFullTable) {
  const LanguageCodeSet all = AllLanguageCodes();
  for (const CompiledLanguage& language : CompiledLanguages()) {
    // Equal sizes mean that no row of the full table is lost on the way into the entries.
    EXPECT_EQ(MakeCompiledEntries(language, all).size(), language.full.size())
        << language.code.str();
  }
  // The loop above compares each table with itself, so a table that lost rows would still pass it.
  // These fixed sizes have to be updated when the dictionaries change.
  EXPECT_EQ(MakeCompiledEntries(LanguageOf(L"en"), all).size(), 675u);
  EXPECT_EQ(MakeCompiledEntries(LanguageOf(L"ru"), all).size(), 410u);
  EXPECT_EQ(MakeCompiledEntries(LanguageOf(L"en-KZ"), all).size(), 9u);
  const Dictionary en = MakeCompiledDictionary(LanguageOf(L"en"), all);
  EXPECT_EQ(en.Language(), StringView(L"en"));
  // A key consists of the Russian source text, a context and a plural flag; the empty context is a
  // value like any other.
  EXPECT_EQ(en.Find(TranslationKey(L"Да", L"", 0)), StringView(L"Yes"));
}

TEST(CompiledDictionaryLoader, UnsupportedLanguagesKeepOnlyTheNotice) {
  const LanguageCodeSet none;
  // With no supported language these four have no entries at all, yet each still gives a
  // dictionary that carries its own code.
  for (const wchar_t* code : {L"ru", L"en-KZ", L"kk-KZ", L"ru-KZ"}) {
    EXPECT_TRUE(MakeCompiledEntries(LanguageOf(code), none).empty()) << code;
    EXPECT_EQ(MakeCompiledDictionary(LanguageOf(code), none).Language(), StringView(code));
  }
  const Dictionary::Entries en = MakeCompiledEntries(LanguageOf(L"en"), none);
  EXPECT_EQ(en.size(), 3u);
  // The three entries left in English all belong to the context of the notice, so ordinary texts
  // such as the one looked up last find nothing.
  for (const auto& [key, value] : en) EXPECT_EQ(key.context, StringView(L"UnsupportedLang"));
  const Dictionary dictionary = MakeCompiledDictionary(LanguageOf(L"en"), none);
  EXPECT_EQ(dictionary.Find(TranslationKey(L"Буду ждать", L"UnsupportedLang", 0)),
            StringView(L"Got it"));
  EXPECT_FALSE(dictionary.Find(TranslationKey(L"Да", L"", 0)));
}

TEST(CompiledDictionaryLoader, RegionalDictionaryFollowsItsLanguagePart) {
  // Support is decided by "kk" and not by the full code "kk-KZ": the set {kk} brings all 8
  // entries, while {ru, en} brings none even though the region is the same.
  EXPECT_EQ(MakeCompiledEntries(LanguageOf(L"kk-KZ"), LanguageCodeSet{L"kk"}).size(), 8u);
  EXPECT_TRUE(MakeCompiledEntries(LanguageOf(L"kk-KZ"), LanguageCodeSet{L"ru", L"en"}).empty());
  EXPECT_EQ(MakeCompiledEntries(LanguageOf(L"ru-KZ"), LanguageCodeSet{L"ru"}).size(), 7u);
}

TEST(CompiledDictionaryLoader, KeysDifferingOnlyInThePluralFlagAreTwoEntries) {
  const Dictionary en = MakeCompiledDictionary(LanguageOf(L"en"), AllLanguageCodes());
  EXPECT_EQ(en.Find(TranslationKey(L"тиын", L"CurrencyLocalization", 0)), StringView(L"tiyin"));
  // The plural entry packs its forms into one text separated by a bar. It differs from the
  // singular entry above in more than that, so mixing up the two keys would be noticed.
  EXPECT_EQ(en.Find(TranslationKey(L"тиын", L"CurrencyLocalization", 1)), StringView(L"tiyn|tiyn"));
  // The value views the static table: no text is copied.
  const auto value = en.Find(TranslationKey(L"тиын", L"CurrencyLocalization", 0));
  bool from_table = false;
  for (const CompiledDictionaryEntry& e : LanguageOf(L"en").full) {
    // Compares addresses, not characters: a copied text would be equal but would start somewhere
    // else in memory.
    from_table |= e.translation.data() == value->data();
  }
  EXPECT_TRUE(from_table);
}

TEST(CompiledDictionaryLoader, LoadGivesEveryLanguageInTheFixedOrder) {
  const std::vector<Dictionary> dictionaries = BinCompiledLanguageDictionaryLoader().Load();
  const auto languages = CompiledLanguages();
  // Checked before the loop, which pairs dictionaries and languages by index and so relies on both
  // having the same order.
  ASSERT_EQ(dictionaries.size(), 38u);
  LanguageCodeSet supported;
  const std::vector<std::wstring> codes = SupportedLanguageCodes();
  for (const std::wstring& code : codes) supported.insert(code);
  for (std::size_t i = 0; i < dictionaries.size(); ++i) {
    EXPECT_EQ(dictionaries[i].Language(), languages[i].code);
    // The first entry of the table chosen by the language table's support answers.
    const CompiledLanguage& language = languages[i];
    // Repeats the choice that the loader has to make: the full table if the first two letters of
    // the code are supported, otherwise the fallback.
    const auto& table =
        supported.count(language.code.substr(0, 2).sv()) ? language.full : language.fallback;
    // A fallback table can be empty, as the one for "ru" is, and then there is no first row to
    // look up.
    if (table.size() == 0) continue;
    const CompiledDictionaryEntry& e = table[0];
    EXPECT_EQ(dictionaries[i].Find(TranslationKey(e.text, e.context, e.plural)), e.translation)
        << language.code.str();
  }
  // Every call builds the dictionaries anew.
  const std::vector<Dictionary> again = BinCompiledLanguageDictionaryLoader().Load();
  ASSERT_EQ(again.size(), dictionaries.size());
  EXPECT_EQ(again[0].Language(), StringView(L"en"));
}

// ------------------------------------------------------------------------------------------
// Registration. It lasts for the rest of the process, like at the installer's start-up.

TEST(CompiledLocalization, RegistrationPutsTheCompiledServicesInFront) {
  // Acts on the whole process, so the tests after this one run with the compiled services in
  // place.
  RegisterCompiledLocalization();
  auto* configs = Factory::Find<ILocalizationConfigsLoader>();
  ASSERT_NE(configs, nullptr);
  // The cast gives null if the service found is another implementation of the same interface, so
  // this checks the concrete class and not just that something is registered.
  EXPECT_NE(dynamic_cast<LocalizationConfigsLoader*>(configs), nullptr);
  EXPECT_EQ(configs->Load().size(), 11u);
  auto* aspects = Factory::Find<loc_aspects::ILocalizationAspects>();
  ASSERT_NE(aspects, nullptr);
  EXPECT_NE(dynamic_cast<loc_aspects::LocalizationAspects*>(aspects), nullptr);
  EXPECT_FALSE(aspects->NeedReplacePlaceholders());
  // The list links untyped items, so the head is first cast to its template item, and the instance
  // taken from it is then tested for its concrete class.
  Factory::FactoryItem* loader_head = *LanguageDictionaryLoaderList();
  ASSERT_NE(loader_head, nullptr);
  EXPECT_NE(dynamic_cast<BinCompiledLanguageDictionaryLoader*>(
                static_cast<Factory::BaseTemplateItem<LanguageDictionaryLoader>*>(loader_head)
                    ->Instance()),
            nullptr);
  EXPECT_TRUE(HasTranslator());

  // A second call registers nothing and installs no second translator.
  Factory::FactoryItem* configs_head = *Factory::GetList<ILocalizationConfigsLoader>();
  Factory::FactoryItem* aspects_head = *Factory::GetList<loc_aspects::ILocalizationAspects>();
  ITranslator* translator = &TranslatorInstance();
  RegisterCompiledLocalization();
  EXPECT_EQ(*LanguageDictionaryLoaderList(), loader_head);
  EXPECT_EQ(*Factory::GetList<ILocalizationConfigsLoader>(), configs_head);
  EXPECT_EQ(*Factory::GetList<loc_aspects::ILocalizationAspects>(), aspects_head);
  EXPECT_EQ(&TranslatorInstance(), translator);
}

TEST(CompiledLocalization, InstalledTranslatorUsesTheCompiledDictionaries) {
  // Called again so that this test also works when run alone; after the first call it changes
  // nothing.
  RegisterCompiledLocalization();
  struct Row {
    const wchar_t* text;
    const wchar_t* context;
    const wchar_t* language;
    const wchar_t* expected;
  };
  // Covers three outcomes. A regional dictionary can differ from its language, as en-KZ gives
  // Tenge where en gives Ruble. A text without a translation comes back unchanged, as in the
  // second kk row. The ru dictionary can replace a text that is already Russian.
  const Row rows[] = {
      {L"lang_key", L"SelectLanguage", L"en", L"English"},
      {L"lang_key", L"SelectLanguage", L"ar", L"lang_key"},  // no such key: the source
      {L"Рубль", L"CurrencyLocalization", L"en", L"Ruble"},
      {L"Рубль", L"CurrencyLocalization", L"en-KZ", L"Tenge"},
      {L"Доллар", L"CurrencyLocalization", L"en-KZ", L"Dollar"},
      {L"Необходимо обновление", L"", L"kk", L"Update required"},
      {L"Отмена", L"", L"en", L"Cancel"},
      {L"Нам жаль, что вы покидаете нас", L"", L"en", L"We are sorry to see you go"},
      {L"Нам жаль, что вы покидаете нас", L"", L"kk", L"Нам жаль, что вы покидаете нас"},
      {L"Содержит ключевые модули Kavro", L"", L"ru", L"Содержит ключевые модули Zemo"},
      {L"Значение года %1% выходит за границы диапазона [%2%..%3%]", L"", L"kk-KZ",
       L"Жыл мәні %1% ауқымнан тыс [%2%..%3%]"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Translate(row.text, row.context, row.language), row.expected)
        << row.language << " " << row.text;
  }
  // TranslatePlural is called on the concrete class. The cast to a reference throws if another
  // translator is installed, which fails the test.
  auto& translator = dynamic_cast<Translator&>(TranslatorInstance());
  // The source is the "plural" text of the rouble's Money section. The number selects the form: 5
  // takes the third one in Russian, while English has the same plural for any number above one.
  EXPECT_EQ(translator.TranslatePlural(L"рубль(-я,-ей)", 5, L"CurrencyLocalization", L"ru"),
            L"рублей");
  EXPECT_EQ(translator.TranslatePlural(L"рубль(-я,-ей)", 5, L"CurrencyLocalization", L"en"),
            L"rubles");
  EXPECT_EQ(translator.TranslatePlural(L"рубль(-я,-ей)", 1, L"CurrencyLocalization", L"en-KZ"),
            L"tenge");
}

// The date formatter's Russian name table translated entry by entry, as the platform prints
// dates in the user's language.
DateNames TranslatedNames(const wchar_t* language) {
  // A run of neighbouring slots in the name table, from first up to but not including first +
  // count, translated under one context.
  struct Group {
    std::size_t first, count;
    const wchar_t* context;
  };
  // The context tells apart names that stand for the same month in different grammatical cases.
  // Slots outside these runs keep their default text.
  const Group groups[] = {{DateNames::kMonthsNominative, 12, L"Месяц"},
                          {DateNames::kMonthsNominativeShort, 12, L"МесяцКороткий"},
                          {DateNames::kMonthsGenitive, 12, L"МесяцGenitive"},
                          {DateNames::kMonthsGenitiveShort, 12, L"МесяцGenitiveКороткий"},
                          {DateNames::kMonthsPrepositional, 12, L"МесяцLocative"},
                          {DateNames::kMonthsPrepositionalShort, 12, L"МесяцLocativeКороткий"},
                          {DateNames::kWeekdays, 7, L"ДеньНедели"},
                          {DateNames::kWeekdaysThreeLetters, 7, L"ДеньНеделиКороткий"},
                          {DateNames::kWeekdaysTwoLetters, 7, L"ДеньНеделиМин"},
                          {DateNames::kHalfYears, 2, L"Полугодие"},
                          {DateNames::kHalfYearsShort, 2, L"ПолугодиеКороткий"},
                          {DateNames::kQuarterFull, 3, L"Квартал"},
                          {DateNames::kAm, 2, L"TwelweHours"}};
  DateNames names = DateNames::Default();
  for (const Group& group : groups) {
    for (std::size_t i = group.first; i < group.first + group.count; ++i) {
      // The default name in the slot is itself the lookup key, so it is read before being
      // overwritten. Where the language has no translation, Translate returns the source and the
      // Russian name stays.
      names[i] = Translate(names[i], group.context, language);
    }
  }
  return names;
}

TEST(CompiledLocalization, DatesPrintWithTheMonthNamesOfTheLanguage) {
  RegisterCompiledLocalization();
  const DateTime date = MakeDateTime(2024, 3, 5, 14, 30, 0, 0);  // a Tuesday
  struct Row {
    const wchar_t* language;
    const wchar_t* format;
    const wchar_t* expected;
  };
  // The letters after %B and %A choose the name: f is full, s short and m the two-letter weekday;
  // G and L take the genitive and the locative, and a final l puts the name in lower case. So %BfG
  // gives "Марта", %BfGl "марта" and %BfL "Марте".
  const Row rows[] = {
      {L"ru", L"%d %BfG %Y", L"05 Марта 2024"},
      {L"ru", L"%Af, %d %BfGl %Y", L"Вторник, 05 марта 2024"},
      {L"ru", L"%BfL", L"Марте"},
      {L"en", L"%Af, %BfG %d, %Y", L"Tuesday, March 05, 2024"},
      {L"en", L"%d %Bs %Y (%Am)", L"05 Mar 2024 (Tu)"},
      {L"kk", L"%d %BfG %Y", L"05 наурыз 2024"},
      {L"kk", L"%BfL, %As", L"наурызда, Сей"},
      {L"kk", L"%Bf %Y", L"Наурыз 2024"},
  };
  for (const Row& row : rows) {
    // The name table is built anew for each row, so no language sees names translated for the row
    // before it.
    EXPECT_EQ(DateTime::Format(date, row.format, TranslatedNames(row.language)), row.expected)
        << row.language << " " << row.format;
  }
}

}  // namespace
}  // namespace quor::lang
