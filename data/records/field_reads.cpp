// The typed and converting reads of a field.
#include <cmath>
#include <string>
#include <vector>

#include "core/text/exception.h"
#include "core/text/flags.h"
#include "core/text/from_string.h"
#include "data/records/field.h"
#include "data/records/field_exceptions.h"
#include "data/records/field_format.h"
#include "data/records/strict_conversions.h"

namespace quor {

namespace {

// Reads a field's cell as a requested C++ type and converts it where the stored type differs. The
// numeric To reads all go through Convert, which chooses the cell class by the field's type and
// lets ConversionTarget narrow the value. The integer and double Get reads take the stored value
// directly for types they know and turn to the To reads for others. The casts rest on one storage
// rule: integer types of every width are held as long, and Float and Double both as double.
constexpr long kExactDoubleLimit = 1L << 53;

// Up to 2^53 in magnitude each integer has an exact double. 9007199254740992 passes, while
// 9007199254740993 would be rounded and is refused. The limit is by size alone, so larger values
// that happen to be exact, such as 2^54, are refused too.
double ExactDouble(long value) {
  if (value < -kExactDoubleLimit || value > kExactDoubleLimit) {
    detail::ThrowCastOverflow(static_cast<long long>(value));
  }
  return static_cast<double>(value);
}

template <class To>
To FromDouble(double value) {
  return static_cast<To>(CheckedCast<To>(std::trunc(value)));
}

}  // namespace

namespace detail {

// The conversion reads share one table; To names the target and Convert narrows a 64-bit
// integer or a double to it.
template <class To>
struct ConversionTarget;

template <>
struct ConversionTarget<short> {
  static constexpr int kId = FieldType::Int16;
  static short FromLong(long v) { return CheckedCast<short>(v); }
  // The quor:: prefix is needed: inside the struct the plain name would find this member itself,
  // which is not a template.
  static short FromDouble(double v) { return quor::FromDouble<short>(v); }
};
template <>
struct ConversionTarget<int> {
  static constexpr int kId = FieldType::Int32;
  static int FromLong(long v) { return CheckedCast<int>(v); }
  static int FromDouble(double v) { return quor::FromDouble<int>(v); }
};
template <>
struct ConversionTarget<long> {
  static constexpr int kId = FieldType::Int64;
  static long FromLong(long v) { return v; }
  static long FromDouble(double v) { return quor::FromDouble<long>(v); }
};
template <>
struct ConversionTarget<double> {
  static constexpr int kId = FieldType::Double;
  // Integers reach double through the exactness check, so a large identifier is refused instead of
  // being silently rounded.
  static double FromLong(long v) { return ExactDouble(v); }
  static double FromDouble(double v) { return v; }
};

}  // namespace detail

namespace {

// Being noreturn, it lets the String and default branches of Convert end without a return value.
// The message names the field's own type first and the target second.
[[noreturn]] void ThrowCast(const Field& field, int own, int target) {
  ThrowInvalidCastField(L"Нельзя привести значение поля \"%1%\" с типом %2% к типу %3%",
                        field.GetName(), FieldTypeMessageName(own), FieldTypeMessageName(target));
}

void RequireValue(const FieldData& cell) {
  if (!cell.HasValue()) ThrowFieldReadNull(-1, kFieldReadNullText);
}

// Each supported case checks for a value only after the type has been matched. A type without a
// case therefore gives the cast error even when its cell is empty.
template <class To>
To Convert(const Field& field, const FieldData& cell) {
  using Target = detail::ConversionTarget<To>;
  const int type = field.GetType();
  // Adds the field's name to the details of a failed narrowing, which knows only the number. The
  // bare throw passes on the same exception object with its original type.
  auto with_name = [&](auto&& convert) -> To {
    try {
      return convert();
    } catch (Exception& error) {
      error.SetDetails(error.Details() + L" поля " + field.GetName());
      throw;
    }
  };
  switch (type) {
    case FieldType::Boolean:
      RequireValue(cell);
      return static_cast<To>(static_cast<const FieldValue<bool>&>(cell).Stored() ? 1 : 0);
    case FieldType::Int8:
    case FieldType::Int16:
    case FieldType::Int32:
    case FieldType::Int64: {
      RequireValue(cell);
      // One cell class serves all four widths. An Int32 field holding 70000 is read here as a long
      // and fails only when the target is short.
      const long value = static_cast<const FieldValue<long>&>(cell).Stored();
      return with_name([&] { return Target::FromLong(value); });
    }
    case FieldType::Float:
    case FieldType::Double: {
      RequireValue(cell);
      const double value = static_cast<const FieldValue<double>&>(cell).Stored();
      return with_name([&] { return Target::FromDouble(value); });
    }
    case FieldType::Money: {
      RequireValue(cell);
      const Decimal& value = static_cast<const FieldValue<Decimal>&>(cell).Stored();
      // Money goes to double directly and skips the 2^53 check. For integer targets it becomes a
      // whole 64-bit number first and is then narrowed.
      if constexpr (std::is_same_v<To, double>) {
        return value.ToDouble();
      } else {
        const long whole = value.ToInt64();
        return with_name([&] { return Target::FromLong(whole); });
      }
    }
    case FieldType::String: {
      RequireValue(cell);
      const std::wstring& text = static_cast<const FieldValue<std::wstring>&>(cell).Stored();
      // Parsing and narrowing share one try, so text that is no number and text that is too large
      // give the same cast error. The text "70000" read as short reports a bad cast, while an
      // Int32 cell with 70000 reports the narrowing error.
      try {
        if constexpr (std::is_same_v<To, double>) {
          return DeStringifyDouble(text);
        } else {
          return Target::FromLong(DeStringifyInt64(text));
        }
      } catch (const Exception&) {
        ThrowCast(field, type, Target::kId);
      }
    }
    case FieldType::Enum: {
      RequireValue(cell);
      const int value = static_cast<const FieldValue<EnumInfo>&>(cell).Stored().index;
      return with_name([&] { return Target::FromLong(value); });
    }
    case FieldType::Link: {
      RequireValue(cell);
      const long value = static_cast<const FieldValue<LinkInfo>&>(cell).Stored().link;
      return with_name([&] { return Target::FromLong(value); });
    }
    case FieldType::ObjectId: {
      RequireValue(cell);
      const ObjectId& id = static_cast<const FieldValue<ObjectId>&>(cell).Stored();
      // An identifier can be present without its number, so having a value is not enough here; the
      // number must be checked before it is dereferenced.
      if (!id.Id()) {
        ThrowFieldUndefined(
            L"Ошибка! Попытка обратиться к неинициализированному атрибуту Key ключевого поля "
            L"\"%1%\"",
            field.GetName());
      }
      const long value = *id.Id();
      return with_name([&] { return Target::FromLong(value); });
    }
    default:
      ThrowCast(field, type, Target::kId);
  }
}

}  // namespace

short Field::ToInt16() const { return Convert<short>(*this, Cell()); }
int Field::ToInt32() const { return Convert<int>(*this, Cell()); }
long Field::ToInt64() const { return Convert<long>(*this, Cell()); }
double Field::ToDouble() const { return Convert<double>(*this, Cell()); }

bool Field::GetBool() const { return GetValue<bool>(); }

// Narrows in two steps, since NarrowToInt8 takes an int: a stored 5000000000 is already stopped by
// the cast to int. ToInt64 is called before the try because Convert puts the field's name into its
// own errors.
signed char Field::GetInt8() const {
  CheckHasValue();
  CheckType(FieldType::Int64);
  // Links and identifiers read as GetInt64 does; a cell is never reinterpreted.
  const long value = GetType() == FieldType::Link || GetType() == FieldType::ObjectId
                         ? ToInt64()
                         : static_cast<const FieldValue<long>&>(Cell()).Stored();
  try {
    return NarrowToInt8(static_cast<int>(CheckedCast<int>(value)));
  } catch (Exception& error) {
    error.SetDetails(error.Details() + L" поля " + GetName());
    throw;
  }
}

// Checks for a value before looking at the type, so an empty field of an unsupported type reports
// the missing value, where ToInt16 would report the cast. An Int8 field takes the ToInt16 path and
// reads the same long there.
short Field::GetInt16() const {
  CheckHasValue();
  const int type = GetType();
  if (type != FieldType::Int16 && type != FieldType::Int32 && type != FieldType::Int64) {
    return ToInt16();
  }
  try {
    return CheckedCast<short>(static_cast<const FieldValue<long>&>(Cell()).Stored());
  } catch (Exception& error) {
    error.SetDetails(error.Details() + L" поля " + GetName());
    throw;
  }
}

int Field::GetInt32() const {
  CheckHasValue();
  const int type = GetType();
  // Int8 and Int16 also take this path, and Convert returns their stored long narrowed to int, so
  // the result is the same as below.
  if (type != FieldType::Int32 && type != FieldType::Int64) return ToInt32();
  try {
    return CheckedIntCast(static_cast<const FieldValue<long>&>(Cell()).Stored());
  } catch (Exception& error) {
    error.SetDetails(error.Details() + L" поля " + GetName());
    throw;
  }
}

// Other integer widths go through ToInt64, which hands back the stored long unchanged.
long Field::GetInt64() const {
  CheckHasValue();
  if (GetType() != FieldType::Int64) return ToInt64();
  return static_cast<const FieldValue<long>&>(Cell()).Stored();
}

// Everything passes through double first, so an integer beyond 2^53 is refused there. What remains
// is rounded to float: 16777217 becomes 16777216.
float Field::GetFloat() const { return static_cast<float>(GetDouble()); }

double Field::GetDouble() const {
  CheckHasValue();
  if (GetType() != FieldType::Double) return ToDouble();
  return static_cast<const FieldValue<double>&>(Cell()).Stored();
}

std::wstring Field::GetString() const { return ToString(); }

// Builds the wide text first and then encodes it, so the result matches ToString, including its
// "null" for an empty enum or flags field.
EncodedText Field::GetUtf8String() const {
  const std::wstring text = ToString();
  return EncodedText{EncodeToString<Encoding::Utf8>(text, ExceptionThrowPolicy{}), false,
                     Encoding::Utf8};
}

// Makes no check for a value: an empty enum or flags field gives the text "null". An enum gives
// its index and not its name, so index 3 reads as "3". Flags need the format's dictionary, because
// the cell holds bits but not which positions are defined.
std::wstring Field::ToString() const {
  const FieldData& cell = Cell();
  const int type = GetType();
  if (type == FieldType::Flags || type == FieldType::Enum) {
    if (!cell.HasValue()) return L"null";
    if (type == FieldType::Enum) {
      return std::to_wstring(static_cast<const FieldValue<EnumInfo>&>(cell).Stored().index);
    }
    const Dictionary& dictionary = GetFormat().GetDictionary();
    std::vector<std::uint8_t> indexes;
    indexes.reserve(dictionary.size());
    for (const DictionaryEntry& entry : dictionary) {
      // Each index is kept in one byte, so a flags dictionary has to use indexes from 0 to 255.
      indexes.push_back(static_cast<std::uint8_t>(entry.index));
    }
    return Flags::ToListString(static_cast<const FieldValue<TriFlags>&>(cell).Stored(),
                               FlagIndexList(indexes.data(), indexes.size()));
  }
  return cell.ToString();
}

Decimal Field::GetDecimal() const {
  CheckHasValue();
  const FieldData& cell = Cell();
  Decimal result(-1);
  switch (static_cast<int>(GetType())) {
    case FieldType::Boolean:
      result.FromInt64(static_cast<const FieldValue<bool>&>(cell).Stored() ? 1 : 0, 0);
      return result;
    case FieldType::Int8:
    case FieldType::Int16:
    case FieldType::Int32:
    case FieldType::Int64:
      result.FromInt64(static_cast<const FieldValue<long>&>(cell).Stored(), 0);
      return result;
    case FieldType::Float:
    case FieldType::Double:
      result.FromDouble(static_cast<const FieldValue<double>&>(cell).Stored());
      return result;
    case FieldType::String:
      result.FromString(static_cast<const FieldValue<std::wstring>&>(cell).Stored());
      return result;
    default:
      return GetValue<Decimal>();
  }
}

Date Field::GetDate() const { return GetValue<Date>(); }
Time Field::GetTime() const { return GetValue<Time>(); }
DateTime Field::GetDateTime() const { return GetValue<DateTime>(); }
TimeInterval Field::GetTimeInterval() const { return GetValue<TimeInterval>(); }
boost::uuids::uuid Field::GetUuid() const { return GetValue<boost::uuids::uuid>(); }

// A Flags cell holds packed bits, which are unpacked into an array here. Other types are read as a
// boolean array without conversion.
OptArray<bool> Field::GetFlags() const {
  CheckHasValue();
  if (GetType() == FieldType::Flags) {
    return OptArray<bool>(Flags::FromBits(GetValue<TriFlags>().bits));
  }
  return GetValue<OptArray<bool>>();
}

// An integer or a link becomes an identifier with that number and empty text. A String is parsed,
// and other types go to GetValue<ObjectId>.
ObjectId Field::GetObjectId() const {
  CheckHasValue();
  switch (static_cast<int>(GetType())) {
    case FieldType::Int8:
    case FieldType::Int16:
    case FieldType::Int32:
    case FieldType::Int64:
      return ObjectId(static_cast<const FieldValue<long>&>(Cell()).Stored(), L"");
    case FieldType::Link:
      return ObjectId(static_cast<const FieldValue<LinkInfo>&>(Cell()).Stored().link, L"");
    case FieldType::String:
      try {
        return ObjectId::FromString(GetValue<std::wstring>());
      } catch (const DeStringifyError&) {
        throw;
      } catch (const Exception& error) {
        throw DeStringifyError(error.ErrorCode(), StringView(error.Details()),
                               StringView(error.Message()));
      }
    default:
      return GetValue<ObjectId>();
  }
}

}  // namespace quor
