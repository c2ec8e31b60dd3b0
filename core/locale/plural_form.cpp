// The plural rules of the supported languages and the selection of a form by its index.
#include "core/locale/plural_form.h"

#include <cfloat>
#include <cmath>
#include <string>

#include "core/text/exception.h"
#include "core/text/format.h"

namespace quor::lang {
namespace {

using WholeRule = std::size_t (*)(std::uint64_t n);

struct PluralRule {
  const wchar_t* code;
  const wchar_t* name;   // the language's name as the error message declines it
  unsigned long forms;   // how many forms the message names as required
  WholeRule whole;       // null: always the first form, unchecked (languages without plurals)
  std::size_t fraction;  // the form of a number with a fraction
  bool hebrew_fraction;  // Hebrew takes form 0 for 0 < x < 1
};

std::size_t OneOther(std::uint64_t n) { return n == 1 ? 0 : 1; }
std::size_t Russian(std::uint64_t n) { return static_cast<std::size_t>(PluralFormRussian(n)); }
std::size_t Arabic(std::uint64_t n) {
  if (n <= 2) return static_cast<std::size_t>(n);
  const std::uint64_t m = n % 100;
  if (m >= 3 && m <= 10) return 3;
  if (m >= 11) return 4;
  return 5;
}
std::size_t Hebrew(std::uint64_t n) { return n == 1 ? 0 : n == 2 ? 1 : 2; }

// Tried in this order; the order decides which rule a one-letter language takes.
constexpr PluralRule kRules[] = {
    {L"ru", L"русского", 4, &Russian, 3, false},
    {L"en", L"английского", 2, &OneOther, 1, false},
    {L"fr", L"французского", 2, &OneOther, 1, false},
    {L"kk", L"казахского", 2, &OneOther, 1, false},
    {L"uz", L"узбекского", 2, &OneOther, 1, false},
    {L"ar", L"арабского", 6, &Arabic, 5, false},
    {L"he", L"иврит", 3, &Hebrew, 2, true},
    {L"tk", L"туркменского", 2, &OneOther, 1, false},
    {L"zh", L"", 0, nullptr, 0, false},
    {L"el", L"греческого", 2, &OneOther, 1, false},
    {L"es", L"испанского", 2, &OneOther, 1, false},
};

constexpr wchar_t kTooFewForms[] =
    L"Для %1% языка должно быть задано %2% множественные формы слова, а не %3%";

const PluralRule* FindRule(StringView language) {
  const std::wstring_view lang = language.sv().substr(0, 2);
  for (const PluralRule& rule : kRules) {
    const std::wstring_view code(rule.code);
    if (lang.size() == 2 ? lang == code : code.substr(0, lang.size()) == lang) return &rule;
  }
  return nullptr;
}

// Form `index` of the "|"-separated text. When the text runs out exactly at the index, its last
// form stands in (so a two-form text serves a rule that wants three); fewer forms than that throw.
StringView SelectPluralForm(StringView forms, std::size_t index, const PluralRule& rule) {
  const std::wstring_view text = forms.sv();
  if (text.empty()) {
    if (index == 0) throw Exception(L"Current value is not splitted out");
    throw Exception(Format(kTooFewForms, StringView(rule.name), rule.forms, 0ul));
  }
  std::size_t begin = 0;
  std::size_t count = 0;  // forms read so far
  StringView current;
  while (begin <= text.size()) {
    std::size_t end = text.find(L'|', begin);
    if (end == std::wstring_view::npos) end = text.size();
    current = StringView(text.data() + begin, end - begin);
    ++count;
    if (count == index + 1) return current;
    begin = end + 1;
  }
  if (count == index) return current;
  throw Exception(
      Format(kTooFewForms, StringView(rule.name), rule.forms, static_cast<unsigned long>(count)));
}

StringView FirstForm(StringView forms) {
  const std::size_t bar = forms.sv().find(L'|');
  if (forms.empty()) throw Exception(L"Current value is not splitted out");
  return bar == std::wstring_view::npos ? forms : forms.substr(0, bar);
}

}  // namespace

int PluralFormRussian(std::uint64_t n) noexcept {
  const std::uint64_t d = n % 10;
  const std::uint64_t h = n % 100;
  if (d == 1 && h != 11) return 0;
  if (d >= 2 && d <= 4 && (h < 12 || h > 14)) return 1;
  return 2;
}

StringView PluralForm(StringView language, StringView forms, std::uint64_t n) {
  const PluralRule* rule = FindRule(language);
  if (!rule) return {};
  if (!rule->whole) return FirstForm(forms);
  return SelectPluralForm(forms, rule->whole(n), *rule);
}

StringView PluralForm(StringView language, StringView forms, double x) {
  const PluralRule* rule = FindRule(language);
  if (!rule) return {};
  if (!rule->whole) return FirstForm(forms);
  double integral = 0;
  const double fraction = std::isnan(x) ? 1.0 : std::modf(std::fabs(x), &integral);
  if (fraction < DBL_EPSILON) {
    // Whole numbers beyond 64 bits cannot be told apart by any rule: take the largest one.
    const std::uint64_t n = integral >= 18446744073709551615.0
                                ? ~std::uint64_t{0}
                                : static_cast<std::uint64_t>(integral);
    return SelectPluralForm(forms, rule->whole(n), *rule);
  }
  std::size_t index = rule->fraction;
  if (rule->hebrew_fraction && x > 0 && x < 1) index = 0;
  return SelectPluralForm(forms, index, *rule);
}

}  // namespace quor::lang
