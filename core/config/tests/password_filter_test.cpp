// Tests of password filters: the built-in list, described filters with their selection rules,
// parse errors, the provider's masking text and secret-looking names.
#include "core/config/password_filter.h"

#include <gtest/gtest.h>

#include <string>

#include "core/config/config.h"
#include "core/config/configuration_provider.h"
#include "core/config/tests/config_test_support.h"

namespace quor {
namespace {

using testing_support::LogCapture;
using testing_support::StoreValue;

// Checks which text may be shown for a parameter by sending a name, a value and a type through
// Config::MakeSafetyValue, with Safe fixing the last argument. A test that needs its own filters
// keeps a Description on the stack: it writes a parsed JSON list into the filter parameter of the
// process-wide configuration, and its destructor writes an empty any-value, which brings the
// built-in list back. That parameter is shared state, so whatever a test puts there has to be gone
// when the test ends.
std::wstring Safe(const std::wstring& name, const std::wstring& value, CloudConfigType type) {
  return Config::MakeSafetyValue(name, value, type, StringView());
}

// Puts a filter description in force for the test's lifetime; the built-in list applies again
// afterwards.
class Description {
 public:
  explicit Description(const std::wstring& json) {
    // The JSON is parsed into an any-value before it is stored, because a description kept as
    // plain text is ignored, as ATextValueIsNoDescription checks.
    StoreValue(kPasswordFiltersParameter, AnyValue::FromString(json), CloudConfigType::AnyValue);
  }
  ~Description() { StoreValue(kPasswordFiltersParameter, AnyValue(), CloudConfigType::AnyValue); }
  // Copying is off because each destructor resets the shared parameter: the end of a copy would
  // drop the description while the first object still counts on it.
  Description(const Description&) = delete;
  Description& operator=(const Description&) = delete;
};

TEST(PasswordFilterTest, BuiltInFiltersHidePasswordsAndPasswordMapValues) {
  struct Case {
    std::wstring name;
    std::wstring value;
    CloudConfigType type;
    std::wstring expected;
  };
  // A password is replaced as a whole, so an empty value gets the same mask as a full one and a
  // text of two lines gets one mask, not two. In a password map the keys stay readable and only
  // quoted values are masked, which is why the number 5 remains. In the row with two backslashes
  // the value ends right after them: they form one escaped backslash, so the next quote closes the
  // text. The last two rows repeat such values under String to show that the type makes the
  // choice.
  const Case cases[] = {
      {L"Прокси.Ключ", L"hunter2", CloudConfigType::Password, L"***"},
      {L"Прокси.Ключ", L"", CloudConfigType::Password, L"***"},
      {L"Прокси.Ключ", L"line1\nline2", CloudConfigType::Password, L"***"},
      {L"Карта", L"{\"user\":\"u1\", \"admin\": \"p2\"}", CloudConfigType::PasswordMap,
       L"{\"user\":\"***\", \"admin\": \"***\"}"},
      // An escaped quote inside a value must not let the rest of the value out.
      {L"Карта", L"{\"a\":\"x\\\"tail-secret\",\"b\":\"y\"}", CloudConfigType::PasswordMap,
       L"{\"a\":\"***\",\"b\":\"***\"}"},
      {L"Карта", L"{\"a\":\"x\\\\\",\"b\":\"y\"}", CloudConfigType::PasswordMap,
       L"{\"a\":\"***\",\"b\":\"***\"}"},
      {L"Карта", L"{\"n\":5}", CloudConfigType::PasswordMap, L"{\"n\":5}"},
      {L"Прокси.Ключ", L"hunter2", CloudConfigType::String, L"hunter2"},
      {L"Прокси.Ключ", L"{\"a\":\"b\"}", CloudConfigType::String, L"{\"a\":\"b\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::string(c.value.begin(), c.value.end()));
    EXPECT_EQ(Safe(c.name, c.value, c.type), c.expected);
  }
}

TEST(PasswordFilterTest, SecretLookingNamesAreMaskedWhateverTheType) {
  // The secret words are found in any letter case, Cyrillic included, and anywhere in the name.
  // None of the four types used here is Password, so the name alone causes the masking.
  for (const wchar_t* name : {L"Прокси.Пароль", L"ПАРОЛЬ", L"db.password", L"X.PassWord.Y",
                              L"client_secret", L"Refresh-Token", L"ТОКЕН.парол"}) {
    for (CloudConfigType type : {CloudConfigType::String, CloudConfigType::Number,
                                 CloudConfigType::AnyValue, CloudConfigType::Unknown}) {
      EXPECT_EQ(Safe(name, L"clear", type), L"***");
    }
  }
  // These names come close without matching: "Passage" and "tok" hold only the start of a secret
  // word, and "секретарь" shows that its opening letters are no trigger in Russian.
  for (const wchar_t* name : {L"Прокси.Логин", L"Passage", L"tok", L"секретарь"}) {
    EXPECT_EQ(Safe(name, L"clear", CloudConfigType::String), L"clear");
  }
}

TEST(PasswordFilterTest, DescribedNameFilterMasksEveryTypeOfMatchingNames) {
  // The doubled backslash is JSON escaping: the expression that results is Ядро\..*, with a
  // literal dot, so "Ядро.Сервер" matches.
  Description description(LR"j([{"name": "Ядро\\..*", "filter": "^.*$"}])j");
  EXPECT_EQ(Safe(L"Ядро.Сервер", L"value", CloudConfigType::String), L"***");
  EXPECT_EQ(Safe(L"Ядро.Сервер", L"value", CloudConfigType::Number), L"***");
  EXPECT_EQ(Safe(L"Клиент.Ядро.X", L"value", CloudConfigType::String), L"value")
      << "the whole name must match";
  // The description replaces the built-in list.
  EXPECT_EQ(Safe(L"Клиент.Ключ", L"value", CloudConfigType::Password), L"value");
}

TEST(PasswordFilterTest, TypesAndNameCombineByAndOp) {
  struct Case {
    const wchar_t* description;
    bool password_named;  // Password type, name matches
    bool password_other;  // Password type, name does not match
    bool string_named;    // String type, name matches
  };
  // Type 3 selects Password parameters. With "and_op" true both the type and the name must fit;
  // with false, or when it is left out, either is enough, so rows two and three agree. In the list
  // [4, "x", 3.0] no item counts as a type: 4 has no bit, "x" is a text and 3.0 is a real. The row
  // whose filter is 5 masks nothing at all, not even a Password, so a description without a usable
  // filter still displaces the built-in list. The item 7 in the last row is passed over.
  const Case cases[] = {
      {LR"j([{"types": [3], "name": "Db\\..*", "and_op": true, "filter": "^.*$"}])j", true, false,
       false},
      {LR"j([{"types": [3], "name": "Db\\..*", "and_op": false, "filter": "^.*$"}])j", true, true,
       true},
      {LR"j([{"types": [3], "name": "Db\\..*", "filter": "^.*$"}])j", true, true, true},
      {LR"j([{"types": 3, "filter": "^.*$"}])j", true, true, false},
      // A type number without a bit selects nothing by type; only the name selects then.
      {LR"j([{"types": 4, "name": "Db\\..*", "filter": "^.*$"}])j", true, false, true},
      {LR"j([{"types": [4, "x", 3.0], "name": "Db\\..*", "filter": "^.*$"}])j", true, false, true},
      // With no usable type and no name the filter selects every parameter.
      {LR"j([{"types": 4, "filter": "^.*$"}])j", true, true, true},
      {LR"j([{"types": "3", "filter": "^.*$"}])j", true, true, true},  // ignored: selects all
      {LR"j([{"types": [3], "filter": 5}])j", false, false, false},    // no usable filter
      {LR"j([7, {"types": [3], "filter": "^.*$"}])j", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::wstring(c.description).size());
    Description description(c.description);
    // Neither "Db.Main" nor "Web.Main" holds a secret word, so any mask seen here comes from the
    // description.
    EXPECT_EQ(Safe(L"Db.Main", L"v", CloudConfigType::Password) == L"***", c.password_named);
    EXPECT_EQ(Safe(L"Web.Main", L"v", CloudConfigType::Password) == L"***", c.password_other);
    EXPECT_EQ(Safe(L"Db.Main", L"v", CloudConfigType::String) == L"***", c.string_named);
  }
}

TEST(PasswordFilterTest, ReplacementKeepsTheOuterGroups) {
  // Both filters run over the same value, one after the other, and replace every match. The first
  // keeps group one and masks the letters, so "key=abc" becomes "key=***"; the second keeps the
  // brackets around the digits, so "<12>" becomes "<***>". With no type and no name given, both
  // apply to any parameter.
  Description description(LR"j([{"filter": "(key=)([a-z]+)"}, {"filter": "(<)([0-9]+)(>)"}])j");
  EXPECT_EQ(Safe(L"x", L"key=abc key=de <12> <3>", CloudConfigType::String),
            L"key=*** key=*** <***> <***>");
}

TEST(PasswordFilterTest, BrokenDescriptionsLogAndLeaveTheBuiltInList) {
  {
    LogCapture log;
    // One broken item discards the whole list. Item 0 is valid and would mask every text, so the
    // clear "v" under String below shows that it is not in force either.
    Description description(LR"j([{"filter": "^.*$"}, {"filter": "(unbalanced"}])j");
    const auto errors = log.TextsOfType(kErrorRecordType);
    ASSERT_EQ(errors.size(), 1u);
    // Searching backwards from position 0 is a test for a prefix. The text after it comes from the
    // failed parse and is left unchecked. The index in the message counts from zero, hence 1 for
    // the second item.
    EXPECT_EQ(errors[0].rfind(L"Ошибка разбора фильтра паролей из параметра \"Управление "
                              L"облаком.Параметризация.СкрытиеПаролей\" c индексом 1 и значением "
                              L"\"{\"filter\":\"(unbalanced\"}\": ",
                              0),
              0u)
        << std::string(errors[0].begin(), errors[0].end());
    EXPECT_EQ(Safe(L"x", L"v", CloudConfigType::Password), L"***");
    EXPECT_EQ(Safe(L"x", L"v", CloudConfigType::String), L"v");
  }
  // None of these is a list with items: an array wrapped in a JSON text, an empty array, an object
  // and null. They are passed over without an error line, and the built-in list stays in force.
  for (const wchar_t* json : {L"\"[{\\\"filter\\\":\\\"^.*$\\\"}]\"", L"[]", L"{}", L"null"}) {
    LogCapture log;
    Description description(json);
    EXPECT_TRUE(log.TextsOfType(kErrorRecordType).empty());
    EXPECT_EQ(Safe(L"x", L"v", CloudConfigType::Password), L"***");
    EXPECT_EQ(Safe(L"x", L"v", CloudConfigType::String), L"v");
  }
}

TEST(PasswordFilterTest, ATextValueIsNoDescription) {
  // Set stores texts: a description written with Set stays a text and is ignored.
  Config::Instance().Set(kPasswordFiltersParameter, L"[{\"filter\":\"^.*$\"}]",
                         ConfigLayer::Runtime);
  // Had the text been parsed as a filter, its expression would have masked this value.
  EXPECT_EQ(Safe(L"x", L"v", CloudConfigType::String), L"v");
  // No Description object cleans up in this test, so the parameter is reset by hand for the tests
  // that follow.
  StoreValue(kPasswordFiltersParameter, AnyValue(), CloudConfigType::AnyValue);
}

TEST(PasswordFilterTest, ParseGivesNullForNonArrays) {
  EXPECT_EQ(ParsePasswordFilters(AnyValue()), nullptr);
  EXPECT_EQ(ParsePasswordFilters(AnyValue(L"text")), nullptr);
  EXPECT_EQ(ParsePasswordFilters(AnyValue::FromString(L"[]")), nullptr);
  // An array with at least one item counts as a description even if no item is usable. The null
  // result is kept for input that leaves the built-in list in place.
  EXPECT_NE(ParsePasswordFilters(AnyValue::FromString(L"[1]")), nullptr);
}

// Puts the length of the received text into the mask, so that the tests can tell which text the
// provider was handed.
class StarsProvider : public BasicConfigurationProvider {
 public:
  std::wstring MaskingText(StringView value, StringView) const override {
    return L"<" + std::to_wstring(value.size()) + L" hidden>";
  }
};

TEST(PasswordFilterTest, AProviderChoosesTheMaskingText) {
  {
    // The provider is in force only while this object lives; the check after the block sees the
    // stars again.
    Factory::TemplateItem<BasicConfigurationProvider, StarsProvider> provider;
    EXPECT_EQ(Safe(L"x", L"abc", CloudConfigType::Password), L"<3 hidden>");
    EXPECT_EQ(Safe(L"db.password", L"abcd", CloudConfigType::String), L"<4 hidden>");
    // The provider gets the whole map text, nine characters long, not the single character that is
    // being hidden.
    EXPECT_EQ(Safe(L"m", L"{\"a\":\"b\"}", CloudConfigType::PasswordMap),
              L"{\"a\":\"<9 hidden>\"}");
  }
  EXPECT_EQ(Safe(L"x", L"abc", CloudConfigType::Password), L"***");
}

TEST(PasswordFilterTest, ARegexFailureGivesTheMaskNotAnException) {
  // Catastrophic backtracking makes Boost.Regex give up with an exception.
  Description description(LR"j([{"filter": "(a*)*b"}])j");
  const std::wstring value(200, L'a');
  std::wstring safe;
  EXPECT_NO_THROW(safe = Safe(L"x", value, CloudConfigType::String));
  // The value holds no "b", so a search that simply found nothing would have returned it
  // unchanged. The mask shows that a failed search hides the value instead of passing it through.
  EXPECT_EQ(safe, L"***");
}

}  // namespace
}  // namespace quor
