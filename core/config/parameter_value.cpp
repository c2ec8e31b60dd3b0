// Parameter values: construction, text forms, natural types and equality.
#include "core/config/parameter_value.h"

#include <utility>

#include "core/text/format.h"
#include "core/values/date_time_text.h"

namespace quor {
namespace {

// Builds configuration values and derives their texts and types from the kind of value held, which
// is the index of the variant's alternative. Make without a text computes one through
// ToStoredText, which puts array brackets around what ToDisplayText gives; ToDisplayText in turn
// joins array items with JoinItems. The declared type is stored as given and is not checked
// against the kind.
template <class T>
std::wstring JoinItems(const OptArray<T>& items, bool quote) {
  std::wstring out;
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += L',';
    first = false;
    // An absent item still takes its place, so the positions hold: {1, absent, 3} gives 1,null,3.
    if (!item) {
      out += L"null";
    } else if constexpr (std::is_same_v<T, std::wstring>) {
      // Unescaped on purpose: this is the display form, not JSON.
      if (quote) out += L'"';
      out += *item;
      if (quote) out += L'"';
    } else {
      out += Format(L"%1%", *item);
    }
  }
  return out;
}

}  // namespace

ParameterValue::ParameterValue(Variant value, std::wstring text, CloudConfigType type)
    : value_(std::move(value)), type_(type) {
  // A text value is its own text form, so text_ stays empty and TextForm reads the value instead.
  // No second copy is kept that could differ.
  if (value_.index() != kText) text_ = std::move(text);
}

std::shared_ptr<ParameterValue> ParameterValue::Make(Variant value, std::wstring text,
                                                     CloudConfigType type) {
  return std::make_shared<ParameterValue>(std::move(value), std::move(text), type);
}

std::shared_ptr<ParameterValue> ParameterValue::Make(Variant value, CloudConfigType type) {
  // Computed before value is moved from on the next line. A text value gets an empty text, which
  // the constructor ignores.
  std::wstring text = value.index() == kText ? std::wstring() : ToStoredText(value);
  return Make(std::move(value), std::move(text), type);
}

StringView ParameterValue::TextForm() const noexcept {
  // get_if gives null for another kind where std::get would throw, which must not happen in a
  // noexcept method.
  if (const auto* text = std::get_if<kText>(&value_)) return *text;
  return text_;
}

CloudConfigType ParameterValue::NaturalType() const noexcept {
  // One entry per alternative of Variant, in the same order. A new kind needs its entry here, or
  // the lookup picks a wrong type or reads past the end. Example: a real has index 3 and gives
  // Number, as an integer with index 2 does.
  static constexpr CloudConfigType kNatural[] = {
      CloudConfigType::String,          CloudConfigType::Boolean,     CloudConfigType::Number,
      CloudConfigType::Number,          CloudConfigType::Time,        CloudConfigType::Date,
      CloudConfigType::DateTime,        CloudConfigType::PasswordMap, CloudConfigType::AnyValue,
      CloudConfigType::ArrayString,     CloudConfigType::ArrayNumber, CloudConfigType::ArrayNumber,
      CloudConfigType::ClusterEndpoint,
  };
  return kNatural[value_.index()];
}

std::wstring ParameterValue::ToDisplayText(const Variant& value) {
  switch (value.index()) {
    case kText:
      return std::get<kText>(value);
    case kBoolean:
      return std::get<kBoolean>(value) ? L"true" : L"false";
    case kInteger:
      return Format(L"%1%", std::get<kInteger>(value));
    case kReal:
      return Format(L"%1%", std::get<kReal>(value));
    case kTime:
      return Format(L"%1%", std::get<kTime>(value));
    case kDate:
      return Format(L"%1%", std::get<kDate>(value));
    case kDateTime:
      return Format(L"%1%", std::get<kDateTime>(value));
    case kHashTable:
      return std::get<kHashTable>(value).ToString();
    case kAnyValue:
      return std::get<kAnyValue>(value).ToString();
    case kTextArray:
      // The quotes keep a text item "null" apart from an absent one, which is written as bare
      // null.
      return JoinItems(std::get<kTextArray>(value), true);
    case kIntegerArray:
      return JoinItems(std::get<kIntegerArray>(value), false);
    case kRealArray:
      return JoinItems(std::get<kRealArray>(value), false);
    case kClusterEndpoint:
      return Format(L"%1%", std::get<kClusterEndpoint>(value));
  }
  // Every alternative has its case above, so only a variant left without a value gets here.
  return {};
}

std::wstring ParameterValue::ToStoredText(const Variant& value) {
  std::wstring text = ToDisplayText(value);
  const std::size_t kind = value.index();
  if (kind == kTextArray || kind == kIntegerArray || kind == kRealArray) {
    text.insert(text.begin(), L'[');
    text += L']';
  }
  return text;
}

bool ParameterValue::operator==(const ParameterValue& other) const {
  // std::variant compares the kind first, then the alternatives with their own ==, which gives
  // floating-point equality for reals and item-wise equality (absent equals absent) for arrays.
  return value_ == other.value_;
}

}  // namespace quor
