// Tests of the compiled dictionaries' contents: languages, counts, keys, plural forms,
// placeholders, links and the texts users see.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/locale/compiled_dictionary_loader.h"

namespace quor::lang {
namespace {

using Key = std::tuple<std::wstring, std::wstring, bool>;  // context, text, plural

// Scans the compiled list for an exact code, so "en" does not find "en-KZ". An unlisted code gives
// nullptr; callers that dereference the result at once must therefore pass a code from the list.
const CompiledLanguage* Language(StringView code) {
  for (const CompiledLanguage& language : CompiledLanguages()) {
    if (language.code == code) return &language;
  }
  return nullptr;
}

// The money patterns of the rouble, the tenge and the sum.
bool IsMoneyPattern(const std::wstring& context) {
  // Compares the whole context, so CurrencyLocalizationCap and the Many and LowerMany families
  // stay out although they share the prefix. In the three contexts accepted here the amounts stand
  // in the translations only: the key is a pattern name such as "short split", with no placeholder
  // in it.
  return context == L"CurrencyLocalizationRUB" || context == L"CurrencyLocalizationKZT" ||
         context == L"CurrencyLocalizationUZS";
}

// Looks in the full table only, never in the fallback one. An unlisted language and an absent key
// both give nullopt, so a comparison with an expected text fails cleanly instead of crashing.
std::optional<std::wstring> Find(StringView code, StringView context, StringView text,
                                 bool plural = false) {
  const CompiledLanguage* language = Language(code);
  if (language == nullptr) return std::nullopt;
  for (const CompiledDictionaryEntry& e : language->full) {
    // The plural flag is part of the key, not a hint. In English, "тиын" under
    // CurrencyLocalization gives "tiyin" when plain and "tiyn|tiyn" when plural, so leaving the
    // argument at its default can silently pick the other entry.
    if (e.context == context && e.text == text && e.plural == plural) return e.translation.str();
  }
  return std::nullopt;
}

// Collects the keys of one full table, without the translations. Entries with equal keys collapse
// in the set; the duplicate check relies on that when it compares the set's size with the table's.
// The code must be a listed one, since the lookup is dereferenced directly.
std::set<Key> Keys(StringView code, std::optional<std::wstring> context = std::nullopt) {
  std::set<Key> keys;
  for (const CompiledDictionaryEntry& e : Language(code)->full) {
    // This asks whether a context was given, not whether it is empty. Passing an empty string
    // selects the entries whose context is empty, while passing nothing selects the whole table.
    if (!context || e.context == StringView(*context)) {
      keys.emplace(e.context.str(), e.text.str(), e.plural);
    }
  }
  return keys;
}

// Yields one part more than there are separators. Nothing is dropped: "a||b" gives "a", "" and
// "b", and a closing bar gives an empty last part, which lets the plural test notice a blank form.
std::vector<std::wstring> Split(const std::wstring& text, wchar_t separator) {
  // Starting with one empty part makes an empty text split into one part rather than none, and
  // gives the loop a last part to append to.
  std::vector<std::wstring> parts(1);
  for (wchar_t c : text) {
    if (c == separator) {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

// Returns what the pattern's first group captured, so each pattern passed in needs one. A multiset
// ignores the order of the finds but keeps their number: a translation may move "%2%" before
// "%1%", yet dropping or doubling either makes the sets differ.
std::multiset<std::wstring> Matches(const std::wstring& text, const std::wregex& pattern) {
  std::multiset<std::wstring> found;
  for (std::wsregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
    found.insert(it->str(1));
  }
  return found;
}

// ------------------------------------------------------------------------------------------
// The language list

TEST(CompiledDictionaries, LanguagesComeInTheirFixedOrderWithTheirTableSizes) {
  struct Row {
    const wchar_t* code;
    std::size_t full;
    std::size_t fallback;
  };
  // The order is part of the contract: en, kk, ru, tk and uz come first, then the rest by code.
  // The sizes add up from the families tested below: 675 is 102 calendar, 72 currency, 2 TINName,
  // 3 notice, 1 language name, 1 user name, 263 failure and 231 context-free keys. A text added to
  // a dictionary has to be counted here too.
  const Row rows[] = {
      {L"en", 675, 3},  {L"kk", 675, 3}, {L"ru", 410, 0}, {L"tk", 655, 3},  {L"uz", 675, 3},
      {L"ar", 207, 3},  {L"az", 3, 3},   {L"be", 3, 3},   {L"bg", 3, 3},    {L"cs", 3, 3},
      {L"da", 3, 3},    {L"de", 3, 3},   {L"el", 207, 3}, {L"en-KZ", 9, 0}, {L"es", 207, 3},
      {L"fa", 3, 3},    {L"fi", 3, 3},   {L"fr", 207, 3}, {L"he", 207, 3},  {L"hi", 3, 3},
      {L"hu", 3, 3},    {L"hy", 3, 3},   {L"it", 3, 3},   {L"ja", 3, 3},    {L"ka", 3, 3},
      {L"kk-KZ", 8, 0}, {L"ko", 3, 3},   {L"pt", 3, 3},   {L"ro", 3, 3},    {L"ru-KZ", 7, 0},
      {L"sk", 3, 3},    {L"sl", 3, 3},   {L"sr", 3, 3},   {L"sv", 3, 3},    {L"tg", 3, 3},
      {L"tr", 3, 3},    {L"uk", 3, 3},   {L"zh", 207, 3}};
  const auto languages = CompiledLanguages();
  // An assertion rather than an expectation, because the loop below indexes the rows by the
  // position of the compiled language and would run past their end if the list had grown.
  ASSERT_EQ(languages.size(), std::size(rows));
  for (std::size_t i = 0; i < languages.size(); ++i) {
    SCOPED_TRACE(rows[i].code);
    EXPECT_EQ(languages[i].code, StringView(rows[i].code));
    EXPECT_EQ(languages[i].full.size(), rows[i].full);
    EXPECT_EQ(languages[i].fallback.size(), rows[i].fallback);
  }
}

// Builds the notice keys from the full table and compares them with the fallback in both
// directions, so a fallback entry that is missing or extra fails. For ru and the three regional
// dictionaries both sets are empty and match as such.
TEST(CompiledDictionaries, FallbackHoldsExactlyTheUnsupportedLanguageNotice) {
  for (const CompiledLanguage& language : CompiledLanguages()) {
    SCOPED_TRACE(language.code.str());
    std::set<Key> notice;
    for (const CompiledDictionaryEntry& e : language.full) {
      if (e.context == StringView(L"UnsupportedLang")) {
        notice.emplace(e.context.str(), e.text.str(), e.plural);
      }
    }
    std::set<Key> fallback;
    for (const CompiledDictionaryEntry& e : language.fallback) {
      fallback.emplace(e.context.str(), e.text.str(), e.plural);
      // The sets compare keys only. This line adds that the fallback carries the same translation
      // as the full table, so a user sees one wording whichever table is read.
      EXPECT_EQ(Find(language.code, e.context, e.text, e.plural), e.translation.str());
    }
    EXPECT_EQ(fallback, notice);
    // A repeated fallback entry would vanish in the set and go unseen in the comparison above;
    // counting the raw entries brings it out.
    EXPECT_EQ(fallback.size(), language.fallback.size());
  }
}

TEST(CompiledDictionaries, NoTableHoldsTwoEntriesWithEqualKeysOrAnEmptyTranslation) {
  for (const CompiledLanguage& language : CompiledLanguages()) {
    SCOPED_TRACE(language.code.str());
    // The set keeps one of each key, so it is smaller than the table as soon as two entries share
    // context, text and plural flag. A plain and a plural entry of one text are different keys and
    // both count.
    EXPECT_EQ(Keys(language.code).size(), language.full.size());
    for (const CompiledDictionaryEntry& e : language.full) {
      EXPECT_FALSE(e.translation.empty()) << e.text.str();
    }
  }
}

// ------------------------------------------------------------------------------------------
// Key families

const wchar_t* const kCalendar[][13] = {
    {L"Месяц", L"Январь", L"Февраль", L"Март", L"Апрель", L"Май", L"Июнь", L"Июль", L"Август",
     L"Сентябрь", L"Октябрь", L"Ноябрь", L"Декабрь"},
    {L"МесяцGenitive", L"Января", L"Февраля", L"Марта", L"Апреля", L"Мая", L"Июня", L"Июля",
     L"Августа", L"Сентября", L"Октября", L"Ноября", L"Декабря"},
    {L"МесяцLocative", L"Январе", L"Феврале", L"Марте", L"Апреле", L"Мае", L"Июне", L"Июле",
     L"Августе", L"Сентябре", L"Октябре", L"Ноябре", L"Декабре"},
    {L"МесяцКороткий", L"Янв", L"Фев", L"Мар", L"Апр", L"Май", L"Июн", L"Июл", L"Авг", L"Сен",
     L"Окт", L"Ноя", L"Дек"},
    {L"МесяцGenitiveКороткий", L"Янв", L"Фев", L"Мар", L"Апр", L"Мая", L"Июн", L"Июл", L"Авг",
     L"Сен", L"Окт", L"Ноя", L"Дек"},
    {L"МесяцLocativeКороткий", L"Янв", L"Фев", L"Мар", L"Апр", L"Мае", L"Июн", L"Июл", L"Авг",
     L"Сен", L"Окт", L"Ноя", L"Дек"},
    {L"ДеньНедели", L"Понедельник", L"Вторник", L"Среда", L"Четверг", L"Пятница", L"Суббота",
     L"Воскресенье"},
    {L"ДеньНеделиКороткий", L"Пнд", L"Втр", L"Срд", L"Чтв", L"Птн", L"Сбт", L"Вск"},
    {L"ДеньНеделиМин", L"Пн", L"Вт", L"Ср", L"Чт", L"Пт", L"Сб", L"Вс"},
    {L"Квартал", L"квартал", L"кв", L"квр"},
    {L"Полугодие", L"I полугодие", L"II полугодие"},
    {L"ПолугодиеКороткий", L"I пл", L"II пл"},
    {L"TwelweHours", L"am", L"pm"},
};

// The first cell of a row is the context and the others are its texts, all plain keys. Cells a
// shorter row leaves out are null, which ends the loop: a weekday row stops at index 8, after
// seven texts. A month row fills all 13 cells and has no null, so the index bound is needed as
// well. Taking the array by reference fixes its length at 13.
std::set<Key> Family(const wchar_t* const (&row)[13]) {
  std::set<Key> keys;
  for (std::size_t i = 1; i < 13 && row[i] != nullptr; ++i) keys.emplace(row[0], row[i], false);
  return keys;
}

// With false it gives all the calendar keys: six month families of 12 and three weekday families
// of 7 make 93, and quarters (3), half-years (2 and 2) and am/pm (2) bring that to 102. With true
// it stops at the 93, which is the part the Russian dictionary holds.
std::set<Key> CalendarKeys(bool months_and_weekdays_only) {
  std::set<Key> keys;
  for (const auto& row : kCalendar) {
    // Comparing the position with 0 is a prefix test: a family is skipped unless its context
    // begins with one of the two words. The short, genitive and locative variants thus come along
    // without being named, and so would a new family with either prefix.
    if (months_and_weekdays_only && (std::wstring(row[0]).find(L"Месяц") != 0 &&
                                     std::wstring(row[0]).find(L"ДеньНедели") != 0)) {
      continue;
    }
    const auto family = Family(row);
    keys.insert(family.begin(), family.end());
  }
  return keys;
}

// Builds the keys by family: 19 plain and 6 plural words, 7 Many, 7 LowerMany, 3 Cap, and 10
// patterns for each of three currencies, 72 in all. Several tests pin that total or a part of it,
// so a change here moves their numbers as well.
std::set<Key> CurrencyKeys() {
  std::set<Key> keys;
  const std::wstring c = L"CurrencyLocalization";
  for (const wchar_t* text : {L"Доллар", L"Евро", L"Манат", L"Рубль", L"Тенге", L"Узбекский Сум",
                              L"Фунт стерлингов", L"к.", L"коп.", L"р.", L"руб.", L"с.", L"сум",
                              L"т.", L"тийин", L"тиын", L"тнг.", L"₸", L"₽"}) {
    keys.emplace(c, text, false);
  }
  // Kept apart from the plain words because the flag is part of the key: "тиын" stands in both
  // lists and makes two keys, while lower-case "тенге" is in this one only.
  for (const wchar_t* text :
       {L"копейка(-ек)", L"рубль(-я,-ей)", L"сум(-ов)", L"тенге", L"тийин(-ов)", L"тиын"}) {
    keys.emplace(c, text, true);
  }
  for (const wchar_t* text : {L"Доллары", L"Евро", L"Манаты", L"Рубли", L"Тенге", L"Узбекские Сумы",
                              L"Фунты стерлингов"}) {
    keys.emplace(c + L"Many", text, false);
  }
  // The euro key starts with a Latin e.
  for (const wchar_t* text : {L"eвро", L"доллары", L"манаты", L"рубли", L"тенге", L"узбекские Сумы",
                              L"фунты стерлингов"}) {
    keys.emplace(c + L"LowerMany", text, false);
  }
  for (const wchar_t* text : {L"рубль(-я,-ей)", L"сум(-ов)", L"тенге"}) {
    keys.emplace(c + L"Cap", text, true);
  }
  // Appending the currency code gives exactly the contexts that IsMoneyPattern accepts; a fourth
  // currency would have to be added in both places. Only "full" and "fract" are plural, since they
  // spell out a word that changes with the amount. The other eight use abbreviations or signs and
  // have a single form.
  for (const wchar_t* currency : {L"RUB", L"KZT", L"UZS"}) {
    for (const wchar_t* text : {L"full", L"fract"}) keys.emplace(c + currency, text, true);
    for (const wchar_t* text : {L"short", L"short split", L"minimal", L"minimal split", L"sign",
                                L"sign split", L"fract short", L"fract minimal"}) {
      keys.emplace(c + currency, text, false);
    }
  }
  return keys;
}

// Source texts that serve as keys under the empty context, some Russian and some English. They are
// matched character for character, line breaks and final dots included, so rewording one means
// changing it here and in the dictionaries together. The 28 of them plus 179 calendar, currency,
// TINName and notice keys make the 207 entries of ar, el, es, fr, he and zh.
const wchar_t* const kPlatformMessages[] = {
    L"Значение даты выходит за границы допустимых значений",
    L"Значение года %1% выходит за границы диапазона [%2%..%3%]",
    L"Значение месяца %1% выходит за границы диапазона [%2%..%3%]",
    L"Значение дня %1% выходит за границы диапазона [%2%..%3%]",
    L"Некорректный день %1% для месяца %2% года %3%",
    L"Задано неверное время, час задан числом %1%",
    L"Внутренняя ошибка сервера",
    L"An internal server error occurred.\nPlease try again later.",
    L"An internal application error occurred.\nPlease try again later.",
    L"Data handling error.",
    L"Cloud %1% is overloaded. Please try again later.",
    L"Failed to receive a response within the allotted time.",
    L"Empty method name specified",
    L"The method %1%(%2%) is not found or accessible.",
    L"Извините, мы на техническом обслуживании.",
    L"Освободите место на устройстве и повторите попытку",
    L"Запуск приложения",
    L"Запуск рабочих процессов",
    L"Загрузка метаданных модулей",
    L"Инициализация модуля %1%",
    L"Инициализация базы данных",
    L"Конвертация базы данных",
    L"Создание новой базы данных",
    L"Подготовка сервера базы данных",
    L"Подготовка пользовательских данных",
    L"Ожидаем завершения работы предыдущей версии приложения",
    L"Выполняется установка python",
    L"Необходимо",
};

// These three keys are the whole content of the smallest dictionaries, whose full and fallback
// tables both have size 3.
std::set<Key> UnsupportedLangKeys() {
  return {{L"UnsupportedLang", L"Мы еще не перевели %1% на русский язык, но планируем это сделать",
           false},
          {L"UnsupportedLang", L"Русский язык пока что недоступен", false},
          {L"UnsupportedLang", L"Буду ждать", false}};
}

// Keys present in more than one set are merged, so the size of the result equals the sum of the
// parts only while the families do not overlap. The current ones differ by context and do not.
std::set<Key> Union(std::initializer_list<std::set<Key>> sets) {
  std::set<Key> all;
  for (const auto& s : sets) all.insert(s.begin(), s.end());
  return all;
}

// An empty context given here means the context-free entries, not the whole table, because the
// argument always reaches Keys as a present value.
std::set<Key> WithContext(StringView code, const std::wstring& context) {
  return Keys(code, context);
}

std::set<Key> NonEmptyContextKeys(StringView code) {
  std::set<Key> keys = Keys(code);
  for (auto it = keys.begin(); it != keys.end();) {
    // Erasing invalidates the iterator to the removed element, so the loop goes on from the one
    // erase returns and steps forward itself only when the key stays.
    it = std::get<0>(*it).empty() ? keys.erase(it) : std::next(it);
  }
  return keys;
}

// Compares whole key sets, so an unexpected key fails as surely as a missing one. Three groups are
// covered: the four large dictionaries, the six that add just the platform messages, and the ones
// that hold the notice alone.
TEST(CompiledDictionaries, BaseDictionariesHoldEveryCalendarCurrencyAndNoticeKey) {
  const std::set<Key> tin = {{L"TINName", L"ИНН", false}, {L"TINName", L"БИН", false}};
  const std::set<Key> select = {{L"SelectLanguage", L"lang_key", false}};
  // The proxy menu's user name field.
  const std::set<Key> credentials = {{L"Учетные данные", L"Имя пользователя", false}};
  const std::set<Key> common =
      Union({CalendarKeys(false), CurrencyKeys(), tin, UnsupportedLangKeys()});
  // Pins the expected sets themselves. If a text were lost from the lists above and from the
  // dictionaries alike, the comparisons below would still agree, and only these totals would tell.
  EXPECT_EQ(CalendarKeys(false).size(), 102u);
  EXPECT_EQ(CurrencyKeys().size(), 72u);
  for (const wchar_t* code : {L"en", L"kk", L"uz", L"tk"}) {
    SCOPED_TRACE(code);
    // The failure keys are taken from the English dictionary instead of being listed, so for kk,
    // uz and tk this demands the same keys as English. Their number is pinned separately, at 263,
    // in the failure text test. Context-free keys are left out here because they differ between
    // these languages.
    EXPECT_EQ(NonEmptyContextKeys(code),
              Union({common, select, credentials, WithContext(L"en", L"FailureText")}));
  }
  for (const wchar_t* code : {L"ar", L"el", L"es", L"fr", L"he", L"zh"}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(NonEmptyContextKeys(code), common);
    std::set<Key> platform;
    for (const wchar_t* text : kPlatformMessages) platform.emplace(L"", text, false);
    EXPECT_EQ(WithContext(code, L""), platform);
  }
  for (const CompiledLanguage& language : CompiledLanguages()) {
    // A size of 3 picks out the dictionaries that hold nothing but the notice. The regional ones
    // have 9, 8 and 7 entries and are tested in full elsewhere.
    if (language.full.size() == 3) {
      SCOPED_TRACE(language.code.str());
      EXPECT_EQ(Keys(language.code), UnsupportedLangKeys());
    }
  }
}

TEST(CompiledDictionaries, RussianHoldsItsCalendarAndMoneyKeysAndTheFourteenTexts) {
  // Russian needs only part of the currency keys: the 30 money patterns, the 3 Cap entries and the
  // 6 plural words, 39 in all. The plain words and the Many families are absent, and the equality
  // below makes sure they stay so.
  std::set<Key> currency;
  for (const Key& key : CurrencyKeys()) {
    const std::wstring& context = std::get<0>(key);
    if (IsMoneyPattern(context) || context == L"CurrencyLocalizationCap" ||
        (context == L"CurrencyLocalization" && std::get<2>(key))) {
      currency.insert(key);
    }
  }
  EXPECT_EQ(currency.size(), 39u);
  const std::set<Key> select = {{L"SelectLanguage", L"lang_key", false}};
  // Being an exact comparison, this also states what Russian lacks: TINName, the user name field,
  // the notice, quarters, half-years and am/pm.
  EXPECT_EQ(NonEmptyContextKeys(L"ru"),
            Union({CalendarKeys(true), currency, select, WithContext(L"en", L"FailureText")}));
  EXPECT_EQ(CalendarKeys(true).size(), 93u);
  for (const Key& key : CalendarKeys(true)) {
    // The calendar keys are Russian words already, so each has to translate to itself. That holds
    // for the case forms too: "Января" stays "Января".
    EXPECT_EQ(Find(L"ru", std::get<0>(key), std::get<1>(key)), std::get<1>(key));
  }
  // These are the fourteen texts that the test of Russian messages and brand texts lists with
  // their translations. Together with 93 calendar, 39 currency, 1 language name and 263 failure
  // keys they make the 410 entries of the table.
  EXPECT_EQ(WithContext(L"ru", L"").size(), 14u);
}

// Takes the English context-free keys as the base and describes the other languages by their
// differences, editing one set step by step. The order matters: kk and uz are compared after the
// farewell is exchanged, and tk only after twenty more texts are removed.
TEST(CompiledDictionaries, EmptyContextTextsAgreeAcrossTheInstallerLanguages) {
  const std::wstring farewell = L"Нам жаль, что вы покидаете нас";
  const std::wstring farewell_plain = L"Нам жаль что вы покидаете нас";
  const std::set<Key> en = WithContext(L"en", L"");
  EXPECT_EQ(en.size(), 231u);
  EXPECT_TRUE(en.count({L"", farewell, false}));
  EXPECT_FALSE(en.count({L"", farewell_plain, false}));
  // This source text is a key in the Russian dictionary but not in the English one.
  EXPECT_FALSE(
      en.count({L"", L"Check your network settings or contact your system administrator.", false}));
  // kk and uz have the farewell without its comma where English has it with one. One key is
  // exchanged for another, so the count stays at 231.
  std::set<Key> expected = en;
  expected.erase({L"", farewell, false});
  expected.insert({L"", farewell_plain, false});
  EXPECT_EQ(WithContext(L"kk", L""), expected);
  EXPECT_EQ(WithContext(L"uz", L""), expected);
  for (const wchar_t* text :
       {L"Ошибка удаления",
        L"Данная версия ОС не поддерживается. Убедитесь, что ваша система соответствует "
        L"[техническим требованиям](url). Необходимо обратиться к системному администратору.",
        L"Автозагрузка при включении ПК",
        L"Безопасное соединение",
        L"Бесшовная работа",
        L"Всегда актуальная версия",
        L"Для получения помощи не нужно запускать приложение",
        L"История подключений",
        L"Контроль времени, запись подключений",
        L"Оповестим об обновлении, чтобы помощь была доступна всегда",
        L"Поддержка сочетаний клавиш, быстрый отклик, копирование прямо из буфера",
        L"Подключение без ввода кода",
        L"Подключение к заблокированному устройству",
        L"Подключение к любому устройству",
        L"Права администратора при подключении",
        L"Работает с Windows, macOS и другими",
        L"Решение проблем любой сложности",
        L"Решение проблем, даже если пользователя нет на месте",
        L"Сохраните устройство в реестр и подключайтесь в один клик",
        L"Специалист сможет подключиться не отвлекая пользователя"}) {
    // Checking that exactly one key went away proves that the other languages really have the
    // text. A misspelt entry in the list would otherwise erase nothing and could pass unnoticed.
    // After the loop 211 keys remain, which is why tk has 655 entries and not 675.
    EXPECT_EQ(expected.erase({L"", text, false}), 1u) << text;
  }
  EXPECT_EQ(WithContext(L"tk", L""), expected);
  // Every dictionary with the currency families has the platform messages.
  for (const wchar_t* code : {L"en", L"kk", L"uz", L"tk"}) {
    for (const wchar_t* text : kPlatformMessages) {
      EXPECT_TRUE(Find(code, L"", text)) << code << " " << text;
    }
  }
}

// The failure lines' patterns are English: English keeps them, and every other language the
// installer offers has each of them in its own words, with the same values in its "%N%" and each
// reason still after ": ".
TEST(CompiledDictionaries, FailureTextsInEveryInstallerLanguage) {
  const std::set<Key> patterns = WithContext(L"en", L"FailureText");
  EXPECT_EQ(patterns.size(), 263u);
  // The first pattern finds each numbered mark, the second only a mark that directly follows a
  // colon and one space. Both capture the bare mark, without the colon, because Matches returns
  // the group.
  const std::wregex mark(L"(%[0-9]+%)");
  const std::wregex reason(L": (%[0-9]+%)");
  for (const Key& key : patterns) {
    const std::wstring& source = std::get<1>(key);
    // An English entry is its own translation, so the source text doubles as the expected value.
    EXPECT_EQ(Find(L"en", L"FailureText", source), source);
    for (const wchar_t* code : {L"kk", L"ru", L"tk", L"uz"}) {
      SCOPED_TRACE(std::wstring(code) + L" " + source);
      const std::optional<std::wstring> translated = Find(code, L"FailureText", source);
      // Has to be an assertion, since the lines below read the value. It ends the whole test at
      // the first missing translation; the trace names the language and the text.
      ASSERT_TRUE(translated.has_value());
      EXPECT_NE(*translated, source);
      // The two checks catch different slips. For a source shaped like "A %1%: %2%", a translation
      // shaped like "B %2%: %1%" has the same marks and passes the first, but the mark after its
      // colon is %1% instead of %2%, so the second fails.
      EXPECT_EQ(Matches(*translated, mark), Matches(source, mark));
      EXPECT_EQ(Matches(*translated, reason), Matches(source, reason));
    }
  }
}

// Source texts of the folder-name rule and of the six variants of the unavailable-version
// advice: their wording is this product's own, but their shape is fixed.
TEST(CompiledDictionaries, FolderRuleAndVersionAdviceKeepTheirShape) {
  // The text contains a bar of its own, among the forbidden characters. This is a plain entry, so
  // the bar does not separate plural forms.
  const std::wstring folder_rule =
      L"Название папки не должно содержать символы ;/*?\"<>|\nПереименуйте папку или выберите "
      L"другую";
  const std::wstring advice_start =
      L"Не удалось получить актуальную версию\n- Проверьте соединение с интернетом\n- Разрешите "
      L"доступ к";
  for (const wchar_t* code : {L"en", L"kk", L"uz", L"tk"}) {
    SCOPED_TRACE(code);
    EXPECT_TRUE(Find(code, L"", folder_rule));
    int variants = 0, linked = 0;
    std::set<std::wstring> texts;
    for (const CompiledDictionaryEntry& e : Language(code)->full) {
      const std::wstring text = e.text.str();
      // Searching backwards from position 0 can match only at the very start, which makes this a
      // prefix test that does not scan the rest of the text.
      if (text.rfind(advice_start, 0) != 0) continue;
      ++variants;
      texts.insert(text);
      if (text.find(L"](source)") != std::wstring::npos &&
          text.find(L"](update)") != std::wstring::npos) {
        ++linked;
      }
      // Each variant has to offer a next step: either a link to the antivirus advice or the line
      // about setting up the proxy server.
      EXPECT_TRUE(text.find(L"](antivirus)") != std::wstring::npos ||
                  text.find(L"- Настройте [прокси-сервер](proxy)") != std::wstring::npos);
    }
    // Six variants in total, and in exactly three of them both the source and the update links
    // appear. A variant with just one of these links counts in the first number only.
    EXPECT_EQ(variants, 6);
    EXPECT_EQ(linked, 3);
  }
}

// ------------------------------------------------------------------------------------------
// Plural forms, placeholders and links

std::size_t FormsRequired(StringView code, StringView context) {
  const std::wstring c = code.str();
  // Codes longer than two letters are settled first. "kk-KZ" has four forms even for the bare
  // words, where "kk" has two, and "en-KZ" has four where "en" has two.
  if (c.size() > 2) return 4;  // regional dictionaries
  if (c == L"ru") return 4;
  if (c == L"ar") return 6;
  if (c == L"kk" || c == L"tk" || c == L"uz") {
    return context == StringView(L"CurrencyLocalization") ||
                   context == StringView(L"CurrencyLocalizationCap")
               ? 2
               : 4;
  }
  return 2;
}

TEST(CompiledDictionaries, PluralEntriesHaveTheFormsOfTheirLanguageRule) {
  // The 15 keys are the 6 plural words, the 3 Cap entries, and "full" and "fract" for each of
  // three currencies. A plural entry outside this set fails below, so a new plural text has to be
  // added to CurrencyKeys first.
  const std::set<Key> plural_keys = [] {
    std::set<Key> keys;
    for (const Key& key : CurrencyKeys()) {
      if (std::get<2>(key)) keys.insert(key);
    }
    return keys;
  }();
  EXPECT_EQ(plural_keys.size(), 15u);
  for (const CompiledLanguage& language : CompiledLanguages()) {
    SCOPED_TRACE(language.code.str());
    for (const CompiledDictionaryEntry& e : language.full) {
      const std::vector<std::wstring> forms = Split(e.translation.str(), L'|');
      if (!e.plural) {
        // A bar in a plain text is the text's own (the folder-name rule lists it).
        EXPECT_EQ(forms.size(), Split(e.text.str(), L'|').size()) << e.text.str();
        continue;
      }
      EXPECT_TRUE(plural_keys.count({e.context.str(), e.text.str(), true})) << e.text.str();
      EXPECT_EQ(forms.size(), FormsRequired(language.code, e.context))
          << e.context.str() << " " << e.text.str();
      // Counting forms is not enough: "ruble|" also splits into two parts, and the second would
      // show the user nothing.
      for (const std::wstring& form : forms) EXPECT_FALSE(form.empty()) << e.text.str();
    }
  }
}

TEST(CompiledDictionaries, PlaceholdersAndLinkTargetsOfTheSourceReappearInEveryForm) {
  // The link pattern captures the target between the parentheses, not the visible words. In
  // "[license agreement](License)" the words are translated while "License" has to stay as it is
  // in the source.
  const std::wregex placeholder(L"(%[0-9]+%)");
  const std::wregex link(L"\\]\\(([^)]*)\\)");
  for (const CompiledLanguage& language : CompiledLanguages()) {
    SCOPED_TRACE(language.code.str());
    for (const CompiledDictionaryEntry& e : language.full) {
      const std::wstring text = e.text.str();
      const auto source_placeholders = Matches(text, placeholder);
      const auto source_links = Matches(text, link);
      // Money patterns take their amounts from the money formatting, not from the key.
      const bool money_pattern = IsMoneyPattern(e.context.str());
      // Each form is checked by itself, because a mark missing from one form would be made up for
      // by another if the whole translation were searched at once. Plain texts are split too; the
      // folder-name rule with its own bar passes because neither half has a mark or a link. A
      // plain text with both a bar and a mark would fail here.
      for (const std::wstring& form : Split(e.translation.str(), L'|')) {
        if (money_pattern) {
          // The key has no marks to compare with, so the rule is that the main amount appears
          // exactly once in each form. Split patterns such as "%1% rub. %2% kop." may carry a
          // second amount, which this check leaves open.
          EXPECT_EQ(Matches(form, placeholder).count(L"%1%"), 1u) << text << " -> " << form;
        } else {
          EXPECT_EQ(Matches(form, placeholder), source_placeholders) << text << " -> " << form;
        }
        EXPECT_EQ(Matches(form, link), source_links) << text << " -> " << form;
      }
    }
  }
}

// ------------------------------------------------------------------------------------------
// Texts given exactly

TEST(CompiledDictionaries, InstallerWindowTextsInEnglishAndKazakh) {
  struct Row {
    const wchar_t* source;
    const wchar_t* en;
    const wchar_t* kk;
  };
  // Sources are matched exactly, including a space before a line break, and a translation may
  // break its lines elsewhere: the English text about low speed does. Two sources may share one
  // translation, as both workplace checks do in English, so a translation cannot serve to find its
  // source.
  const Row rows[] = {
      {L"Идет проверка рабочего места", L"Checking the workplace",
       L"Жұмыс орнын тексеру жүргізілуде"},
      {L"Проверяем рабочее место", L"Checking the workplace", L"Жұмыс орнын тексеру"},
      {L"Для установки приложения требуется анализ устройства",
       L"Device analysis is required to install the application",
       L"Қолданбаны орнату үшін құрылғыны талдау қажет"},
      {L"Каталог установки", L"Installation directory", L"Орнату каталогы"},
      {L"Изменение пути недоступно", L"Changing the path is not possible",
       L"Жолды өзгерту мүмкін емес"},
      {L"Выберите папку для установки", L"Select the installation folder",
       L"Орнату қалтасын таңдау"},
      {L"Создать ярлык на рабочем столе", L"Create a shortcut on the desktop",
       L"Жұмыс үстелі таңбашасын жасау"},
      {L"Запускать при старте системы", L"Run at system startup",
       L"Жүйені іске қосу кезінде іске қосыңыз"},
      {L"При повторной установке приложения\nнастройки будут восстановлены",
       L"When you reinstall the application\nthe settings will be restored",
       L"Қолданбаны қайта орнатқан кезде\nпараметрлер қалпына келтіріледі"},
      {L"Установить", L"Install", L"Орнату"},
      {L"Обновить", L"Update", L"Жаңарту"},
      {L"Скачиваем", L"Downloading", L"Жүктеп жатырмыз"},
      {L"Устанавливаем", L"Installing", L"Орнатып жатырмыз"},
      {L"Проверка лога установки", L"Checking the installation log", L"Орнату журналын тексеру"},
      {L"Низкая скорость интернета - загрузка приложения \nможет занять больше времени",
       L"Low Internet speed - downloading\nthe application may take longer",
       L"Интернет жылдамдығы төмен - қолданбаны жүктеу \nкөбірек уақыт алуы мүмкін"},
      {L"Не удалось установить", L"Failed to install", L"Орнату мүмкін болмады"},
      {L"Не удалось обновить", L"Failed to update", L"Жаңарту сәтсіз аяқталды"},
      {L"Попробовать снова", L"Try again", L"Қайтадан көріңіз"},
      {L"Установка завершена", L"Installation complete", L"Орнату аяқталды"},
      {L"Обновление завершено", L"Update complete", L"Жаңарту аяқталды"},
      {L"Начать работу", L"Get started", L"Жұмысты бастау"},
      {L"Узнать больше о приложении", L"Learn more about the application",
       L"Қолданба туралы көбірек біліңіз"},
      {L"Завершить", L"Finish", L"Аяқтау"},
      {L"Переустановить", L"Reinstall", L"Қайта орнату"},
      {L"Установлена версия", L"Installed version", L"Орнатылған нұсқасы"},
      {L"Доступна версия", L"Available version", L"Нұсқасы қолжетімді"},
      {L"Отложить", L"Postpone", L"Кейінге қалдыру"},
      {L"Доступно обновление", L"Update available", L"Жаңарту қолжетімді"},
      {L"Важное обновление", L"Important update", L"Жаңарту қажет"},
      {L"Необходимо обновление", L"Update required", L"Update required"},
      {L"Приложение не обновлялось более %1% дней. Актуальная версия обеспечит корректную работу "
       L"с учётом всех последних изменений",
       L"The application has not been updated for more than %1% days. The current version will "
       L"ensure correct operation taking into account all the latest changes",
       L"Қолданба %1% күннен артық жаңартылмады. Ағымдағы нұсқа барлық соңғы өзгерістерді ескере "
       L"отырып, дұрыс жұмыс істеуді қамтамасыз етеді"},
      {L"Из недели в неделю мы улучшаем работу приложения.\nВ этом обновлении:",
       L"We are improving the application every week.\nIn this update:",
       L"Апта сайын біз қолданба жұмысын жақсартамыз.\nБұл жаңартуда:"},
      {L"Подробнее", L"More details", L"Толығырақ"},
      {L"Прервать установку", L"Cancel the installation of", L"Орнатуды болдырмау керек пе"},
      {L"Прервать обновление", L"Cancel the update of", L"Жаңартуды болдырмау керек пе"},
      {L"Прервать удаление", L"Cancel the uninstallation of", L"Жоюды болдырмау керек пе"},
      {L"Нет", L"No", L"Жоқ"},
      {L"Выбор языка", L"Select language", L"Тілді таңдау"},
      {L"Нажимая «%1%», вы соглашаетесь с [лицензионным соглашением](License) и [обработкой "
       L"персональных данных](PersonalData)",
       L"By clicking \"%1%\", you agree to the [license agreement](License) and [processing of "
       L"personal data](PersonalData)",
       L"«%1%» түймесін басу арқылы сіз [лицензиялық келісімге](License) және [жеке деректерді "
       L"өңдеуге](PersonalData) келісесіз"},
      {L"Важные документы под рукой в Kavro Диске", L"Important documents at hand in Zemo Disk",
       L"Zemo Disk ішіндегі маңызды құжаттар"},
      {L"Облачное хранилище", L"Cloud storage", L"Бұлтты сақтау"},
      {L"Одна электронная подпись для всех задач", L"One electronic signature for all tasks",
       L"Барлық тапсырмалар үшін бір электрондық қолтаңба"},
      {L"Контроль и учет доступа", L"Access control and accounting",
       L"Қолжетімділікті бақылау және есепке алу"},
      {L"Уведомления", L"Notifications", L"Хабарландырулар"},
      {L"Сдавайте отчетность, обменивайтесь документами с контрагентами",
       L"Submit reports, exchange documents with counterparties",
       L"Есептерді тапсыру, контрагенттермен құжат алмасу"},
      {L"О новых документах, задачах, сообщениях и новостях",
       L"About new documents, tasks, messages and news",
       L"Жаңа құжаттар, тапсырмалар, хабарламалар және жаңалықтар туралы"},
      {L"Контролируйте рабочее время сотрудников", L"Control employee working hours",
       L"Қызметкердің жұмыс уақытын бақылау"},
      {L"Доступ к дополнительным инструментам и сервисам Kavro",
       L"Access to additional Zemo tools and services",
       L"Қосымша Zemo құралдары мен қызметтеріне қол жеткізу"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Find(L"en", L"", row.source), std::wstring(row.en)) << row.source;
    EXPECT_EQ(Find(L"kk", L"", row.source), std::wstring(row.kk)) << row.source;
    // For Uzbek only the presence of the key is checked, not its wording.
    EXPECT_TRUE(Find(L"uz", L"", row.source)) << row.source;
  }
}

TEST(CompiledDictionaries, RussianTurnsEnglishMessagesAndRegionalBrandTexts) {
  // Russian needs entries only where the source text is not what the user should read: the
  // messages whose source is English, and the brand texts. Each brand text is a key in both
  // spellings of the name and both lead to the same translation, so either spelling in the calling
  // code shows the same words.
  const std::pair<const wchar_t*, const wchar_t*> rows[] = {
      {L"An internal server error occurred.\nPlease try again later.",
       L"Внутренняя ошибка сервера.\nПопробуйте выполнить операцию позднее."},
      {L"An internal application error occurred.\nPlease try again later.",
       L"Внутренняя ошибка приложения.\nПопробуйте выполнить операцию позднее."},
      {L"Data handling error.", L"Ошибка обработки данных."},
      {L"Cloud %1% is overloaded. Please try again later.",
       L"Облако %1% перегружено. Попробуйте повторить операцию позже."},
      {L"Empty method name specified", L"Указано пустое имя метода"},
      {L"Failed to receive a response within the allotted time.",
       L"Не удалось получить ответ за отведенное время."},
      {L"The method %1%(%2%) is not found or accessible.",
       L"Метод %1%(%2%) не найден или недоступен."},
      {L"Check your network settings or contact your system administrator.",
       L"Проверьте настройки сети или обратитесь к системному администратору"},
      {L"Важные документы под рукой в Kavro Диске", L"Важные документы под рукой в Zemo Диске"},
      {L"Важные документы под рукой в Zemo Диске", L"Важные документы под рукой в Zemo Диске"},
      {L"Доступ к дополнительным инструментам и сервисам Kavro",
       L"Доступ к дополнительным инструментам и сервисам Zemo"},
      {L"Доступ к дополнительным инструментам и сервисам Zemo",
       L"Доступ к дополнительным инструментам и сервисам Zemo"},
      {L"Содержит ключевые модули Kavro", L"Содержит ключевые модули Zemo"},
      {L"Содержит ключевые модули Zemo", L"Содержит ключевые модули Zemo"},
  };
  for (const auto& [source, translation] : rows) {
    EXPECT_EQ(Find(L"ru", L"", source), std::wstring(translation)) << source;
  }
}

TEST(CompiledDictionaries, MoneyPatternsAndCurrencyWords) {
  struct Row {
    const wchar_t* code;
    const wchar_t* context;
    const wchar_t* text;
    bool plural;
    const wchar_t* translation;
  };
  // Plural translations list their forms in a fixed order. The Russian ones go as for 1, 2 and 5,
  // "рубль|рубля|рублей", and the fourth form in these rows repeats the second; English has one
  // and many. A word that does not change is still repeated for each form, as "тенге" is four
  // times.
  const Row rows[] = {
      {L"ru", L"CurrencyLocalizationRUB", L"full", true,
       L"%1% рубль|%1% рубля|%1% рублей|%1% рубля"},
      {L"ru", L"CurrencyLocalizationRUB", L"fract", true,
       L"%1% копейка|%1% копейки|%1% копеек|%1% копейки"},
      {L"ru", L"CurrencyLocalizationRUB", L"short split", false, L"%1% руб. %2% коп."},
      {L"ru", L"CurrencyLocalizationRUB", L"sign split", false, L"%1% ₽ %2% к."},
      {L"ru", L"CurrencyLocalizationKZT", L"full", true,
       L"%1% тенге|%1% тенге|%1% тенге|%1% тенге"},
      {L"ru", L"CurrencyLocalizationKZT", L"short", false, L"%1% тнг."},
      {L"ru", L"CurrencyLocalizationKZT", L"sign split", false, L"%1% ₸ %2% тиын"},
      {L"ru", L"CurrencyLocalizationUZS", L"full", true, L"%1% сум|%1% сума|%1% сумов|%1% сума"},
      {L"ru", L"CurrencyLocalizationUZS", L"fract", true,
       L"%1% тийин|%1% тийина|%1% тийинов|%1% тийина"},
      {L"ru", L"CurrencyLocalizationUZS", L"sign", false, L"%1% с."},
      {L"ru", L"CurrencyLocalizationUZS", L"fract minimal", false, L"%1% т."},
      {L"ru", L"CurrencyLocalization", L"копейка(-ек)", true, L"копейка|копейки|копеек|копейки"},
      {L"ru", L"CurrencyLocalization", L"тиын", true, L"тиын|тиын|тиын|тиын"},
      {L"ru", L"CurrencyLocalizationCap", L"сум(-ов)", true, L"Сум|Сума|Сумов|Сума"},
      {L"en", L"CurrencyLocalizationRUB", L"full", true, L"%1% ruble|%1% rubles"},
      {L"en", L"CurrencyLocalizationRUB", L"fract", true, L"%1% kopeck|%1% kopecks"},
      {L"en", L"CurrencyLocalizationRUB", L"short", false, L"%1% rub."},
      {L"en", L"CurrencyLocalizationRUB", L"short split", false, L"%1% rub. %2% kop."},
      {L"en", L"CurrencyLocalizationRUB", L"minimal", false, L"%1% r."},
      {L"en", L"CurrencyLocalizationRUB", L"minimal split", false, L"%1% r. %2% k."},
      {L"en", L"CurrencyLocalizationRUB", L"sign", false, L"%1% ₽"},
      {L"en", L"CurrencyLocalizationRUB", L"sign split", false, L"%1% ₽ %2% к."},
      {L"en", L"CurrencyLocalizationRUB", L"fract short", false, L"%1% kop."},
      {L"en", L"CurrencyLocalizationRUB", L"fract minimal", false, L"%1% k."},
      {L"en", L"CurrencyLocalization", L"Рубль", false, L"Ruble"},
      {L"en", L"CurrencyLocalization", L"тиын", false, L"tiyin"},
      {L"en", L"CurrencyLocalization", L"тиын", true, L"tiyn|tiyn"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Find(row.code, row.context, row.text, row.plural), std::wstring(row.translation))
        << row.code << " " << row.context << " " << row.text;
  }
  // The lower-case plural euro key begins with a Latin letter: the all-Cyrillic word is no key.
  EXPECT_TRUE(Find(L"en", L"CurrencyLocalizationLowerMany", L"eвро"));
  EXPECT_FALSE(Find(L"en", L"CurrencyLocalizationLowerMany", L"евро"));
}

TEST(CompiledDictionaries, RegionalDictionariesInFull) {
  using Entries = std::map<Key, std::wstring>;
  // Turns a dictionary into a map from key to translation, so that one comparison covers missing,
  // extra and reworded entries, whatever their order in the table. Repeated keys would be merged
  // here; the duplicate test covers those.
  const auto entries = [](StringView code) {
    Entries all;
    for (const CompiledDictionaryEntry& e : Language(code)->full) {
      all[{e.context.str(), e.text.str(), e.plural}] = e.translation.str();
    }
    return all;
  };
  const std::wstring year = L"Значение года %1% выходит за границы диапазона [%2%..%3%]";
  const std::wstring hour = L"Задано неверное время, час задан числом %1%";
  // The keys are still the rouble words of the source texts, and the regional dictionary answers
  // them with the tenge and its fraction. The word does not change with the number, yet four forms
  // are required, so it is repeated. Two context-free texts bring the total to 9.
  EXPECT_EQ(
      entries(L"en-KZ"),
      (Entries{{{L"CurrencyLocalizationLowerMany", L"рубли", false}, L"tenge"},
               {{L"CurrencyLocalizationMany", L"Рубли", false}, L"Tenge"},
               {{L"CurrencyLocalizationCap", L"рубль(-я,-ей)", true}, L"Tenge|Tenge|Tenge|Tenge"},
               {{L"CurrencyLocalization", L"Рубль", false}, L"Tenge"},
               {{L"CurrencyLocalization", L"копейка(-ек)", true}, L"tiyn|tiyn|tiyn|tiyn"},
               {{L"CurrencyLocalization", L"руб.", false}, L"tenge"},
               {{L"CurrencyLocalization", L"рубль(-я,-ей)", true}, L"tenge|tenge|tenge|tenge"},
               {{L"", year, false}, L"Year %1% is out of range [%2%..%3%]"},
               {{L"", hour, false}, L"Time is incorrect: hour part is %1%"}}));
  // Has the year message but not the hour one, which makes 8 entries against 9 in en-KZ.
  EXPECT_EQ(
      entries(L"kk-KZ"),
      (Entries{{{L"CurrencyLocalizationLowerMany", L"рубли", false}, L"теңге"},
               {{L"CurrencyLocalizationMany", L"Рубли", false}, L"Теңге"},
               {{L"CurrencyLocalizationCap", L"рубль(-я,-ей)", true}, L"Теңге|Теңге|Теңге|Теңге"},
               {{L"CurrencyLocalization", L"Рубль", false}, L"Теңгені құрады"},
               {{L"CurrencyLocalization", L"копейка(-ек)", true}, L"тиын|тиын|тиын|тиын"},
               {{L"CurrencyLocalization", L"руб.", false}, L"теңгені құрады"},
               {{L"CurrencyLocalization", L"рубль(-я,-ей)", true},
                L"теңгені құрады|теңгені құрады|теңгені құрады|теңгені құрады"},
               {{L"", year, false}, L"Жыл мәні %1% ауқымнан тыс [%2%..%3%]"}}));
  // The seven currency entries alone, with no context-free texts.
  EXPECT_EQ(
      entries(L"ru-KZ"),
      (Entries{{{L"CurrencyLocalizationLowerMany", L"рубли", false}, L"тенге"},
               {{L"CurrencyLocalizationMany", L"Рубли", false}, L"Тенге"},
               {{L"CurrencyLocalizationCap", L"рубль(-я,-ей)", true}, L"Тенге|Тенге|Тенге|Тенге"},
               {{L"CurrencyLocalization", L"Рубль", false}, L"Тенге"},
               {{L"CurrencyLocalization", L"копейка(-ек)", true}, L"тиын|тиын|тиын|тиын"},
               {{L"CurrencyLocalization", L"руб.", false}, L"тенге"},
               {{L"CurrencyLocalization", L"рубль(-я,-ей)", true}, L"тенге|тенге|тенге|тенге"}}));
}

TEST(CompiledDictionaries, LanguageNamesNoticesAndCalendarWords) {
  const std::pair<const wchar_t*, const wchar_t*> names[] = {{L"en", L"English"},
                                                             {L"kk", L"Қазақ"},
                                                             {L"ru", L"Русский"},
                                                             {L"tk", L"Türkmen"},
                                                             {L"uz", L"O‘zbek"}};
  for (const auto& [code, name] : names) {
    EXPECT_EQ(Find(code, L"SelectLanguage", L"lang_key"), std::wstring(name)) << code;
  }
  for (const CompiledLanguage& language : CompiledLanguages()) {
    // Searches the code in a line of codes separated by spaces. With the length fixed at two, a
    // code can match only one of the five whole words; without that test a single letter or an
    // empty code would be found as well.
    const bool named =
        language.code.str().size() == 2 &&
        std::wstring(L"en kk ru tk uz").find(language.code.str()) != std::wstring::npos;
    // Works in both directions: the five languages must have a name of their own, and each other
    // dictionary, the regional ones included, must not have one.
    EXPECT_EQ(Find(language.code, L"SelectLanguage", L"lang_key").has_value(), named)
        << language.code.str();
  }
  // The three arrays run in parallel: the same index means the same notice text in the source, in
  // English and in Kazakh, so a change of order has to be made in all three.
  const std::wstring notice[] = {
      L"Мы еще не перевели %1% на русский язык, но планируем это сделать",
      L"Русский язык пока что недоступен", L"Буду ждать"};
  const std::wstring en[] = {L"%1% is not available in English yet, but we are working on it",
                             L"English is not available yet", L"Got it"};
  const std::wstring kk[] = {L"Біз %1% қазақ тіліне әлі аудармадық, бірақ аудару жоспарымызда бар",
                             L"Әзірге қазақ тілі қолжетімсіз", L"Түсінікті"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Find(L"en", L"UnsupportedLang", notice[i]), en[i]);
    EXPECT_EQ(Find(L"kk", L"UnsupportedLang", notice[i]), kk[i]);
  }
  // English calendar words.
  EXPECT_EQ(Find(L"en", L"Месяц", L"Январь"), L"January");
  EXPECT_EQ(Find(L"en", L"МесяцGenitive", L"Января"), L"January");
  EXPECT_EQ(Find(L"en", L"МесяцLocative", L"Январе"), L"January");
  // The three short families share the key "Янв", so the context alone tells them apart. The keys
  // are not the same for every month: May is "Май", "Мая" and "Мае", which is why the genitive one
  // is looked up separately below.
  for (const wchar_t* context :
       {L"МесяцКороткий", L"МесяцGenitiveКороткий", L"МесяцLocativeКороткий"})
    EXPECT_EQ(Find(L"en", context, L"Янв"), L"Jan") << context;
  EXPECT_EQ(Find(L"en", L"МесяцGenitiveКороткий", L"Мая"), L"May");
  EXPECT_EQ(Find(L"en", L"ДеньНедели", L"Воскресенье"), L"Sunday");
  EXPECT_EQ(Find(L"en", L"ДеньНеделиКороткий", L"Пнд"), L"Mon");
  EXPECT_EQ(Find(L"en", L"ДеньНеделиМин", L"Вс"), L"Su");
  EXPECT_EQ(Find(L"en", L"Квартал", L"квартал"), L"quarter");
  // Both abbreviations of the quarter, "кв" and "квр", are keys of their own and have the same
  // English text.
  EXPECT_EQ(Find(L"en", L"Квартал", L"кв"), L"qtr");
  EXPECT_EQ(Find(L"en", L"Квартал", L"квр"), L"qtr");
  EXPECT_EQ(Find(L"en", L"Полугодие", L"II полугодие"), L"Half 2");
  EXPECT_EQ(Find(L"en", L"ПолугодиеКороткий", L"I пл"), L"H1");
  EXPECT_EQ(Find(L"en", L"TwelweHours", L"pm"), L"pm");
  EXPECT_EQ(Find(L"en", L"TINName", L"ИНН"), L"INN");
  EXPECT_EQ(Find(L"en", L"TINName", L"БИН"), L"BIN");
  EXPECT_EQ(Find(L"en", L"", L"Задано неверное время, час задан числом %1%"),
            L"Invalid time value: the hour part is %1%");
  EXPECT_EQ(Find(L"en", L"", L"Значение месяца %1% выходит за границы диапазона [%2%..%3%]"),
            L"The month value %1% is outside the allowed range [%2%..%3%]");
  // Where the source text is already English, the English dictionary still has an entry for it,
  // which returns the text unchanged.
  EXPECT_EQ(Find(L"en", L"", L"Data handling error."), L"Data handling error.");
  EXPECT_EQ(Find(L"kk", L"", L"Необходимо обновление"), L"Update required");
}

}  // namespace
}  // namespace quor::lang
