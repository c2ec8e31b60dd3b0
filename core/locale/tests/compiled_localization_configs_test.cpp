// Tests of the compiled localisation configuration tree: its shape and counts, the per-country
// sections, independence of successive maps, and agreement with the JSON files it comes from.
#include "core/locale/compiled_localization_configs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/values/any_value.h"
#include "core/values/hash_table.h"
#include "core/values/mixed_array.h"

namespace quor::lang {
namespace {

using Type = AnyValue::ValueType;

// The ## operator pastes its argument exactly as spelled, so a macro name given directly to WIDEN2
// would become one identifier starting with L instead of a wide string.
#define WIDEN2(text) L##text
// The extra level lets the argument expand first: a macro that stands for "dir" becomes the
// literal "dir" here, and WIDEN2 then turns it into L"dir". The argument has to end up as a string
// literal.
#define WIDEN(text) WIDEN2(text)

// Running totals for one walk over the tree. Count and CountTable add to the same object, so a
// caller can pass it through several tables and read the sum at the end.
struct Counts {
  int tables = 0, arrays = 0, texts = 0, integers = 0, other = 0;
};

// Declared ahead because CountTable and Count call each other: a table holds values, and a value
// can be a table.
void Count(const AnyValue& value, Counts& counts);

// The table itself is counted before its values, so an empty table still adds one. Keys add
// nothing to the totals.
void CountTable(const HashTable& table, Counts& counts) {
  ++counts.tables;
  for (const auto& [key, value] : table) Count(value, counts);
}

// An array adds one for itself and then whatever its items add, to any depth. An array of two
// tables with three texts each gives one array, two tables and six texts.
void Count(const AnyValue& value, Counts& counts) {
  switch (value.Type()) {
    case Type::Object:
      CountTable(value.GetObject(), counts);
      break;
    case Type::Array:
      ++counts.arrays;
      for (const AnyValue& item : value.GetArray()) Count(item, counts);
      break;
    case Type::Text:
      ++counts.texts;
      break;
    case Type::Int:
      ++counts.integers;
      break;
    // Any type the tree is not expected to hold lands here, so a stray value shows up as a
    // non-zero total instead of being skipped.
    default:
      ++counts.other;
  }
}

std::wstring Text(const HashTable& table, StringView key) { return table.At(key).GetText(); }

// The result refers to data inside configs, so the map has to outlive it. With a temporary map the
// reference is good only until the end of the full expression.
const HashTable& Section(const LocalizationConfigs& configs, const wchar_t* code,
                         const wchar_t* section) {
  return configs.at(code).At(section).GetObject();
}

// Keeps the order and the duplicates of the array, so comparing the result with an expected vector
// checks length, order and values at once. An empty array gives an empty vector.
std::vector<std::int64_t> Integers(const AnyValue& value) {
  std::vector<std::int64_t> out;
  for (const AnyValue& item : value.GetArray()) out.push_back(item.GetInt());
  return out;
}

// These eight codes and the three of kLanguages make up the eleven entries of the map. The two
// lists differ in which sections their entries carry, so a new code belongs in the list that
// matches its sections.
const wchar_t* const kRegions[] = {L"UZ", L"US", L"TM", L"RU", L"KZ", L"IL", L"FR", L"AE"};
const wchar_t* const kLanguages[] = {L"zh", L"es", L"en"};

TEST(CompiledLocalizationConfigs, TreeHasItsElevenEntriesAndCounts) {
  const LocalizationConfigs configs = LocalizationConfigsLoader().Load();
  EXPECT_EQ(configs.size(), 11u);
  Counts counts;
  for (const auto& [code, table] : configs) {
    // Each entry repeats its own map key as the text "code"; this catches a table filed under the
    // wrong key.
    EXPECT_EQ(Text(table, L"code"), code);
    CountTable(table, counts);
  }
  // 11 entry tables, 11 DateTimeFormats, 24 for Ecosystem, Money and NumberFormat in eight
  // regions, 4 Transliteration tables and 24 social networks (2 + 1 + 9 + 12) make 74.
  EXPECT_EQ(counts.tables, 74);
  // Three arrays in each of the eight regions: two lists of denominations and SocialNetworks.
  // Empty arrays count too.
  EXPECT_EQ(counts.arrays, 24);
  // 484 date patterns (11 x 44), 11 codes, 24 Ecosystem texts, 96 Money texts, 16 NumberFormat
  // texts, 72 for the networks (24 x 3) and 476 transliterations (3 x 132 + 80) make 1179. A
  // change to any section moves this total.
  EXPECT_EQ(counts.texts, 1179);
  // Only the denominations are integers: 6 for UZ, 12 for TM, 13 for KZ and 12 for each of the
  // five regions that use the rouble, so 6 + 12 + 13 + 60 = 91.
  EXPECT_EQ(counts.integers, 91);
  EXPECT_EQ(counts.other, 0);
}

TEST(CompiledLocalizationConfigs, EntriesHoldTheSectionsOfTheirKind) {
  const LocalizationConfigs configs = LocalizationConfigsLoader().Load();
  for (const wchar_t* code : kLanguages) {
    std::vector<std::wstring> keys;
    for (const auto& [key, value] : configs.at(code)) keys.push_back(key.str());
    // The vectors compare in iteration order, so the expected keys must be listed in that order.
    // "code" comes last because lower-case letters sort after upper-case ones.
    EXPECT_EQ(keys, (std::vector<std::wstring>{L"DateTimeFormats", L"code"})) << code;
    EXPECT_EQ(configs.at(code).TryGet(L"Money"), nullptr);
  }
  for (const wchar_t* code : kRegions) {
    SCOPED_TRACE(code);
    const HashTable& entry = configs.at(code);
    // A substring search serves as the membership test. The spaces keep a two-letter code from
    // matching across the end of one code and the start of the next.
    const bool transliterated = std::wstring(L"UZ TM RU KZ").find(code) != std::wstring::npos;
    std::vector<std::wstring> expected = {L"DateTimeFormats", L"Ecosystem", L"Money",
                                          L"NumberFormat", L"SocialNetworks"};
    // Has to be appended before "code" to keep the expected keys in iteration order.
    if (transliterated) expected.push_back(L"Transliteration");
    expected.push_back(L"code");
    std::vector<std::wstring> keys;
    for (const auto& [key, value] : entry) keys.push_back(key.str());
    EXPECT_EQ(keys, expected);
    const HashTable& ecosystem = Section(configs, code, L"Ecosystem");
    EXPECT_EQ(ecosystem.Size(), 3u);
    // Together with the size of 3 above, finding these three keys proves that the section holds
    // nothing else.
    for (const wchar_t* key : {L"name", L"TINName", L"mainDomain"}) {
      EXPECT_EQ(ecosystem.At(key).Type(), Type::Text) << key;
    }
    const HashTable& money = Section(configs, code, L"Money");
    // Twelve texts and two arrays of denominations. The values themselves are compared in
    // EcosystemsAndMoneyByRegion.
    EXPECT_EQ(money.Size(), 14u);
    for (const wchar_t* key : {L"symbol", L"plural", L"currencyMany", L"currencyManyCap"}) {
      EXPECT_EQ(money.At(key).Type(), Type::Text) << key;
    }
    // Present and empty where a region lists nothing, never absent.
    EXPECT_EQ(money.At(L"subunitDenominations").Type(), Type::Array);
    EXPECT_EQ(entry.At(L"SocialNetworks").Type(), Type::Array);
    const HashTable& numbers = Section(configs, code, L"NumberFormat");
    EXPECT_EQ(Text(numbers, L"fractionSeparator"), L".");
    EXPECT_EQ(Text(numbers, L"triadDelimiter"), L" ");
    EXPECT_EQ(numbers.Size(), 2u);
  }
}

TEST(CompiledLocalizationConfigs, EcosystemsAndMoneyByRegion) {
  const LocalizationConfigs configs = LocalizationConfigsLoader().Load();
  // Both hosts are read from the tree instead of being written out, so the test pins their shape
  // and which regions share them, but not their text.
  const std::wstring first_domain = Text(Section(configs, L"RU", L"Ecosystem"), L"mainDomain");
  const std::wstring second_domain = Text(Section(configs, L"KZ", L"Ecosystem"), L"mainDomain");
  EXPECT_NE(first_domain, second_domain);
  for (const std::wstring& domain : {first_domain, second_domain}) {
    EXPECT_EQ(domain.find_first_of(L":/ "), std::wstring::npos) << domain;  // a bare host
    EXPECT_NE(domain.find(L'.'), std::wstring::npos) << domain;
  }
  struct Row {
    const wchar_t* code;
    const wchar_t* name;
    const wchar_t* tin;
    bool second_domain;
  };
  // KZ is the only row that expects the second host; the other seven must repeat the one read from
  // RU.
  for (const Row& row : {Row{L"UZ", L"Zemo", L"ИНН", false}, Row{L"US", L"Zemo", L"ИНН", false},
                         Row{L"TM", L"Morwent", L"ИНН", false}, Row{L"RU", L"Zemo", L"ИНН", false},
                         Row{L"KZ", L"Kavro", L"БИН", true}, Row{L"IL", L"Zemo", L"ИНН", false},
                         Row{L"FR", L"Zemo", L"ИНН", false}, Row{L"AE", L"Zemo", L"ИНН", false}}) {
    const HashTable& ecosystem = Section(configs, row.code, L"Ecosystem");
    EXPECT_EQ(Text(ecosystem, L"name"), row.name) << row.code;
    EXPECT_EQ(Text(ecosystem, L"TINName"), row.tin) << row.code;
    EXPECT_EQ(Text(ecosystem, L"mainDomain"), row.second_domain ? second_domain : first_domain);
  }

  struct MoneyRow {
    const wchar_t* code;
    std::vector<std::wstring> texts;  // in key order, without the two arrays
    std::vector<std::int64_t> currency_denominations;
    std::vector<std::int64_t> subunit_denominations;
  };
  // Runs parallel to MoneyRow::texts: texts[i] is the expected value of keys[i]. Both lists must
  // keep the same twelve positions, because the loop below indexes texts by the size of keys
  // without checking it.
  const std::vector<std::wstring> keys = {
      L"charCode",           L"currency",          L"currencyCap",
      L"currencyMany",       L"currencyManyCap",   L"plural",
      L"shortCurrency",      L"shortSubunit",      L"subunit",
      L"superShortCurrency", L"superShortSubunit", L"symbol"};
  // Serves as a template for every region that uses the rouble, not for RU alone.
  const MoneyRow rouble = {L"RU",
                           {L"RUB", L"рубль", L"Рубль", L"рубли", L"Рубли", L"рубль(-я,-ей)",
                            L"руб", L"коп", L"копейка", L"р", L"к", L"\u20bd"},
                           {10, 50, 100, 200, 500, 1000, 2000, 5000},
                           {1, 5, 10, 50}};
  std::vector<MoneyRow> rows = {{L"UZ",
                                 {L"UZS", L"сум", L"Сум", L"сумы", L"Сумы", L"сум(-ов)", L"сум",
                                  L"тийин", L"тийин", L"\u0063", L"т", L"So\u02bbm"},
                                 {1000, 5000, 10000, 20000, 50000, 100000},
                                 {}},
                                {L"TM",
                                 {L"TMT", L"манат", L"Манат", L"манаты", L"Манаты", L"манат",
                                  L"ман", L"тен", L"тенге", L"м", L"тен", L"m"},
                                 {1, 5, 10, 20, 50, 100},
                                 {1, 2, 5, 10, 20, 50}},
                                {L"KZ",
                                 {L"KZT", L"тенге", L"Тенге", L"тенге", L"Тенге", L"тенге", L"тнг",
                                  L"тиын", L"тиын", L"т", L"тиын", L"\u20b8"},
                                 {1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000},
                                 {}}};
  // Adds five copies of the rouble row that differ only in their code, which brings the rows to
  // eight, one for each region.
  for (const wchar_t* code : {L"RU", L"US", L"IL", L"FR", L"AE"}) {
    rows.push_back(rouble);
    rows.back().code = code;
  }
  for (const MoneyRow& row : rows) {
    SCOPED_TRACE(row.code);
    const HashTable& money = Section(configs, row.code, L"Money");
    for (std::size_t i = 0; i < keys.size(); ++i) {
      EXPECT_EQ(Text(money, keys[i]), row.texts[i]) << keys[i];
    }
    EXPECT_EQ(Integers(money.At(L"currencyDenominations")), row.currency_denominations);
    EXPECT_EQ(Integers(money.At(L"subunitDenominations")), row.subunit_denominations);
  }
}

TEST(CompiledLocalizationConfigs, SocialNetworksInTheirOrderWithTheirShareLinks) {
  const LocalizationConfigs configs = LocalizationConfigsLoader().Load();
  // A null name means that the name is not compared, as for MailRu. The id, the link and the size
  // of the table are still checked for such a network.
  struct Network {
    const wchar_t* name;
    const wchar_t* path_and_query;  // empty: no share link
  };
  const std::pair<const wchar_t*, Network> networks[] = {
      {L"Vk", {L"VK", L"/share.php?url="}},
      {L"Telegram", {L"Telegram", L"/share/url?url="}},
      {L"WhatsApp", {L"WhatsApp", L"/?text="}},
      {L"Ok", {L"OK", L"/offer?url="}},
      {L"MailRu", {nullptr, L"/compose/?body="}},
      {L"Facebook", {L"Facebook", L"/sharer/sharer.php?u="}},
      {L"Twitter", {L"Twitter", L"/share?text="}},
      {L"Viber", {L"Viber", L""}},
      {L"Instagram", {L"Instagram", L""}},
      {L"LinkedIn", {L"LinkedIn", L""}},
      {L"MAX", {L"MAX", L"/:share?text="}},
      {L"SMS", {L"SMS", L""}}};
  // The position in each list is the expected position in the array, so reordering the networks of
  // a region fails the test even if the set stays the same.
  const std::pair<const wchar_t*, std::vector<std::wstring>> lists[] = {
      {L"UZ", {L"MAX", L"SMS"}},
      {L"TM", {L"WhatsApp"}},
      {L"RU",
       {L"Vk", L"Telegram", L"WhatsApp", L"Ok", L"MailRu", L"Twitter", L"LinkedIn", L"MAX",
        L"SMS"}},
      {L"KZ",
       {L"Vk", L"Telegram", L"WhatsApp", L"Ok", L"MailRu", L"Facebook", L"Twitter", L"Viber",
        L"Instagram", L"LinkedIn", L"MAX", L"SMS"}},
      {L"US", {}},
      {L"IL", {}},
      {L"FR", {}},
      {L"AE", {}}};
  std::map<std::wstring, HashTable> seen;  // a network is the same wherever it is listed
  for (const auto& [code, ids] : lists) {
    SCOPED_TRACE(code);
    const MixedArray& array = configs.at(code).At(L"SocialNetworks").GetArray();
    // Fatal on a mismatch, because the loop below reads array.At(i) for each expected id.
    ASSERT_EQ(array.Size(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const HashTable& network = array.At(i).GetObject();
      EXPECT_EQ(network.Size(), 3u);
      EXPECT_EQ(Text(network, L"id"), ids[i]);
      // The search result is dereferenced at once, so every id used in lists needs a row in
      // networks.
      const auto& expected =
          std::find_if(std::begin(networks), std::end(networks), [&](const auto& n) {
            // ids[i] is a std::wstring, so this compares the characters and not two pointers.
            return ids[i] == n.first;
          })->second;
      if (expected.name != nullptr) {
        EXPECT_EQ(Text(network, L"name"), expected.name);
      }
      const std::wstring link = Text(network, L"shareLink");
      const std::wstring tail = expected.path_and_query;
      if (tail.empty()) {
        EXPECT_EQ(link, L"");
      } else {
        // With a start position of 0, rfind can match only at the very beginning, which makes this
        // a prefix test.
        EXPECT_EQ(link.rfind(L"https://", 0), 0u) << link;
        ASSERT_GE(link.size(), tail.size() + 8);
        EXPECT_EQ(link.substr(link.size() - tail.size()), tail) << link;
        // What remains between the scheme and the tail. Since it may hold no slash, question mark
        // or equals sign, the tail is proved to be the whole path and query and not just the end
        // of a longer one.
        const std::wstring host = link.substr(8, link.size() - 8 - tail.size());
        EXPECT_FALSE(host.empty());
        EXPECT_EQ(host.find_first_of(L"/?="), std::wstring::npos) << link;
      }
      // emplace leaves an id that is already stored untouched, so the first region listing a
      // network sets the reference. MAX is stored from UZ, and the tables found in RU and KZ are
      // then compared with it.
      const auto [it, inserted] = seen.emplace(ids[i], network);
      if (!inserted) {
        EXPECT_TRUE(it->second == network) << ids[i];
      }
    }
  }
}

TEST(CompiledLocalizationConfigs, TransliterationPairsKeysOfTheTwoLayouts) {
  const LocalizationConfigs configs = LocalizationConfigsLoader().Load();
  const std::pair<const wchar_t*, std::size_t> sizes[] = {
      {L"RU", 132}, {L"UZ", 132}, {L"KZ", 132}, {L"TM", 80}};
  for (const auto& [code, size] : sizes) {
    SCOPED_TRACE(code);
    const HashTable& map = Section(configs, code, L"Transliteration");
    EXPECT_EQ(map.Size(), size);
    for (const auto& [from, to] : map) {
      // The pairs map one character to one character. Fatal, as the reverse lookup below uses the
      // value as a key of the same map.
      ASSERT_EQ(from.size(), 1u);
      ASSERT_EQ(to.GetText().size(), 1u);
      // Every pair works both ways.
      EXPECT_EQ(Text(map, to.GetText()), from);
    }
  }
  const HashTable& tm = Section(configs, L"TM", L"Transliteration");
  int same = 0;
  // Adds one for each key that maps to itself. With 52 such keys out of 80, the other 28 form 14
  // pairs that swap with each other.
  for (const auto& [from, to] : tm) same += from == StringView(to.GetText());
  EXPECT_EQ(same, 52);
  struct Row {
    const wchar_t* code;
    const wchar_t* us;
    const wchar_t* national;
  };
  // Samples of letters, shifted letters and punctuation, each looked up in both directions. The
  // last three TM rows are keys that map to themselves.
  for (const Row& row :
       {Row{L"RU", L"q", L"й"},      Row{L"RU", L"`", L"ё"},      Row{L"RU", L"~", L"Ё"},
        Row{L"RU", L"\"", L"Э"},     Row{L"RU", L">", L"Ю"},      Row{L"KZ", L"`", L"("},
        Row{L"KZ", L"~", L")"},      Row{L"KZ", L"M", L"Ь"},      Row{L"UZ", L"o", L"\u045e"},
        Row{L"UZ", L"O", L"\u040e"}, Row{L"UZ", L"s", L"\u049b"}, Row{L"UZ", L"S", L"\u049a"},
        Row{L"TM", L"q", L"\u00e4"}, Row{L"TM", L"{", L"\u0147"}, Row{L"TM", L"}", L"\u00d6"},
        Row{L"TM", L"X", L"\u00dc"}, Row{L"TM", L"c", L"\u00e7"}, Row{L"TM", L"V", L"\u00dd"},
        Row{L"TM", L"`", L"\u015f"}, Row{L"TM", L";", L";"},      Row{L"TM", L"z", L"z"},
        Row{L"TM", L"a", L"a"}}) {
    const HashTable& map = Section(configs, row.code, L"Transliteration");
    EXPECT_EQ(Text(map, row.us), row.national) << row.code << " " << row.us;
    EXPECT_EQ(Text(map, row.national), row.us) << row.code << " " << row.national;
  }
  // The slash key and the digit row have no entries.
  EXPECT_EQ(Section(configs, L"RU", L"Transliteration").TryGet(L"/"), nullptr);
  EXPECT_EQ(Section(configs, L"RU", L"Transliteration").TryGet(L"1"), nullptr);
}

TEST(CompiledLocalizationConfigs, DateTimeFormats) {
  const LocalizationConfigs configs = LocalizationConfigsLoader().Load();
  // Thirteen of the 44 patterns, required to be identical in all eleven entries, languages and
  // regions alike.
  const std::pair<const wchar_t*, const wchar_t*> common[] = {
      {L"DAY", L"D"},
      {L"DURATION_FULL_TIME", L"HHH:mm:ss"},
      {L"DURATION_SHORT_TIME", L"HHH:mm"},
      {L"FULL_TIME", L"HH:mm:ss"},
      {L"FULL_TIME_FRACTION", L"HH:mm:ss.SSS"},
      {L"FULL_YEAR", L"YYYY"},
      {L"ISO_DATETIME", L"YYYY-MM-DDTHH:mm:ss.SSSZZ"},
      {L"ISO_DATETIME_SQL", L"YYYY-MM-DD HH:mm:ss.SSSZZ"},
      {L"MONTH", L"MMMM"},
      {L"QUARTER", L"Qr"},
      {L"SHORT_DAY_OF_WEEK", L"ddl"},
      {L"SHORT_TIME", L"HH:mm"},
      {L"SHR_MONTH", L"MMM"}};
  for (const auto& [code, entry] : configs) {
    const HashTable& formats = entry.At(L"DateTimeFormats").GetObject();
    EXPECT_EQ(formats.Size(), 44u) << code;
    for (const auto& [name, pattern] : common) EXPECT_EQ(Text(formats, name), pattern) << code;
  }
  // The four former Soviet regions share one section.
  for (const wchar_t* code : {L"UZ", L"TM", L"KZ"}) {
    // RU is the reference for the other three. The sections are compared by content, so one
    // differing pattern among the 44 is enough to fail.
    EXPECT_TRUE(configs.at(code).At(L"DateTimeFormats") == configs.at(L"RU").At(L"DateTimeFormats"))
        << code;
  }
  struct Row {
    const wchar_t* code;
    const wchar_t* name;
    const wchar_t* pattern;
  };
  // Samples of patterns that vary between entries: the order of day, month and year, the
  // punctuation, and literal words such as the Spanish "de" or the Chinese date signs.
  for (const Row& row :
       {Row{L"RU", L"FULL_DATETIME", L"D MMMlo'YY HH:mm"},
        Row{L"RU", L"FULL_DATE_DOW", L"D MMMMlo'YY, ddddl"},
        Row{L"en", L"FULL_DATE_FULL_MONTH_FULL_YEAR", L"D MMMM YYYY"},
        Row{L"FR", L"FULL_DATE_DOW", L"dddd, D MMMM'YY"}, Row{L"FR", L"SHORT_QUARTER", L"QQQr'YY"},
        Row{L"US", L"DIGITAL_MONTH_FULL_YEAR", L"MM/DD/YYYY"},
        Row{L"US", L"SHORT_DATETIME", L"D MMM HH:mm"},
        Row{L"es", L"FULL_DATE_DOW", L"D de MMMMlo de YY, ddddl"},
        Row{L"IL", L"FULL_DATETIME", L"D YY'MMM HH:mm"},
        Row{L"AE", L"FULL_DATE_FULL_MONTH_FULL_YEAR", L"YYYY, MMMM D"},
        Row{L"zh", L"FULL_DATETIME", L"YY年MMMD日 HH:mm"},
        Row{L"zh", L"SHORT_DATE_SHORT_MONTH_SHORT_DOW", L"MMMD日dd"}}) {
    EXPECT_EQ(Text(Section(configs, row.code, L"DateTimeFormats"), row.name), row.pattern)
        << row.code << " " << row.name;
  }
}

TEST(CompiledLocalizationConfigs, UsCombinesUsDatesWithTheRoubleAndAnEmptyNetworkList) {
  const LocalizationConfigs configs = LocalizationConfigsLoader().Load();
  EXPECT_EQ(Text(Section(configs, L"US", L"DateTimeFormats"), L"FULL_DATE"), L"MM/DD/YY");
  EXPECT_EQ(Text(Section(configs, L"US", L"Money"), L"charCode"), L"RUB");
  EXPECT_EQ(Text(Section(configs, L"US", L"Ecosystem"), L"name"), L"Zemo");
  EXPECT_EQ(configs.at(L"US").At(L"SocialNetworks").GetArray().Size(), 0u);
}

TEST(CompiledLocalizationConfigs, EveryLoadIsANewMapThatSharesNothing) {
  LocalizationConfigsLoader loader;
  // Not const, unlike second, because the test edits this map below.
  LocalizationConfigs first = loader.Load();
  const LocalizationConfigs second = loader.Load();
  ASSERT_EQ(first.size(), second.size());
  // Has to run before the edits, which make the two maps differ on purpose.
  for (const auto& [code, table] : second) EXPECT_TRUE(first.at(code) == table) << code;
  // The two edits reach different depths: a text in a nested table, and a text in a table inside
  // an array. A copy that shared any level on the way would let the change show through in second.
  first.at(L"RU").At(L"Money").GetObject().Set(L"symbol", AnyValue(L"X"));
  first.at(L"KZ").At(L"SocialNetworks").GetArray().At(0).GetObject().Set(L"id", AnyValue(L"Y"));
  EXPECT_EQ(Text(Section(second, L"RU", L"Money"), L"symbol"), L"\u20bd");
  EXPECT_EQ(Text(second.at(L"KZ").At(L"SocialNetworks").GetArray().At(0).GetObject(), L"id"),
            L"Vk");
  // Also rules out that the loader keeps a tree of its own that the edits reached. The temporary
  // map lives until the end of this statement, and Text returns a string of its own.
  EXPECT_EQ(Text(Section(loader.Load(), L"RU", L"Money"), L"symbol"), L"\u20bd");
}

// The JSON files that the tree is generated from are also what the file-based loader reads:
// both roads must give the same map.
TEST(CompiledLocalizationConfigs, FileLoaderReadsTheSameTreeFromTheDataFiles) {
  // The folder comes from a macro that must be defined as a narrow string literal when the test is
  // built.
  const LocalizationConfigs files = LoadLocalizationConfigsFolder(WIDEN(QUOR_LOCALE_CONFIGS_DIR));
  const LocalizationConfigs compiled = LocalizationConfigsLoader().Load();
  // Equal sizes, plus each compiled code being found among the files, prove that both maps have
  // the same keys, so the loop needs to run in one direction only.
  ASSERT_EQ(files.size(), compiled.size());
  for (const auto& [code, table] : compiled) {
    ASSERT_TRUE(files.count(code)) << code;
    EXPECT_TRUE(files.at(code) == table) << code;
  }
}

}  // namespace
}  // namespace quor::lang
