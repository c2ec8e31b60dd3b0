// Placeholder replacement: the one-time decision, the table built from the configuration map,
// the walk over "%...%" candidates, and the JSON configuration files.
#include "core/locale/loc_aspects.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "core/locale/detail/placeholder_state.h"
#include "core/locale/dictionary.h"
#include "core/locale/dictionary_loader.h"
#include "core/locale/localization_configs.h"
#include "core/locale/tests/child_process.h"
#include "core/locale/translator.h"
#include "core/runtime/locale_providers.h"
#include "core/text/encoding.h"
#include "core/text/error_log.h"
#include "core/text/exception.h"
#include "core/text/format.h"
#include "core/text/tests/support/temp_dir.h"
#include "core/values/any_value.h"

namespace quor::lang::loc_aspects {
namespace {

// Tests placeholder replacement against in-memory configuration maps, and the folder reader
// against real files in a temporary folder. Stub loaders and aspects are installed through
// Factory::TemplateItem objects and must be in scope before ReplacePlaceholders is called, since
// its first successful call settles whether replacement happens at all. The table of values is
// built later, when a text first holds a candidate. Both results are process state, so the fixture
// resets them, and the tests that install a translator do so inside a child process. Region builds
// one country's entry, with the name, symbol and plural forms as the parts that vary.
HashTable Region(const wchar_t* name, const wchar_t* symbol, const wchar_t* plural) {
  HashTable tree;
  tree.Set(L"Ecosystem", AnyValue::FromString(
                             Format(LR"({"name":"%1%","TINName":"ИНН","mainDomain":"%1%.example"})",
                                    std::wstring(name))));
  tree.Set(L"Money",
           AnyValue::FromString(Format(LR"({"symbol":"%1%","plural":"%2%","currencyMany":"рублей",)"
                                       LR"("currencyManyCap":"Рублей"})",
                                       std::wstring(symbol), std::wstring(plural))));
  return tree;
}

// Returns a copy of configs on each call, so a test that edits the map afterwards sees the change
// only if the code under test loads again.
class MapLoader : public ILocalizationConfigsLoader {
 public:
  LocalizationConfigs Load() override {
    // Counted before the throw, so failed attempts are included: one failure followed by one
    // success gives 2.
    ++loads;
    if (fail) throw Exception(L"no configs");
    return configs;
  }
  LocalizationConfigs configs;
  int loads = 0;
  bool fail = false;
};

class NoAspects : public ILocalizationAspects {
 public:
  bool NeedReplacePlaceholders() override { return false; }
};

class CountryKz : public IAppCountryProvider {
 public:
  std::wstring GetCountry() const override { return L"KZ"; }
};

class DictionaryLoader : public LanguageDictionaryLoader {
 public:
  std::vector<Dictionary> Load() override {
    Dictionary::Entries en;
    en.emplace(TranslationKey(L"ИНН", L"TINName", 0), TranslationValue(L"TIN"));
    // This entry is keyed with 1 where the others use 0, and its value holds two forms. English
    // therefore yields "rouble" for the singular name, while Russian, which has no dictionary
    // here, yields the whole unsplit source string.
    en.emplace(TranslationKey(L"рубль|рубля|рублей|рубля", L"CurrencyLocalization", 1),
               TranslationValue(L"rouble|roubles"));
    // The translation names different placeholders from its key, which shows whether replacement
    // ran on the translated text or on the source.
    en.emplace(TranslationKey(L"Цена в %notranslates_cur_name_plural%", L"", 0),
               TranslationValue(L"Price in %notranslates_inn_name% %notranslates_cur_name_one%"));
    return {Dictionary(std::move(en), L"en")};
  }
};

// Each test starts with the decision and the table not yet made.
class LocAspectsTest : public ::testing::Test {
 protected:
  void SetUp() override { internal::ResetPlaceholderStateForTesting(); }
  // Resets again so that a decision made with this test's stubs does not outlive them.
  void TearDown() override { internal::ResetPlaceholderStateForTesting(); }
};

TEST_F(LocAspectsTest, DefaultsReplaceNothingWithoutConfigurations) {
  Factory::TemplateItem<ILocalizationAspects, DefaultLocalizationAspects> aspects;
  Factory::TemplateItem<ILocalizationConfigsLoader, MapLoader> loader;  // an empty map
  // An empty configuration map turns replacement off, which is reported as no value rather than as
  // the unchanged text.
  EXPECT_FALSE(ReplacePlaceholders(L"%notranslates_cur_sign%", L"ru").has_value());
  EXPECT_FALSE(ReplacePlaceholders(L"%notranslates_cur_sign%", L"ru").has_value());
  EXPECT_EQ(loader.Object().loads, 1);  // decided once
}

TEST_F(LocAspectsTest, AspectsThatSayNoAskNoLoader) {
  Factory::TemplateItem<ILocalizationConfigsLoader, MapLoader> loader;
  // The map is filled on purpose: with the default aspects it would turn replacement on, so the
  // missing value below comes from NoAspects.
  loader.Object().configs.emplace(L"RU", Region(L"Эко", L"₽", L"рубль"));
  Factory::TemplateItem<ILocalizationAspects, NoAspects> aspects;
  EXPECT_FALSE(ReplacePlaceholders(L"%notranslates_cur_sign%", L"ru").has_value());
  EXPECT_EQ(loader.Object().loads, 0);
}

TEST_F(LocAspectsTest, CandidatesAreReplacedFromTheTable) {
  testing_support::RunInChildProcess([] {
    Factory::TemplateItem<ILocalizationAspects, DefaultLocalizationAspects> aspects;
    Factory::TemplateItem<ILocalizationConfigsLoader, MapLoader> loader;
    loader.Object().configs.emplace(L"RU", Region(L"Эко", L"\u20BD", L"рубль|рубля|рублей|рубля"));
    loader.Object().configs.emplace(L"KZ", Region(L"Эко-кз", L"\u20B8", L"тенге"));
    // A region entry without "Money" makes the table build throw, as a later test shows, so this
    // empty table passes because "en" is not read as a region.
    loader.Object().configs.emplace(L"en", HashTable());  // a language entry: no keys, no values
    // Must be registered before LoadDictionaries runs, or the English translations expected below
    // would not be found.
    Factory::TemplateItem<LanguageDictionaryLoader, DictionaryLoader> dictionaries(
        LanguageDictionaryLoaderList());
    auto translator = std::make_unique<Translator>();
    translator->LoadDictionaries();
    // Ownership moves away in the next two lines, but the calls at the end of the test still need
    // the object.
    Translator* t = translator.get();
    std::unique_ptr<ITranslator> installed = std::move(translator);
    SetTranslator(std::move(installed));

    // Covers what counts as a candidate. In "%a%notranslates_cur_sign%" the piece "%a%" is
    // unknown, so "%a" is kept and its closing percent sign opens the next candidate, giving "%a"
    // plus the symbol. Skipping past that sign would lose the real placeholder. Lone, doubled and
    // unmatched percent signs come back as they were.
    const struct {
      const wchar_t* text;
      const wchar_t* language;
      const wchar_t* expected;
    } cases[] = {
        {L"Итого 100 %notranslates_cur_sign%", L"ru", L"Итого 100 \u20BD"},
        {L"%a%notranslates_cur_sign%", L"ru", L"%a\u20BD"},
        {L"50%-100%", L"ru", L"50%-100%"},
        {L"100%%", L"ru", L"100%%"},
        {L"одна % черта", L"ru", L"одна % черта"},
        {L"", L"ru", L""},
        {L"%notranslates_ecos_name% / %notranslates_main_domain%", L"ru-RU", L"Эко / Эко.example"},
        {L"%notranslates_inn_name%", L"en", L"TIN"},  // translated without placeholders
        {L"%notranslates_inn_name%", L"ru", L"ИНН"},
        {L"%notranslates_cur_name_one%", L"en", L"rouble"},
        {L"%notranslates_cur_name_one%", L"ru", L"рубль|рубля|рублей|рубля"},
        {L"%notranslates_cur_name_plural%|%notranslates_cur_name_plural_cap%", L"ru",
         L"рублей|Рублей"},
        {L"%notranslates_cur_sign%", L"de", L"\u20BD"},  // "de-RU" falls back to "ru-RU"
    };
    for (const auto& c : cases) {
      const std::optional<std::wstring> out = ReplacePlaceholders(c.text, c.language);
      // Once replacement is on, even a text without placeholders, or an empty one, gives a value.
      // Stopping here also keeps the next line from reading an empty optional.
      ASSERT_TRUE(out.has_value()) << c.text;
      EXPECT_EQ(*out, c.expected) << c.text << " " << c.language;
    }
    {
      // The table is already built and the load count below stays at 2, so the country is looked
      // up on each call and picks the row. With KZ even "en" gets the Kazakh name. The braces end
      // the override before the translator checks.
      Factory::TemplateItem<IAppCountryProvider, CountryKz> kz;
      EXPECT_EQ(*ReplacePlaceholders(L"%notranslates_cur_sign%", L"kk-KZ"), L"\u20B8");
      EXPECT_EQ(*ReplacePlaceholders(L"%notranslates_ecos_name%", L"en"), L"Эко-кз");
    }
    // The translator passes what it finds through the replacement; placeholder values are
    // themselves translated raw, so "%notranslates_cur_name_one%" is not expanded twice.
    EXPECT_EQ(t->Translate(L"Цена в %notranslates_cur_name_plural%", L"", L"en"),
              L"Price in TIN rouble");
    // The raw lookup finds the same entry but leaves its placeholders in place, so the replacement
    // seen above belongs to Translate.
    EXPECT_EQ(t->TranslateRaw(L"Цена в %notranslates_cur_name_plural%", L"", L"en"),
              L"Price in %notranslates_inn_name% %notranslates_cur_name_one%");
    EXPECT_EQ(loader.Object().loads, 2);  // once for the decision, once for the table
  });
}

TEST_F(LocAspectsTest, ATableWithoutTheFallbackKeepsUnknownKeysCandidates) {
  testing_support::RunInChildProcess([] {
    Factory::TemplateItem<ILocalizationAspects, DefaultLocalizationAspects> aspects;
    Factory::TemplateItem<ILocalizationConfigsLoader, MapLoader> loader;
    loader.Object().configs.emplace(L"KZ", Region(L"Эко-кз", L"\u20B8", L"тенге"));
    auto translator = std::make_unique<Translator>();
    std::unique_ptr<ITranslator> installed = std::move(translator);
    SetTranslator(std::move(installed));
    // Only KZ is configured, so neither the requested locale nor the "ru-RU" fallback has a row.
    // The candidate stays in the text with its percent signs, and the result still has a value
    // because the map is not empty.
    EXPECT_EQ(*ReplacePlaceholders(L"a %notranslates_cur_sign% b", L"ru"),
              L"a %notranslates_cur_sign% b");
  });
}

TEST_F(LocAspectsTest, BrokenRegionEntriesFailAndTheNextCallBuildsAgain) {
  testing_support::RunInChildProcess([] {
    Factory::TemplateItem<ILocalizationAspects, DefaultLocalizationAspects> aspects;
    Factory::TemplateItem<ILocalizationConfigsLoader, MapLoader> loader;
    HashTable broken = Region(L"Эко", L"\u20BD", L"рубль");
    // "Ecosystem" stays in place, so the error expected below can name "Money" as the missing key.
    broken.Erase(L"Money");
    loader.Object().configs.emplace(L"RU", broken);
    std::unique_ptr<ITranslator> installed = std::make_unique<Translator>();
    SetTranslator(std::move(installed));
    // This call settles that replacement is on, yet does not touch the broken entry, because the
    // text has nothing to look up.
    EXPECT_EQ(*ReplacePlaceholders(L"no candidates", L"ru"), L"no candidates");  // table not needed
    try {
      ReplacePlaceholders(L"%notranslates_cur_sign%", L"ru");
      // Reached only if the call above did not throw.
      ADD_FAILURE();
    } catch (const Exception& e) {
      EXPECT_EQ(e.Details(), L"GetItem: key 'Money' does not exist");
    }
    // The failed build must leave no half-made table behind. The corrected entry becomes visible
    // through a fresh Load, so success on the next line proves that the build started over.
    loader.Object().configs[L"RU"] = Region(L"Эко", L"\u20BD", L"рубль");
    EXPECT_EQ(*ReplacePlaceholders(L"%notranslates_cur_sign%", L"ru"), L"\u20BD");
  });
}

// The log writer is a plain function and cannot capture a local, so the lines live in a static
// that outlasts the test. Clear it before use.
std::vector<std::wstring>& Logged() {
  static std::vector<std::wstring> lines;
  return lines;
}
void CollectLog(int, int, StringView text) { Logged().push_back(text.str()); }

TEST_F(LocAspectsTest, AFailingLoaderIsLoggedAndPassedOnAndAskedAgain) {
  Factory::TemplateItem<ILocalizationAspects, DefaultLocalizationAspects> aspects;
  Factory::TemplateItem<ILocalizationConfigsLoader, MapLoader> loader;
  loader.Object().fail = true;
  Logged().clear();
  const ErrorLogWriter previous = SetErrorLogWriter(&CollectLog);
  EXPECT_THROW(ReplacePlaceholders(L"x", L"ru"), Exception);
  // Put back before the assertions, because a failing ASSERT leaves the test at once and would
  // keep CollectLog installed.
  SetErrorLogWriter(previous);
  ASSERT_EQ(Logged().size(), 1u);
  EXPECT_EQ(Logged()[0],
            L"[NeedReplacePlaceholders] Не удалось загрузить конфиги локализации: no configs");
  loader.Object().fail = false;
  // The earlier failure stored no decision. Had it been remembered, the loader would not be asked
  // again and the count below would stay at 1.
  EXPECT_FALSE(ReplacePlaceholders(L"x", L"ru").has_value());  // an empty map this time
  EXPECT_EQ(loader.Object().loads, 2);
}

TEST(LocaleKeyTest, JoinsLanguageAndRegion) { EXPECT_EQ(MakeLocaleKey(L"kk", L"KZ"), L"kk-KZ"); }

// The shared temporary folder, with its path as wide text.
class TempDir : public testing_support::TempDir {
 public:
  std::filesystem::path path() const { return Path(); }
  std::wstring wide() const { return FromUtf8(BinaryStringView(Path())); }
};

// Turns the outcome into text so that cases can be compared directly. A load that succeeds gives
// "(no error)", and exceptions of other types pass through to the test.
std::wstring ErrorOf(const std::wstring& folder) {
  try {
    LoadLocalizationConfigsFolder(folder);
  } catch (const Exception& e) {
    return e.Details();
  }
  return L"(no error)";
}

TEST(LocalizationConfigsTest, ReadsJsonFilesDirectlyInTheFolder) {
  TempDir dir;
  // The code is the file name without its extension, with its case kept, while the extension
  // matches in either case: "kk.JSON" becomes "kk".
  dir.Write("RU.json", R"({"Money":{"symbol":"₽"}})");
  dir.Write("kk.JSON", "{}");
  dir.Write("readme.txt", "not json");
  dir.Write("sub/KZ.json", R"({"Money":{}})");
  // Its content is not valid JSON, so reading this file by mistake would raise an error rather
  // than just add an entry.
  dir.Write("notes.json.bak", "{");
  dir.Write("Кириллица.json", R"({"a":1})");
  // A directory whose name ends in ".json" must not be opened as a file.
  std::filesystem::create_directories(dir.path() / "folder.json");
  const LocalizationConfigs configs = LoadLocalizationConfigsFolder(dir.wide());
  // The three are RU, kk and Кириллица. The file in "sub" does not count, since subfolders are not
  // searched.
  ASSERT_EQ(configs.size(), 3u);
  EXPECT_EQ(configs.at(L"RU").GetItem(L"Money").GetObject().GetItem(L"symbol").GetText(), L"₽");
  EXPECT_EQ(configs.at(L"kk").Size(), 0u);
  EXPECT_EQ(configs.at(L"Кириллица").GetItem(L"a").GetInt(), 1);
  EXPECT_EQ(ListLocalizationConfigFiles(dir.wide()).size(), 3u);
}

TEST(LocalizationConfigsTest, ErrorsNameTheFolderTheCodeOrTheJsonProblem) {
  {
    TempDir dir;
    dir.Write("readme.txt", "x");
    EXPECT_EQ(ErrorOf(dir.wide()), L"Не нашли ни одного формата " + dir.wide());
    // A folder that does not exist gives the same message as one without JSON files, not a file
    // system error.
    EXPECT_EQ(ErrorOf(dir.wide() + L"/missing"),
              L"Не нашли ни одного формата " + dir.wide() + L"/missing");
  }
  {
    TempDir dir;
    dir.Write("RU.json", "{}");
    // Both names give the code RU. This needs a case-sensitive file system; elsewhere the second
    // write would replace the first file and no duplicate would exist.
    dir.Write("RU.JSON", "{}");
    EXPECT_EQ(ErrorOf(dir.wide()), L"Обнаружен дубликат для конфигурации под RU");
  }
  // An empty file, a top-level array and a byte that can never occur in UTF-8 each fail with their
  // own message.
  const std::pair<std::string, std::wstring> bad_files[] = {
      {"", L"An empty string is passed to the JsonParseUtf8 function!"},
      {"[1,2]", L"The value is not an object."},
      {"{\"a\":\"\xff\"}", L"Couldn't decode JSON-string from UTF-8"},
  };
  for (const auto& [bytes, details] : bad_files) {
    TempDir dir;
    dir.Write("RU.json", bytes);
    EXPECT_EQ(ErrorOf(dir.wide()), details);
  }
  TempDir dir;
  dir.Write("RU.json", "{\"a\":");
  // For cut-off JSON only the presence of an error is checked, so the parser's wording may change.
  EXPECT_NE(ErrorOf(dir.wide()), L"(no error)");
}

TEST(LocalizationConfigsTest, TheDefaultLoaderFindsNoProjectFolder) {
  DefaultLocalizationConfigsLoader loader;
  // Without a project folder the default loader returns an empty map, whereas
  // LoadLocalizationConfigsFolder throws for a missing folder. An empty map in turn switches
  // replacement off.
  EXPECT_TRUE(loader.Load().empty());
}

}  // namespace
}  // namespace quor::lang::loc_aspects
