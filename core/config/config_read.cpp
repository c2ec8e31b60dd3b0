// Typed reads of configuration parameters: the conversion table, the mismatch messages, the
// getters with defaults and the converted values that cached options share.
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "core/config/config.h"
#include "core/config/detail/config_impl.h"
#include "core/text/char_class.h"
#include "core/text/compare.h"
#include "core/text/error_log.h"
#include "core/text/format.h"
#include "core/text/from_string.h"
#include "core/text/internal_error_core.h"
#include "core/text/internal_error_format.h"
#include "core/text/json_escape.h"
#include "core/text/number_prefix.h"
#include "core/text/translate.h"
#include "core/text/trim.h"
#include "core/values/date_time_text.h"
#include "core/values/mixed_array.h"

namespace quor {
namespace {

// Turns stored parameter values into the types callers ask for. A read notes the name, takes a
// snapshot of the parameters, picks the front layer entry and hands it to ConvertForRead, which
// calls the Convert overload for the type and turns a failed conversion into a warning or an
// exception. The getters with defaults are thin wrappers over a non-strict TryGet.
// GetConvertedValue instead stores its result in a cache guarded by cache_mutex_ and returns a
// plain pointer, so later reads of the same value skip the conversion.
constexpr wchar_t kOutOfRange[] =
    L"Значение параметра \"%1%\" выходит за пределы допустимых значений запрашиваемого типа "
    L"данных \"%2%\": \"%3%\".";
constexpr wchar_t kUnknownMismatch[] =
    L"Значение параметра \"%1%\" не соответствует запрашиваемому типу данных \"%2%\": \"%3%\".";
// The placeholder numbers follow the argument order in ConvertForRead, not the order in the
// sentence: %4% is the declared type although it is printed second.
constexpr wchar_t kTypedMismatch[] =
    L"Значение параметра \"%1%\" типа \"%4%\" не соответствует запрашиваемому типу данных "
    L"\"%2%\": \"%3%\".";
constexpr wchar_t kStringReadAs[] =
    L"Значение параметра \"%1%\" типа \"String\" извлечено с типом данных \"%2%\". Необходимо "
    L"задавать реальный тип значения параметра.";
constexpr wchar_t kArrayStringAsAny[] =
    L"Значение параметра \"%1%\" типа \"ArrayString\" извлечено с типом данных "
    L"\"quor::AnyValue\". Необходимо запрашивать тип данных \"quor::ArrayString\".";
constexpr wchar_t kArrayNumberAsAny[] =
    L"Значение параметра \"%1%\" типа \"ArrayNumber\" извлечено с типом данных "
    L"\"quor::AnyValue\". Необходимо запрашивать тип данных \"quor::ArrayInt64\" или "
    L"\"quor::ArrayDouble\".";
constexpr wchar_t kReadError[] = L"Ошибка при чтении параметра \"%1%\": %2%";
constexpr wchar_t kNotSet[] = L"Значение параметра \"%1%\" не задано.";
constexpr wchar_t kClustersPrefix[] = L"clusters.";

using PV = ParameterValue;

// Tests the declared type as well as the storage kind, because a value stored as text may be
// declared as something other than String.
bool IsStringText(const PV& v) {
  return v.Kind() == PV::kText && v.Type() == CloudConfigType::String;
}

// The type name in messages: what the platform's type information calls T.
template <class T>
std::wstring TypeName() {
  // The spelling comes from the compiler's typeid name, so the text of the messages differs
  // between platforms.
  return Format(L"%1%", std::string_view(typeid(T).name()));
}

// The conversion table: one overload per requested type. Sets out_of_range when a number did
// not fit.
std::optional<std::wstring> Convert(const PV& v, std::wstring*, bool&) {
  // Gives a result for every kind, so a read as text never reaches the mismatch branch of
  // ConvertForRead.
  return v.TextForm().str();
}

std::optional<bool> Convert(const PV& v, bool*, bool&) {
  switch (v.Kind()) {
    case PV::kText: {
      // A text declared Unknown is refused even if it says "true": a non-strict read then logs a
      // warning and the getter returns its default.
      if (v.Type() != CloudConfigType::String) return {};
      const StringView text = v.TextForm();
      // The last argument is the length of the word and has to change together with it.
      if (EqualsNoCase(text, L"да", 2) || EqualsNoCase(text, L"true", 4)) return true;
      if (EqualsNoCase(text, L"нет", 3) || EqualsNoCase(text, L"false", 5)) return false;
      return {};
    }
    case PV::kBoolean:
      return std::get<PV::kBoolean>(v.Value());
    case PV::kAnyValue: {
      const AnyValue& any = std::get<PV::kAnyValue>(v.Value());
      if (any.Type() == AnyValue::ValueType::Bool) return any.GetBool();
      return {};
    }
    default:
      return {};
  }
}

std::optional<long> Convert(const PV& v, long*, bool&) {
  switch (v.Kind()) {
    case PV::kText: {
      if (v.Type() != CloudConfigType::String) return {};
      const auto [number, whole] = detail::TryParseInt64(v.TextForm());
      // A text that is not a number as a whole is a mismatch; the part parsed so far is dropped.
      if (!whole) return {};
      return static_cast<long>(number);
    }
    case PV::kInteger:
      return std::get<PV::kInteger>(v.Value());
    case PV::kAnyValue: {
      const AnyValue& any = std::get<PV::kAnyValue>(v.Value());
      if (any.Type() == AnyValue::ValueType::Int) return static_cast<long>(any.GetInt());
      return {};
    }
    default:
      return {};
  }
}

// Separates a number that is too large from a text that is no number, so that ConvertForRead can
// pick the out-of-range message. With a 32-bit int, 3000000000 is above 2147483647, so the flag is
// set and nothing is returned.
std::optional<int> NarrowToInt(std::int64_t number, bool& out_of_range) {
  if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max()) {
    out_of_range = true;
    return {};
  }
  return static_cast<int>(number);
}

// Differs from the long overload in two ways: text of any declared type is parsed, and an AnyValue
// is not unpacked. A text "42" declared Unknown therefore reads as 42 here but gives nothing when
// read as long.
std::optional<int> Convert(const PV& v, int*, bool& out_of_range) {
  switch (v.Kind()) {
    case PV::kText: {
      const auto [number, whole] = detail::TryParseInt64(v.TextForm());
      if (!whole) return {};
      return NarrowToInt(number, out_of_range);
    }
    case PV::kInteger:
      return NarrowToInt(std::get<PV::kInteger>(v.Value()), out_of_range);
    default:
      return {};
  }
}

std::optional<DateTime> Convert(const PV& v, DateTime*, bool&) {
  if (v.Kind() == PV::kDateTime) return std::get<PV::kDateTime>(v.Value());
  if (!IsStringText(v)) return {};
  // A text that is no date becomes an ordinary mismatch. Without this catch the caller would not
  // get ParameterValueTypeMismatch. As the value is declared String here, that exception is thrown
  // in non-strict reads too.
  try {
    return FromString<DateTime>(v.TextForm());
  } catch (const DeStringifyError&) {
    return {};
  }
}

template <class T>
AnyValue ArrayToAny(const OptArray<T>& items) {
  MixedArray array;
  for (const auto& item : items) {
    // An absent item is added as a null and not skipped, so the other items keep their positions.
    if (!item) {
      array.AddNull();
    } else if constexpr (std::is_same_v<T, std::wstring>) {
      array.AddText(*item);
    } else {
      array.Add(*item);
    }
  }
  return AnyValue(std::move(array));
}

std::optional<AnyValue> Convert(const PV& v, AnyValue*, bool&) {
  const auto& value = v.Value();
  switch (v.Kind()) {
    case PV::kText:
      return AnyValue(std::get<PV::kText>(value));
    case PV::kBoolean:
      return AnyValue(std::get<PV::kBoolean>(value));
    case PV::kInteger:
      return AnyValue(std::get<PV::kInteger>(value));
    case PV::kReal:
      return AnyValue(std::get<PV::kReal>(value));
    case PV::kHashTable:
      return AnyValue(std::get<PV::kHashTable>(value));
    case PV::kAnyValue:
      return std::get<PV::kAnyValue>(value);
    case PV::kTextArray:
      return ArrayToAny(std::get<PV::kTextArray>(value));
    case PV::kIntegerArray:
      return ArrayToAny(std::get<PV::kIntegerArray>(value));
    case PV::kRealArray:
      return ArrayToAny(std::get<PV::kRealArray>(value));
    // Kinds without a case, such as kDateTime and kClusterEndpoint, end as a mismatch.
    default:
      return {};
  }
}

std::optional<OptArray<std::wstring>> Convert(const PV& v, OptArray<std::wstring>*, bool&) {
  if (v.Kind() == PV::kTextArray) return std::get<PV::kTextArray>(v.Value());
  if (!IsStringText(v)) return {};
  return detail::ParseBracketedStringArray(v.TextForm());
}

std::optional<ClusterEndpoint> Convert(const PV& v, ClusterEndpoint*, bool&) {
  if (v.Kind() == PV::kClusterEndpoint) return std::get<PV::kClusterEndpoint>(v.Value());
  if (!IsStringText(v)) return {};
  ClusterEndpoint endpoint;
  if (!ClusterEndpoint::TryParse(v.TextForm(), nullptr, &endpoint)) return {};
  return endpoint;
}

// Steps 4 to 6 of a typed read of one value.
template <class T>
std::optional<T> ConvertForRead(StringView name, const PV& value, bool strict) {
  bool out_of_range = false;
  std::optional<T> result;
  try {
    // The null pointer only selects the overload by its type and is not dereferenced.
    result = Convert(value, static_cast<T*>(nullptr), out_of_range);
  } catch (const ParameterValueTypeMismatch&) {
    throw;
  } catch (const Exception& e) {
    ThrowInternalErrorFormat(kReadError, name, e.Details());
  }
  if (!result) {
    const std::wstring type_name = TypeName<T>();
    // The masked text goes into both the log record and the exception. A new message here should
    // use it too, not the raw value.
    const std::wstring safe =
        Config::MakeSafetyValue(name, value.TextForm(), value.Type(), StringView());
    std::wstring message;
    if (out_of_range) {
      message = Format(kOutOfRange, name, type_name, safe);
    } else if (value.Type() == CloudConfigType::Unknown) {
      message = Format(kUnknownMismatch, name, type_name, safe);
    } else {
      message = Format(kTypedMismatch, name, type_name, safe, value.Type());
    }
    if (strict || value.Type() != CloudConfigType::Unknown) {
      // Logging comes first because the throw moves the message away.
      LogError(message);
      throw ParameterValueTypeMismatch(std::move(message));
    }
    LogWarning(message);
    return {};
  }
  // Reads as text or int stay silent. Another type read from a String value succeeds but logs a
  // warning on each conversion: "true" declared String gives GetBoolOr true plus a record.
  if constexpr (!std::is_same_v<T, std::wstring> && !std::is_same_v<T, int>) {
    if (value.Type() == CloudConfigType::String) {
      LogWarning(Format(kStringReadAs, name, TypeName<T>()));
    }
  }
  if constexpr (std::is_same_v<T, AnyValue>) {
    if (value.Kind() == PV::kTextArray) {
      LogWarning(Format(kArrayStringAsAny, name));
    } else if (value.Kind() == PV::kIntegerArray || value.Kind() == PV::kRealArray) {
      LogWarning(Format(kArrayNumberAsAny, name));
    }
  }
  return result;
}

// Maps a requested type to the storage kind that GetConvertedValue looks for in the slot and the
// cache. A type without a branch stops the build at the static_assert.
template <class T>
constexpr std::size_t KindOf() {
  if constexpr (std::is_same_v<T, bool>) {
    return PV::kBoolean;
  } else if constexpr (std::is_same_v<T, long>) {
    return PV::kInteger;
  } else {
    static_assert(std::is_same_v<T, OptArray<std::wstring>>);
    return PV::kTextArray;
  }
}

}  // namespace

ParameterValueTypeMismatch::ParameterValueTypeMismatch(std::wstring&& details)
    : Exception(-1, std::move(details), lang::Translate(StringView(kInternalErrorMessage))) {}

std::vector<const std::type_info*> ParameterValueTypeMismatch::TypeHierarchy() const {
  return AppendType<ParameterValueTypeMismatch>(Exception::TypeHierarchy());
}

namespace detail {

// Returns nothing for malformed text, and an empty array for "[]". For the text ["a", null] the
// size is 11 and end is 10: the quoted item leaves pos at 4, the comma and the space move it to 6,
// and null moves it to 10, which ends the loop with two items.
std::optional<OptArray<std::wstring>> ParseBracketedStringArray(StringView text) {
  const std::size_t size = text.size();
  // The length test comes first, since for an empty text size - 1 would wrap around and index out
  // of bounds.
  if (size < 2 || text[0] != L'[' || text[size - 1] != L']') return {};
  const std::size_t end = size - 1;  // the closing bracket; items lie before it
  const wchar_t* data = text.data();
  OptArray<std::wstring> items;
  std::size_t pos = 1;
  auto skip_space = [&] {
    while (pos < end && IsSpace(data[pos])) ++pos;
  };
  bool first = true;
  for (;;) {
    skip_space();
    if (pos == end) break;
    // Each item after the first needs a comma before it, so two items parted only by a space are
    // refused.
    if (!first) {
      if (data[pos] != L',') return {};
      ++pos;
      skip_space();
      if (pos == end) return {};  // a separator with no item after it
    }
    first = false;
    // The length test keeps the comparison in front of the closing bracket. A longer word such as
    // nullx passes here but fails on the next turn, where a comma is expected.
    if (end - pos >= 4 && StringView(data + pos, 4).sv() == L"null") {
      items.emplace_back();
      pos += 4;
      continue;
    }
    if (data[pos] != L'"') return {};
    // The closing quote is the first one not escaped: preceded by an even run of backslashes.
    std::size_t close = pos + 1;
    // One backslash before a quote makes the quote part of the item. Two are an escaped backslash,
    // so the quote after them closes the item.
    std::size_t backslashes = 0;
    for (; close < end; ++close) {
      if (data[close] == L'"' && backslashes % 2 == 0) break;
      backslashes = data[close] == L'\\' ? backslashes + 1 : 0;
    }
    if (close == end) return {};
    // The text between the quotes is unescaped only now, because the search for the closing quote
    // needs the raw backslashes.
    items.emplace_back(JsonUnescape(StringView(data + pos + 1, close - pos - 1)));
    pos = close + 1;
  }
  return items;
}

}  // namespace detail

// Relies on each entry list being ordered with the winning layer at the front. The returned
// pointer is owned by the table, so the caller must keep the snapshot alive while using it.
const ParameterValue* Config::Impl::Parameters::Effective(StringView name) const {
  const auto it = table.find(name.sv());
  if (it == table.end() || it->second.empty()) return nullptr;
  return it->second.front().value.get();
}

template <class T>
std::optional<T> Config::Impl::Parameters::TryGet(StringView name, bool strict) const {
  const ParameterValue* value = Effective(name);
  if (value == nullptr) return {};
  return ConvertForRead<T>(name, *value, strict);
}

template std::optional<std::wstring> Config::Impl::Parameters::TryGet(StringView, bool) const;
template std::optional<bool> Config::Impl::Parameters::TryGet(StringView, bool) const;
template std::optional<long> Config::Impl::Parameters::TryGet(StringView, bool) const;
template std::optional<int> Config::Impl::Parameters::TryGet(StringView, bool) const;
// DateTime and AnyValue are instantiated for Parameters but not for Config::TryGet below, so they
// can be read only through a Parameters object.
template std::optional<DateTime> Config::Impl::Parameters::TryGet(StringView, bool) const;
template std::optional<AnyValue> Config::Impl::Parameters::TryGet(StringView, bool) const;
template std::optional<OptArray<std::wstring>> Config::Impl::Parameters::TryGet(StringView,
                                                                                bool) const;
template std::optional<ClusterEndpoint> Config::Impl::Parameters::TryGet(StringView, bool) const;

template <class T>
std::optional<T> Config::TryGet(StringView name, bool strict) const {
  // Recorded before the lookup, so a read that finds nothing or throws still counts as a read of
  // the name.
  Impl::RecordRead(name);
  // Holding the shared pointer keeps the value alive until the conversion is done, even if the
  // store moves on to a newer snapshot.
  const std::shared_ptr<const Impl::Parameters> snapshot = impl_->Snapshot();
  return snapshot->TryGet<T>(name, strict);
}

template std::optional<std::wstring> Config::TryGet(StringView, bool) const;
template std::optional<bool> Config::TryGet(StringView, bool) const;
template std::optional<long> Config::TryGet(StringView, bool) const;
template std::optional<int> Config::TryGet(StringView, bool) const;
template std::optional<OptArray<std::wstring>> Config::TryGet(StringView, bool) const;
template std::optional<ClusterEndpoint> Config::TryGet(StringView, bool) const;

std::wstring Config::GetStringOr(StringView name, std::wstring default_value) const {
  if (auto value = TryGet<std::wstring>(name, false)) return std::move(*value);
  return default_value;
}

std::wstring Config::GetStringOrEmpty(StringView name) const {
  return GetStringOr(name, std::wstring());
}

bool Config::GetBoolOr(StringView name, bool default_value) const {
  return TryGet<bool>(name, false).value_or(default_value);
}

// The default replaces a missing value or a mismatch of type Unknown. A value "abc" declared
// String is logged as an error and throws instead.
int Config::GetIntOr(StringView name, int default_value) const {
  return TryGet<int>(name, false).value_or(default_value);
}

long Config::GetLongOr(StringView name, long default_value) const {
  return TryGet<long>(name, false).value_or(default_value);
}

OptArray<std::wstring> Config::GetStringArrayOr(StringView name,
                                                OptArray<std::wstring> default_value) const {
  if (auto value = TryGet<OptArray<std::wstring>>(name, false)) return std::move(*value);
  return default_value;
}

ClusterEndpoint Config::GetClusterEndpoint(StringView name, ClusterEndpoint default_value) const {
  const std::wstring_view prefix(kClustersPrefix);
  std::optional<ClusterEndpoint> value;
  // The name "main" is read as "clusters.main", and that full name is also what gets recorded and
  // shown in messages.
  if (name.sv().substr(0, prefix.size()) == prefix) {
    value = TryGet<ClusterEndpoint>(name, false);
  } else {
    value = TryGet<ClusterEndpoint>(std::wstring(prefix) + name.str(), false);
  }
  if (value) return std::move(*value);
  return default_value;
}

// A stored empty text counts as a value and is returned. The function ends with the throw, so
// ThrowInternalErrorFormat must not return.
std::wstring Config::GetString(StringView name) const {
  if (auto value = TryGet<std::wstring>(name, true)) return std::move(*value);
  ThrowInternalErrorFormat(kNotSet, name);
}

// Looks in the value's own slot, then in the shared cache, and converts only if both fail. The
// slot holds one pointer, so reading the same value as bool and as long replaces it in turn; the
// kind test rejects the other type's object, and the cache supplies the right one.
template <class T>
const ParameterValue* Config::Impl::GetConvertedValue(StringView name) {
  constexpr std::size_t kind = KindOf<T>();
  RecordRead(name);
  const std::shared_ptr<const Parameters> snapshot = Snapshot();
  const auto it = snapshot->table.find(name.sv());
  if (it == snapshot->table.end() || it->second.empty()) return nullptr;
  const std::shared_ptr<const ParameterValue>& effective = it->second.front().value;
  if (const ParameterValue* slot = effective->Converted(); slot && slot->Kind() == kind) {
    return slot;
  }
  std::lock_guard lock(cache_mutex_);
  // Checked again under the lock, because another thread may have filled the slot while this one
  // waited.
  if (const ParameterValue* slot = effective->Converted(); slot && slot->Kind() == kind) {
    return slot;
  }
  // The key is text, declared type and kind, without the parameter name, so parameters with equal
  // values share one converted object.
  if (auto cached = FindCachedLocked(effective->TextForm(), effective->Type(), kind)) {
    effective->SetConverted(cached.get());
    return cached.get();
  }
  // The value already has the wanted kind and serves as its own result. Adding it to the cache
  // gives it an owner besides the snapshot, so the returned pointer outlives that snapshot. The
  // slot takes a plain pointer, so the value does not own itself.
  if (effective->Kind() == kind) {
    AddCachedLocked(effective);
    effective->SetConverted(effective.get());
    return effective.get();
  }
  // The strict read throws on a mismatch, so the result can be dereferenced below. After a throw
  // neither cache nor slot has changed, and the next read tries and logs again.
  std::optional<T> converted = ConvertForRead<T>(name, *effective, true);
  auto made =
      ParameterValue::Make(std::move(*converted), effective->TextForm().str(), effective->Type());
  // The cache has to own the new object before its plain pointer goes into the slot, where other
  // threads can pick it up without the lock.
  AddCachedLocked(made);
  effective->SetConverted(made.get());
  return made.get();
}

// A new type needs a branch in KindOf, a line here and one for Config::GetConvertedValue below.
template const ParameterValue* Config::Impl::GetConvertedValue<bool>(StringView);
template const ParameterValue* Config::Impl::GetConvertedValue<long>(StringView);
template const ParameterValue* Config::Impl::GetConvertedValue<OptArray<std::wstring>>(StringView);

template <class T>
const ParameterValue* Config::GetConvertedValue(StringView name) const {
  return impl_->GetConvertedValue<T>(name);
}

template const ParameterValue* Config::GetConvertedValue<bool>(StringView) const;
template const ParameterValue* Config::GetConvertedValue<long>(StringView) const;
template const ParameterValue* Config::GetConvertedValue<OptArray<std::wstring>>(StringView) const;

}  // namespace quor
