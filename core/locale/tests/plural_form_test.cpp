// Plural form selection: the rule of every language over whole and fractional numbers, and the
// errors for texts with too few forms.
#include "core/locale/plural_form.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "core/text/exception.h"

namespace quor::lang {
namespace {

// Checks how a language code, a string of forms separated by "|" and a number select one form.
// Hand-picked cases come first, then a grid that runs the rules over shared numbers, then the
// finer Arabic, fractional and Russian cases, and last the inputs with no rule or too few forms.
// Counts are passed as std::uint64_t or as double, and both must agree on whole values, so 21 and
// 21.0 give the same form.
constexpr wchar_t kRu[] = L"рубль|рубля|рублей|рубля";

// n is an integer because a double cannot hold 10^18 + 1: it would round to 10^18, and the Russian
// rule would see a final 0 instead of 1.
struct WholeCase {
  const wchar_t* language;
  const wchar_t* forms;
  std::uint64_t n;
  const wchar_t* expected;
};

TEST(PluralFormTest, WholeNumbersPickTheRuleOfEveryLanguage) {
  // Russian looks at the last two digits: 21 ends in 1 and takes the first form, but 11 and 111
  // fall among the teens and take the third. A region suffix does not change the rule, and both
  // "r" and the empty code give the Russian result.
  const WholeCase cases[] = {
      {L"ru", kRu, 0, L"рублей"},
      {L"ru", kRu, 1, L"рубль"},
      {L"ru", kRu, 2, L"рубля"},
      {L"ru", kRu, 4, L"рубля"},
      {L"ru", kRu, 5, L"рублей"},
      {L"ru", kRu, 11, L"рублей"},
      {L"ru", kRu, 12, L"рублей"},
      {L"ru", kRu, 14, L"рублей"},
      {L"ru", kRu, 21, L"рубль"},
      {L"ru", kRu, 22, L"рубля"},
      {L"ru", kRu, 25, L"рублей"},
      {L"ru", kRu, 101, L"рубль"},
      {L"ru", kRu, 111, L"рублей"},
      {L"ru", kRu, 1000000000000000001ull, L"рубль"},
      {L"ru", kRu, UINT64_MAX, L"рублей"},  // ...615
      {L"ru-RU", kRu, 3, L"рубля"},
      {L"r", kRu, 3, L"рубля"},
      {L"", kRu, 3, L"рубля"},
      {L"en", L"file|files", 0, L"files"},
      {L"en", L"file|files", 1, L"file"},
      {L"en-KZ", L"file|files", 2, L"files"},
      {L"en", L"file|files", 5, L"files"},
      {L"en", L"file|files", 11, L"files"},
      {L"en", L"file|files", 21, L"files"},
      {L"en", L"file|files", UINT64_MAX, L"files"},
      {L"kk", L"a|b", 1, L"a"},
      {L"kk", L"a|b", 21, L"b"},
      {L"fr", L"a|b", 1, L"a"},
      {L"uz", L"a|b", 2, L"b"},
      {L"tk", L"a|b", 0, L"b"},
      {L"el", L"a|b", 1, L"a"},
      {L"es", L"a|b", 11, L"b"},
      {L"zh", L"a|b", 1, L"a"},
      {L"zh", L"a|b", 5, L"a"},
      {L"zh", L"whole", 21, L"whole"},
      {L"he", L"1|2|many", 1, L"1"},
      {L"he", L"1|2|many", 2, L"2"},
      {L"he", L"1|2|many", 0, L"many"},
      {L"he", L"1|2|many", 11, L"many"},
  };
  for (const WholeCase& c : cases) {
    EXPECT_EQ(PluralForm(c.language, c.forms, c.n).str(), c.expected)
        << c.language << " " << c.forms << " " << c.n;
  }
}

// Every rule over the same numbers: 0, 1, 2, 5, 11, 21, 1.5 and a large one. Each form names
// its index, so the expected text is the rule's index.
TEST(PluralFormTest, EveryRuleOverTheCommonNumbers) {
  // Six forms are enough for the longest rule, Arabic. The other rules simply leave the later ones
  // unused.
  const wchar_t* forms = L"0|1|2|3|4|5";
  const struct {
    const wchar_t* language;
    const wchar_t* expected[8];  // 0, 1, 2, 5, 11, 21, 1.5, 10^18 + 2
  } rules[] = {
      {L"ru", {L"2", L"0", L"1", L"2", L"2", L"0", L"3", L"1"}},
      {L"en", {L"1", L"0", L"1", L"1", L"1", L"1", L"1", L"1"}},
      {L"fr", {L"1", L"0", L"1", L"1", L"1", L"1", L"1", L"1"}},
      {L"kk", {L"1", L"0", L"1", L"1", L"1", L"1", L"1", L"1"}},
      {L"uz", {L"1", L"0", L"1", L"1", L"1", L"1", L"1", L"1"}},
      {L"ar", {L"0", L"1", L"2", L"3", L"4", L"4", L"5", L"5"}},
      {L"he", {L"2", L"0", L"1", L"2", L"2", L"2", L"2", L"2"}},
      {L"tk", {L"1", L"0", L"1", L"1", L"1", L"1", L"1", L"1"}},
      {L"zh", {L"0", L"0", L"0", L"0", L"0", L"0", L"0", L"0"}},
      {L"el", {L"1", L"0", L"1", L"1", L"1", L"1", L"1", L"1"}},
      {L"es", {L"1", L"0", L"1", L"1", L"1", L"1", L"1", L"1"}},
  };
  // The order must match the first six columns of expected, and the loop bound below is tied to
  // both.
  const std::uint64_t whole[] = {0, 1, 2, 5, 11, 21};
  for (const auto& rule : rules) {
    for (std::size_t i = 0; i < 6; ++i) {
      EXPECT_EQ(PluralForm(rule.language, forms, whole[i]).str(), rule.expected[i])
          << rule.language << " " << whole[i];
      // These small whole numbers are exact as doubles, so the result must not differ from the
      // integer call above.
      EXPECT_EQ(PluralForm(rule.language, forms, static_cast<double>(whole[i])).str(),
                rule.expected[i])
          << rule.language << " " << whole[i] << ".0";
    }
    EXPECT_EQ(PluralForm(rule.language, forms, 1.5).str(), rule.expected[6]) << rule.language;
    // This number ends in 02, so Russian picks index 1, as it does for 2, while Arabic picks 5, as
    // it does for 102.
    EXPECT_EQ(PluralForm(rule.language, forms, std::uint64_t{1000000000000000002ull}).str(),
              rule.expected[7])
        << rule.language;
  }
}

TEST(PluralFormTest, ArabicIndexes) {
  const wchar_t* forms = L"0|1|2|3|4|5";
  // 0, 1 and 2 have forms of their own as complete numbers. Beyond them the last two digits
  // decide: 110 ends in 10 and gives 3, 99 gives 4, and 102 ends in 02 and gives 5 rather than 2.
  const std::pair<std::uint64_t, const wchar_t*> cases[] = {
      {0, L"0"},
      {1, L"1"},
      {2, L"2"},
      {3, L"3"},
      {10, L"3"},
      {110, L"3"},
      {11, L"4"},
      {21, L"4"},
      {99, L"4"},
      {100, L"5"},
      {101, L"5"},
      {102, L"5"},
      {1000000000000000000ull, L"5"},
  };
  for (const auto& [n, expected] : cases) {
    EXPECT_EQ(PluralForm(L"ar", forms, n).str(), expected) << n;
  }
  // A fraction goes straight to the last form, while 3.0 is treated as the whole number 3.
  EXPECT_EQ(PluralForm(L"ar", forms, 2.5).str(), L"5");
  EXPECT_EQ(PluralForm(L"ar", forms, 3.0).str(), L"3");
}

struct FloatCase {
  const wchar_t* language;
  const wchar_t* forms;
  double x;
  const wchar_t* expected;
};

TEST(PluralFormTest, FractionsTakeTheFractionFormAndWholeDoublesTheWholeRule) {
  // Russian keeps its fourth form for fractions. 1e30 is beyond the range of std::uint64_t, where
  // a plain cast would be undefined, and must still give a form. In Hebrew 0.5 takes the first
  // form but -0.5 the last, so the sign matters there, unlike for -1.0 in Russian.
  const FloatCase cases[] = {
      {L"ru", L"рубль|рубля|рублей|дробь", 1.5, L"дробь"},
      {L"ru", L"рубль|рубля|рублей|дробь", 0.25, L"дробь"},
      {L"ru", L"рубль|рубля|рублей|дробь", 2.0, L"рубля"},
      {L"ru", L"рубль|рубля|рублей|дробь", 21.0, L"рубль"},
      {L"ru", L"рубль|рубля|рублей|дробь", 11.0, L"рублей"},
      {L"ru", L"рубль|рубля|рублей|дробь", 0.0, L"рублей"},
      {L"ru", L"рубль|рубля|рублей|дробь", -1.0, L"рубль"},  // the magnitude counts
      {L"ru", L"рубль|рубля|рублей|дробь", 1e30, L"рублей"},
      {L"en", L"one|other", 1.0, L"one"},
      {L"en", L"one|other", 1.5, L"other"},
      {L"he", L"1|2|many", 0.5, L"1"},
      {L"he", L"1|2|many", 1.5, L"many"},
      {L"he", L"1|2|many", -0.5, L"many"},
      {L"zh", L"a|b", 1.5, L"a"},
  };
  for (const FloatCase& c : cases) {
    EXPECT_EQ(PluralForm(c.language, c.forms, c.x).str(), c.expected)
        << c.language << " " << c.forms << " " << c.x;
  }
  // NaN equals no whole number, so it ends up with the fraction form.
  EXPECT_EQ(PluralForm(L"ru", L"a|b|c|nan", std::nan("")).str(), L"nan");
}

TEST(PluralFormTest, RussianIndexFunction) {
  // Pairs a number with a zero-based index into the forms: 1001 ends in 01 and gives 0, while 1012
  // ends in 12 and gives 2.
  const std::pair<std::uint64_t, int> cases[] = {{0, 2},   {1, 0},   {2, 1},    {4, 1},   {5, 2},
                                                 {11, 2},  {12, 2},  {14, 2},   {21, 0},  {22, 1},
                                                 {111, 2}, {112, 2}, {1001, 0}, {1012, 2}};
  for (const auto& [n, index] : cases) EXPECT_EQ(PluralFormRussian(n), index) << n;
}

TEST(PluralFormTest, LanguagesWithoutARuleGiveAnEmptyForm) {
  // "be" and "ja" are among the supported languages, yet have no plural rule. Callers get an empty
  // form instead of an exception and must be ready for it.
  for (const wchar_t* language : {L"be", L"de", L"x", L"ja-JP"}) {
    EXPECT_TRUE(PluralForm(language, L"a|b", std::uint64_t{2}).empty()) << language;
    EXPECT_TRUE(PluralForm(language, L"a|b", 2.5).empty()) << language;
  }
}

TEST(PluralFormTest, TheLastFormStandsInForOneMissingForm) {
  // The last form is used when the wanted index is just one past the end. Here 3 needs index 2 and
  // the text has indexes 0 and 1, so "2" is returned.
  EXPECT_EQ(PluralForm(L"he", L"1|2", std::uint64_t{3}).str(), L"2");
  EXPECT_EQ(PluralForm(L"ru", L"один|два", std::uint64_t{5}).str(), L"два");
  EXPECT_EQ(PluralForm(L"en", L"only", std::uint64_t{2}).str(), L"only");
  EXPECT_EQ(PluralForm(L"ru", L"a|b|c|d|e|f", std::uint64_t{5}).str(), L"c");  // extras ignored
  EXPECT_EQ(PluralForm(L"en", L"a||c", std::uint64_t{2}).str(), L"");          // an empty form
  // An empty piece between two bars counts as a form that is present, so the last form does not
  // replace it.
  EXPECT_EQ(PluralForm(L"ru", L"a||c", std::uint64_t{2}).str(), L"");
}

TEST(PluralFormTest, TooFewFormsThrowWithTheCount) {
  // Russian 5 needs index 2 but has one form, which is too far past the end for the last form to
  // stand in. The message asks for 4 forms even for a whole number, as the fraction form is
  // included. With no forms at all and index 0 wanted, as for "en" with 1, a different message
  // appears.
  struct Case {
    const wchar_t* language;
    const wchar_t* forms;
    std::uint64_t n;
    const wchar_t* details;
  } cases[] = {
      {L"ru", L"один", 5,
       L"Для русского языка должно быть задано 4 множественные формы слова, а не 1"},
      {L"en", L"", 2,
       L"Для английского языка должно быть задано 2 множественные формы слова, а не 0"},
      {L"ar", L"0|1", 100,
       L"Для арабского языка должно быть задано 6 множественные формы слова, а не 2"},
      {L"en", L"", 1, L"Current value is not splitted out"},
      {L"zh", L"", 1, L"Current value is not splitted out"},
  };
  for (const Case& c : cases) {
    try {
      PluralForm(c.language, c.forms, c.n);
      ADD_FAILURE() << c.language << " " << c.forms;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Details(), c.details);
    }
  }
}

}  // namespace
}  // namespace quor::lang
