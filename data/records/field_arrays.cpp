// The array writes and reads of a field, with their element conversions.
#include <cmath>
#include <string>
#include <utility>

#include "core/text/exception.h"
#include "core/text/from_string.h"
#include "core/text/uuid.h"
#include "data/records/field.h"
#include "data/records/field_exceptions.h"
#include "data/records/field_format.h"
#include "data/records/strict_conversions.h"

namespace quor {

namespace {

// Converts the present elements; an absent one stays absent.
template <class To, class From, class Convert>
OptArray<To> MapArray(const OptArray<From>& from, Convert&& convert) {
  // The result keeps the length and order of the source, so {7, absent, 9} becomes three elements
  // with the second still absent. It is a local until the return, so a convert that throws hands
  // the caller nothing half filled.
  OptArray<To> to;
  to.reserve(from.size());
  for (const auto& item : from) {
    if (item) {
      to.emplace_back(convert(*item));
    } else {
      to.emplace_back(std::nullopt);
    }
  }
  return to;
}

// Every failure of an element parse arrives as a DeStringifyError.
template <class Parse>
auto ParseElement(Parse&& parse) {
  // The DeStringifyError handler stands before the general one, so an error that already has this
  // type leaves untouched. Any other Exception is rebuilt from its code, details and message,
  // while types outside Exception, such as std::bad_alloc, pass through as they are.
  try {
    return parse();
  } catch (const DeStringifyError&) {
    throw;
  } catch (const Exception& error) {
    throw DeStringifyError(error.ErrorCode(), StringView(error.Details()),
                           StringView(error.Message()));
  }
}

}  // namespace

// Copies the value into the cell once the field's type is accepted. The static_cast is unchecked
// and relies on CheckType, so id must be one whose cell class holds OptArray<T>; a wrong pair of
// id and T would write through the wrong class. Cell() comes first so that an error it raises
// takes precedence over a type mismatch.
template <class T>
void Field::StoreArray(int id, const OptArray<T>& value) {
  Cell();
  CheckType(id);
  static_cast<FieldValue<OptArray<T>>&>(Cell()).Set(value);
}

// Hands the array over only when the field's own type is exactly id. In every other case it falls
// back to StoreArray, whose CheckType decides, and the caller's array is only read.
template <class T>
void Field::MoveArray(int id, OptArray<T>&& value) {
  Cell();
  // The conditional operator binds looser than ||, so this reads as (live format or no format) ?
  // type == id : false. With a format that is not live, GetType() is not asked.
  if (LiveFormat() || !HasFormat() ? GetType() == id : false) {
    static_cast<FieldValue<OptArray<T>>&>(Cell()).Set(std::move(value));
    return;
  }
  StoreArray(id, value);
}

// Brings the stored decimals to the precision of the field's format; without a format they stay as
// stored. The cast takes the cell for a decimal array, so callers run it only after a store to
// MoneyArray has succeeded.
void Field::ApplyArrayPrecision() {
  const IFldFormat* format = Format();
  if (!format) return;
  CheckHasValue();
  auto& cell = static_cast<FieldValue<OptArray<Decimal>>&>(Cell());
  // Rescaled in a copy: a precision the decimals refuse leaves the stored elements as copied.
  OptArray<Decimal> rescaled = cell.Stored();
  rescaled.SetPrecision(format->GetPrecision());
  // Stored() hands out a const reference, but the cell itself is not const, so the assignment
  // through the cast is well defined. Set is not called a second time; the state left by the
  // preceding store stays.
  const_cast<OptArray<Decimal>&>(cell.Stored()) = std::move(rescaled);
}

// A Flags field takes the array packed into one 64-bit word, and any other field must be a boolean
// array. The packing uses two bits per element: {true, false, absent} gives 2 | (1 << 2) | 0 = 6.
void Field::SetBoolArray(const OptArray<bool>& value) {
  Cell();
  if (GetType() == FieldType::Flags) {
    TriFlags flags;
    for (std::size_t i = 0; i < value.size(); ++i) {
      // Element i sits at bit 2 * i, and the index wraps after 32 elements: i = 31 uses shift 62,
      // i = 32 uses shift 0 again.
      const unsigned shift = 2 * (i % 32);
      // The first test asks whether the element is present, the second reads its value. Absent is
      // 0, false is 1 and true is 2; the state 3 is not produced.
      const std::uint64_t state = !value[i] ? 0 : (*value[i] ? 2 : 1);
      // Both bits of the slot are cleared before the new state goes in, so at a repeated slot the
      // later element replaces the earlier one instead of mixing with it.
      flags.bits = (flags.bits & ~(std::uint64_t{3} << shift)) | (state << shift);
    }
    SetFlags(flags);
    return;
  }
  StoreArray(FieldType::BooleanArray, value);
}

// Packing into flags leaves nothing to take over, so that case goes to the copying overload and
// the array is only read.
void Field::SetBoolArray(OptArray<bool>&& value) {
  Cell();
  if (GetType() == FieldType::Flags) {
    SetBoolArray(static_cast<const OptArray<bool>&>(value));
    return;
  }
  MoveArray(FieldType::BooleanArray, std::move(value));
}

void Field::SetUuidArray(const OptArray<boost::uuids::uuid>& value) {
  StoreArray(FieldType::UuidArray, value);
}
// The argument is given up only when the field's own type is UuidArray; on a refused type the
// caller still has it intact.
void Field::SetUuidArray(OptArray<boost::uuids::uuid>&& value) {
  MoveArray(FieldType::UuidArray, std::move(value));
}

// The type is checked before the conversion, so a refused field costs no pass over the elements;
// StoreArray then checks again. The cells hold long, and the braces in long{v} would stop the
// build if the conversion could narrow.
void Field::SetInt16Array(const OptArray<short>& value) {
  Cell();
  CheckType(FieldType::Int64Array);
  StoreArray(FieldType::Int64Array, MapArray<long>(value, [](short v) { return long{v}; }));
}

// Widened to long like the shorts, so there is always a converted copy and no moving overload
// would gain anything.
void Field::SetInt32Array(const OptArray<int>& value) {
  Cell();
  CheckType(FieldType::Int64Array);
  StoreArray(FieldType::Int64Array, MapArray<long>(value, [](int v) { return long{v}; }));
}

void Field::SetInt64Array(const OptArray<long>& value) {
  StoreArray(FieldType::Int64Array, value);
}
// long is the element type of the cell, so the array can be taken over without a conversion.
void Field::SetInt64Array(OptArray<long>&& value) {
  MoveArray(FieldType::Int64Array, std::move(value));
}

// Every float has an exact double, but that double is the float's binary value: 0.1f is stored as
// about 0.100000001490116, not as the double 0.1.
void Field::SetFloatArray(const OptArray<float>& value) {
  Cell();
  CheckType(FieldType::DoubleArray);
  StoreArray(FieldType::DoubleArray,
             MapArray<double>(value, [](float v) { return static_cast<double>(v); }));
}

void Field::SetDoubleArray(const OptArray<double>& value) {
  StoreArray(FieldType::DoubleArray, value);
}
void Field::SetDoubleArray(OptArray<double>&& value) {
  MoveArray(FieldType::DoubleArray, std::move(value));
}

// Parses the strings into the element type of the field. The whole array is converted before
// StoreArray runs, so if the second of two elements fails to parse, the first is not stored either
// and the field keeps its old value.
void Field::SetStringArray(const OptArray<std::wstring>& value) {
  Cell();
  // A format that is not live gives -1, which matches no case and leads to the default branch.
  const int type = LiveFormat() || !HasFormat() ? static_cast<int>(GetType()) : -1;
  auto parse_all = [&](auto parse) {
    // The element type is taken from what the parser returns, so a parser giving long produces an
    // OptArray<long>. It has to match the id passed to StoreArray beside it.
    return MapArray<std::decay_t<decltype(parse(std::wstring()))>>(
        value, [&](const std::wstring& text) { return ParseElement([&] { return parse(text); }); });
  };
  switch (type) {
    case FieldType::Int64Array:
    case FieldType::Int16Array:
    case FieldType::Int32Array:
      StoreArray(FieldType::Int64Array,
                 parse_all([](const std::wstring& t) { return FromString<long>(t); }));
      return;
    case FieldType::StringArray:
      StoreArray(FieldType::StringArray, value);
      return;
    case FieldType::BooleanArray:
      StoreArray(FieldType::BooleanArray,
                 parse_all([](const std::wstring& t) { return FromString<bool>(t); }));
      return;
    // The rescaling follows the store, because ApplyArrayPrecision works on what the cell already
    // holds.
    case FieldType::MoneyArray:
      StoreArray(FieldType::MoneyArray,
                 parse_all([](const std::wstring& t) { return Decimal(StringView(t)); }));
      ApplyArrayPrecision();
      return;
    case FieldType::UuidArray:
      StoreArray(FieldType::UuidArray,
                 parse_all([](const std::wstring& t) { return ParseUuid(StringView(t)); }));
      return;
    case FieldType::DateArray:
      StoreArray(FieldType::DateArray,
                 parse_all([](const std::wstring& t) { return Date(StringView(t)); }));
      return;
    case FieldType::TimeArray:
      StoreArray(FieldType::TimeArray,
                 parse_all([](const std::wstring& t) { return Time(StringView(t)); }));
      return;
    case FieldType::DateTimeArray:
      StoreArray(FieldType::DateTimeArray,
                 parse_all([](const std::wstring& t) { return DateTime(StringView(t)); }));
      return;
    // Both ids keep doubles in their cells, so the text of a FloatArray field is parsed at double
    // precision; the float range is checked when ToFloatArray reads it.
    case FieldType::FloatArray:
    case FieldType::DoubleArray:
      StoreArray(FieldType::DoubleArray,
                 parse_all([](const std::wstring& t) { return FromString<double>(t); }));
      return;
    default:
      // Ids without a case and the -1 from above end here. CheckType reports the mismatch, and
      // nothing is stored on this path.
      CheckType(FieldType::StringArray);
  }
}

// Only a string array can take the strings over as they are. Other types parse them, which needs
// no more than read access.
void Field::SetStringArray(OptArray<std::wstring>&& value) {
  Cell();
  if ((LiveFormat() || !HasFormat()) && GetType() == FieldType::StringArray) {
    MoveArray(FieldType::StringArray, std::move(value));
    return;
  }
  SetStringArray(static_cast<const OptArray<std::wstring>&>(value));
}

// The order matters: the store checks the type, and only then may ApplyArrayPrecision treat the
// cell as a decimal array.
void Field::SetDecimalArray(const OptArray<Decimal>& value) {
  StoreArray(FieldType::MoneyArray, value);
  ApplyArrayPrecision();
}

void Field::SetDecimalArray(OptArray<Decimal>&& value) {
  MoveArray(FieldType::MoneyArray, std::move(value));
  ApplyArrayPrecision();
}

// The date, time and interval arrays are stored in their own element types, so these pairs need no
// conversion and differ only in copying or moving.
void Field::SetDateArray(const OptArray<Date>& value) { StoreArray(FieldType::DateArray, value); }
void Field::SetDateArray(OptArray<Date>&& value) {
  MoveArray(FieldType::DateArray, std::move(value));
}
void Field::SetTimeArray(const OptArray<Time>& value) { StoreArray(FieldType::TimeArray, value); }
void Field::SetTimeArray(OptArray<Time>&& value) {
  MoveArray(FieldType::TimeArray, std::move(value));
}
void Field::SetDateTimeArray(const OptArray<DateTime>& value) {
  StoreArray(FieldType::DateTimeArray, value);
}
void Field::SetDateTimeArray(OptArray<DateTime>&& value) {
  MoveArray(FieldType::DateTimeArray, std::move(value));
}
void Field::SetTimeIntervalArray(const OptArray<TimeInterval>& value) {
  StoreArray(FieldType::TimeIntervalArray, value);
}
void Field::SetTimeIntervalArray(OptArray<TimeInterval>&& value) {
  MoveArray(FieldType::TimeIntervalArray, std::move(value));
}

// A field without a cell is left alone. FieldData::Sort has an empty body, so a cell class that
// does not override it ignores the call.
void Field::Sort(bool unique) {
  if (data_) data_->Sort(unique);
}

namespace {

// Converts an integer only where the result is sure to be exact, and reports an overflow
// otherwise.
template <class To>
To FromLongChecked(long value) {
  if constexpr (std::is_same_v<To, float>) {
    // A float has a 24-bit significand, so beyond 2^24 some integers have no exact float. 16777216
    // passes and 16777217 is refused.
    if (value < -(1L << 24) || value > (1L << 24)) {
      detail::ThrowCastOverflow(static_cast<long long>(value));
    }
    return static_cast<float>(value);
  } else if constexpr (std::is_same_v<To, double>) {
    // The same rule for the 53-bit significand of a double: 9007199254740992 is the largest
    // magnitude accepted.
    if (value < -(1L << 53) || value > (1L << 53)) {
      detail::ThrowCastOverflow(static_cast<long long>(value));
    }
    return static_cast<double>(value);
  } else {
    return CheckedCast<To>(value);
  }
}

// Rounding is accepted here, unlike in FromLongChecked; only the range is enforced.
template <class To>
To FromDoubleChecked(double value) {
  if constexpr (std::is_same_v<To, double>) {
    return value;
  } else if constexpr (std::is_same_v<To, float>) {
    // The test is written as "not inside the range" because every comparison with NaN is false.
    // NaN is refused this way, as are the infinities; testing for below or above the limits would
    // let NaN through.
    if (!(value >= -3.4028234663852886e38 && value <= 3.4028234663852886e38)) {
      detail::ThrowCastOverflow(value);
    }
    return static_cast<float>(value);
  } else {
    // The fraction is dropped toward zero before the range check, so 2.9 gives 2 and -2.9 gives
    // -2.
    return CheckedCast<To>(std::trunc(value));
  }
}

// The conversion reads of the numeric arrays.
template <class To>
OptArray<To> ConvertArray(const Field& field, const FieldData& cell, int target) {
  // The field's own type picks the cell class to read; target serves only the error message. An
  // unsupported type is reported as a bad cast even when the field is empty, since the null test
  // sits inside the numeric branches.
  const int type = field.GetType();
  switch (type) {
    case FieldType::Int64Array:
    case FieldType::Int16Array:
    case FieldType::Int32Array:
      if (!cell.HasValue()) ThrowFieldReadNull(-1, kFieldReadNullText);
      return MapArray<To>(static_cast<const FieldValue<OptArray<long>>&>(cell).Stored(),
                          [](long v) { return FromLongChecked<To>(v); });
    case FieldType::FloatArray:
    case FieldType::DoubleArray:
      if (!cell.HasValue()) ThrowFieldReadNull(-1, kFieldReadNullText);
      return MapArray<To>(static_cast<const FieldValue<OptArray<double>>&>(cell).Stored(),
                          [](double v) { return FromDoubleChecked<To>(v); });
    default:
      ThrowInvalidCastField(L"Нельзя привести значение поля \"%1%\" с типом %2% к типу %3%",
                            field.GetName(), FieldTypeMessageName(type),
                            FieldTypeMessageName(target));
  }
}

}  // namespace

// The To reads accept integer and floating arrays alike, so a stored 2.9 is read here as 2,
// whereas GetInt16Array asks the cell for longs.
OptArray<short> Field::ToInt16Array() const {
  return ConvertArray<short>(*this, Cell(), FieldType::Int16Array);
}
OptArray<int> Field::ToInt32Array() const {
  return ConvertArray<int>(*this, Cell(), FieldType::Int32Array);
}
OptArray<long> Field::ToInt64Array() const {
  return ConvertArray<long>(*this, Cell(), FieldType::Int64Array);
}
OptArray<float> Field::ToFloatArray() const {
  return ConvertArray<float>(*this, Cell(), FieldType::FloatArray);
}
OptArray<double> Field::ToDoubleArray() const {
  return ConvertArray<double>(*this, Cell(), FieldType::DoubleArray);
}

// Reads the stored longs and narrows each one; 40000, for instance, does not fit a short.
// CheckHasValue stays outside the try block, so its error leaves without the added text.
OptArray<short> Field::GetInt16Array() const {
  CheckHasValue();
  try {
    return MapArray<short>(GetValue<OptArray<long>>(), [](long v) { return CheckedCast<short>(v); });
  } catch (Exception& error) {
    // A FieldLogicException goes on unchanged. Other errors get the field name appended to their
    // details; catching by reference and using a bare throw keep the same object and its dynamic
    // type.
    if (dynamic_cast<FieldLogicException*>(&error)) throw;
    error.SetDetails(error.Details() + L" поля " + GetName());
    throw;
  }
}

OptArray<int> Field::GetInt32Array() const {
  CheckHasValue();
  try {
    return MapArray<int>(GetValue<OptArray<long>>(), [](long v) { return CheckedIntCast(v); });
  } catch (Exception& error) {
    if (dynamic_cast<FieldLogicException*>(&error)) throw;
    error.SetDetails(error.Details() + L" поля " + GetName());
    throw;
  }
}

// An Int64Array is returned as stored. Other numeric arrays go through ToInt64Array, where doubles
// lose their fraction.
OptArray<long> Field::GetInt64Array() const {
  CheckHasValue();
  if (GetType() == FieldType::Int64Array) return GetValue<OptArray<long>>();
  return ToInt64Array();
}

// There is no direct path here, because a FloatArray cell holds doubles and each element has to be
// narrowed.
OptArray<float> Field::GetFloatArray() const {
  CheckHasValue();
  return ToFloatArray();
}

OptArray<double> Field::GetDoubleArray() const {
  CheckHasValue();
  if (GetType() == FieldType::DoubleArray) return GetValue<OptArray<double>>();
  return ToDoubleArray();
}

// The reads from here on ask the cell for its own element type and convert nothing.
OptArray<std::wstring> Field::GetStringArray() const {
  return GetValue<OptArray<std::wstring>>();
}
OptArray<Date> Field::GetDateArray() const { return GetValue<OptArray<Date>>(); }
OptArray<Time> Field::GetTimeArray() const { return GetValue<OptArray<Time>>(); }
OptArray<DateTime> Field::GetDateTimeArray() const { return GetValue<OptArray<DateTime>>(); }
OptArray<TimeInterval> Field::GetTimeIntervalArray() const {
  return GetValue<OptArray<TimeInterval>>();
}
OptArray<boost::uuids::uuid> Field::GetUuidArray() const {
  return GetValue<OptArray<boost::uuids::uuid>>();
}
// The format's precision was applied when the array was written, so it is not applied again on
// reading.
OptArray<Decimal> Field::GetDecimalArray() const { return GetValue<OptArray<Decimal>>(); }

}  // namespace quor
