// Parsing password filter descriptions and masking parameter values with them.
#include "core/config/password_filter.h"

#include <exception>
#include <string>
#include <utility>

#include "core/config/configuration_provider.h"
#include "core/config/detail/password_filter.h"
#include "core/text/error_log.h"
#include "core/text/exception.h"
#include "core/text/format.h"
#include "core/values/hash_table.h"
#include "core/values/mixed_array.h"

namespace quor {
namespace {

// Turns a JSON description into compiled filters and uses them to hide secrets in a parameter's
// value before it is logged. ParsePasswordFilters builds a list from the configured description,
// while BuiltInPasswordFilters supplies a fixed one; MaskWithFilters applies whichever list it is
// given. It hides the whole value when the name itself tells of a secret, and otherwise runs each
// selected filter in list order over the result of the one before. Errors in a description are
// logged and give no list, and errors while masking give the mask.
constexpr wchar_t kStandardMask[] = L"***";
constexpr wchar_t kElementError[] =
    L"Ошибка разбора фильтра паролей из параметра \"%1%\" c индексом %2% и значением \"%3%\": %4%";
constexpr wchar_t kDescriptionError[] =
    L"Ошибка разбора фильтра паролей из параметра \"%1%\" со значением \"%2%\": %3%";
constexpr wchar_t kUnknownError[] = L"Неизвестная ошибка";

// The error text of the exception in flight, a fixed text for one that is no standard exception.
std::wstring CurrentErrorText() { return DescribeCurrentException().value_or(kUnknownError); }

void AddTypeBit(std::uint64_t& mask, const AnyValue& value) {
  if (value.Type() != AnyValue::ValueType::Int) return;
  mask |=
      CloudConfigTypeBit(static_cast<CloudConfigType>(static_cast<std::int32_t>(value.GetInt())));
}

// Members of an unexpected type are passed over as if absent. An invalid regular expression throws
// from emplace, and ParsePasswordFilters catches that. Without a "filter" text the filter has
// nothing to replace, and MaskWithFilters skips it.
PasswordFilter ReadFilter(const HashTable& object) {
  PasswordFilter filter;
  if (const AnyValue* types = object.TryGet(L"types")) {
    if (types->Type() == AnyValue::ValueType::Int) {
      AddTypeBit(filter.types, *types);
    } else if (types->Type() == AnyValue::ValueType::Array) {
      for (const AnyValue& item : types->GetArray()) AddTypeBit(filter.types, item);
    }
  }
  if (const AnyValue* name = object.TryGet(L"name");
      name && name->Type() == AnyValue::ValueType::Text) {
    filter.name.emplace(name->GetText().str());
  }
  if (const AnyValue* and_op = object.TryGet(L"and_op");
      and_op && and_op->Type() == AnyValue::ValueType::Bool) {
    filter.and_op = and_op->GetBool();
  }
  if (const AnyValue* expression = object.TryGet(L"filter");
      expression && expression->Type() == AnyValue::ValueType::Text) {
    filter.filter.emplace(expression->GetText().str());
  }
  return filter;
}

bool Selects(const PasswordFilter& filter, StringView name, CloudConfigType type) {
  const bool has_types = filter.types != 0;
  const bool has_name = filter.name.has_value();
  // A filter with neither condition applies to every parameter.
  if (!has_types && !has_name) return true;
  const bool type_passes = has_types && (filter.types & CloudConfigTypeBit(type)) != 0;
  const bool name_passes =
      has_name && boost::regex_match(name.data(), name.data() + name.size(), *filter.name);
  if (has_types && has_name && filter.and_op) return type_passes && name_passes;
  // With one condition the missing one counts as false, so the other decides alone; with both and
  // no and_op, either is enough.
  return type_passes || name_passes;
}

// Replaces every non-overlapping match of the expression by the mask, keeping the first (and,
// with three groups, the third) group around it.
std::wstring ReplaceMatches(const std::wstring& text, const boost::wregex& expression,
                            const std::wstring& mask) {
  // Group counts other than 2 and 3 replace the whole match. With two groups, (user=)(\w+) turns
  // "user=bob;x" into "user=***;x"; with three, (a)(b)(c) turns "xabcy" into "xa***cy".
  const unsigned groups = expression.mark_count();
  std::wstring out;
  auto last = text.begin();
  for (boost::wsregex_iterator it(text.begin(), text.end(), expression), end; it != end; ++it) {
    const auto& match = *it;
    out.append(last, match[0].first);
    if (groups == 2 || groups == 3) out.append(match[1].first, match[1].second);
    out += mask;
    if (groups == 3) out.append(match[3].first, match[3].second);
    last = match[0].second;
  }
  out.append(last, text.end());
  return out;
}

wchar_t FoldCase(wchar_t c) noexcept {
  if (c >= L'A' && c <= L'Z') return c + (L'a' - L'A');
  if (c >= L'\u0410' && c <= L'\u042F') return c + 0x20;  // А..Я
  // Ё lies outside the А..Я range and its small letter is 0x50 away, not 0x20.
  if (c == L'\u0401') return L'\u0451';                   // Ё
  return c;
}

}  // namespace

std::wstring BasicConfigurationProvider::MaskingText(StringView, StringView) const { return {}; }

// Gives null for anything but a non-empty array. One bad element rejects the whole list, so a
// description is never applied in part. Elements that are no objects are skipped, and a list made
// of them alone is empty but not null.
std::shared_ptr<const PasswordFilterList> ParsePasswordFilters(const AnyValue& description) {
  if (description.Type() != AnyValue::ValueType::Array) return nullptr;
  const MixedArray& elements = description.GetArray();
  if (elements.Size() == 0) return nullptr;
  try {
    auto list = std::make_shared<PasswordFilterList>();
    long index = 0;
    for (const AnyValue& element : elements) {
      if (element.Type() == AnyValue::ValueType::Object) {
        try {
          list->filters.push_back(ReadFilter(element.GetObject()));
        } catch (...) {
          LogError(Format(kElementError, StringView(kPasswordFiltersParameter), index, element,
                          CurrentErrorText()));
          return nullptr;
        }
      }
      // Counts skipped elements too, so the logged index is the zero-based position in the array:
      // in [5, {"name":"("}] the bad element is 1.
      ++index;
    }
    return list;
  } catch (...) {
    try {
      LogError(Format(kDescriptionError, StringView(kPasswordFiltersParameter), description,
                      CurrentErrorText()));
    } catch (...) {
    }
    return nullptr;
  }
}

std::shared_ptr<const PasswordFilterList> BuiltInPasswordFilters() {
  static const std::shared_ptr<const PasswordFilterList> list = [] {
    auto made = std::make_shared<PasswordFilterList>();
    PasswordFilter whole;
    whole.filter.emplace(L"^.*$");
    whole.types = CloudConfigTypeBit(CloudConfigType::Password);
    made->filters.push_back(std::move(whole));
    // Every JSON string member value as a whole, escaped quotes included: stopping at the first
    // quote would leave the tail after an escaped quote in the clear.
    PasswordFilter members;
    // Three groups, so ReplaceMatches keeps the first and third, the quotes and colon around the
    // value: {"a":"x\"y"} becomes {"a":"***"}.
    members.filter.emplace(LR"((":\s*")((?:[^"\\]|\\.)*)("))");
    members.types = CloudConfigTypeBit(CloudConfigType::PasswordMap);
    made->filters.push_back(std::move(members));
    return made;
  }();
  return list;
}

namespace detail {

// Only text is folded, so word must be given in lower case. In "MyPwd" the word "pwd" is found at
// offset 2.
bool ContainsNoCase(StringView text, std::wstring_view word) noexcept {
  if (word.size() > text.size()) return false;
  for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
    std::size_t j = 0;
    while (j < word.size() && FoldCase(text.data()[i + j]) == word[j]) ++j;
    if (j == word.size()) return true;
  }
  return false;
}


bool IsSecretName(StringView name) noexcept {
  return ContainsNoCase(name, L"парол") || ContainsNoCase(name, L"password") ||
         ContainsNoCase(name, L"secret") || ContainsNoCase(name, L"token");
}

std::wstring MaskWithFilters(const PasswordFilterList& filters, StringView name, StringView value,
                             CloudConfigType type, StringView hint) noexcept {
  try {
    std::wstring mask;
    if (auto* provider = Factory::Find<BasicConfigurationProvider>()) {
      mask = provider->MaskingText(value, hint);
    }
    if (mask.empty()) mask = kStandardMask;
    // Decided before the filters, so a secret name hides the value whatever its type and even with
    // an empty list.
    if (IsSecretName(name)) return mask;
    std::wstring result = value.str();
    for (const PasswordFilter& filter : filters.filters) {
      if (!filter.filter || !Selects(filter, name, type)) continue;
      if (!boost::regex_search(result, *filter.filter)) continue;
      // The next filter sees this masked text, not the original value, so the order of the list
      // matters.
      result = ReplaceMatches(result, *filter.filter, mask);
    }
    return result;
  } catch (...) {
    // A log line with a hidden value is better than one that leaks it or none at all.
    try {
      return kStandardMask;
    } catch (...) {
      // Even the mask could not be built. An exception leaving this noexcept function would end
      // the process, so an empty text is returned.
      return {};
    }
  }
}

}  // namespace detail
}  // namespace quor
