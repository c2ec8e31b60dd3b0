// The typed writes of a field: each converts the value by the field's type and stores it.
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>

#include "core/text/error_log.h"
#include "core/text/exception.h"
#include "core/text/format.h"
#include "core/text/from_string.h"
#include "core/text/number_prefix.h"
#include "core/values/any_value.h"
#include "data/records/field.h"
#include "data/records/field_exceptions.h"
#include "data/records/field_format.h"

namespace quor {

namespace {

// The placeholders are filled by position: value text, source type name, field name, then the
// field type's message name. RefuseScalar and the date and time writes all pass their arguments in
// that order, so a reworded text must keep the numbering.
constexpr wchar_t kRefusalText[] =
    L"Невозможно проинициализировать значением %1% типа %2% поле \"%3%\" с типом данных %4%";

// Prints with the given number of significant digits in %g style, which drops trailing zeros and
// turns to an exponent for large or tiny values: with 15 digits 0.5 gives "0.5" and 1e20 gives
// "1e+20". The longest result at 15 digits, such as -1.23456789012345e-308, takes 22 characters,
// well within the buffer. The decimal separator follows the C locale.
std::wstring GeneralText(double value, int digits) {
  wchar_t buffer[64];
  std::swprintf(buffer, 64, L"%.*g", digits, value);
  return buffer;
}

// Goes through the formatter's "%1%" so that the date, time and interval writes can show the
// refused value in their error text.
template <class T>
std::wstring TextOf(const T& value) {
  std::wstring text;
  FormatTo(text, StringView(L"%1%"), value);
  return text;
}

// The range-tested truncation of a floating value to 64 bits.
long Truncate(double value) { return CheckedCast<long>(std::trunc(value)); }

// A decimal of precision 2 holding the integer.
Decimal DecimalOf(long value) {
  // Precision 2 is just the starting point. The money branch of the integer writes calls
  // ApplyMoneyPrecision after the store, which moves the value to the format's precision; a field
  // without a format stays at 2.
  Decimal decimal(2);
  decimal.FromInt64(value, 0);
  return decimal;
}

}  // namespace

// The cell class is chosen from the argument's decayed type and the cast is unchecked, so the
// argument must have exactly the type the cell holds. Int8 to Int64 cells hold long, Float and
// Double cells hold double; hence the callers' casts back to long after a narrower range test.
// Passing an int here would pick FieldValue<int>, a different class from the cell's. The type
// check has to stay ahead of the cast.
template <class T>
void Field::Store(int id, T&& value) {
  CheckType(id);
  auto& cell = static_cast<FieldValue<std::decay_t<T>>&>(Cell());
  cell.Set(std::forward<T>(value));
}

// Must be called from inside a catch handler: the bare throw picks up the exception being handled,
// and without one the program terminates. The exception is changed through a reference and thrown
// on, so its dynamic type survives for outer handlers. Exceptions not derived from Exception pass
// through unchanged. Control does not return to the caller.
void Field::RethrowWithName() const {
  try {
    throw;
  } catch (Exception& error) {
    error.SetDetails(error.Details() + L" поля " + std::wstring(NameView()));
    throw;
  }
}

// The last step of the scalar writes, after their switch has found no conversion. A format that
// exists but is not initialized is reported as type -1 instead of the field's own type.
void Field::RefuseScalar(const std::wstring& value, const wchar_t* type_name) const {
  const IFldFormat* format = Format();
  const int type = format && !format->IsInitialized() ? -1 : static_cast<int>(GetType());
  ThrowInvalidFieldType(kRefusalText, value, type_name, std::wstring(NameView()),
                        FieldTypeMessageName(type));
}

// Works in place on the value just stored, so the caller must already know that the cell is a
// Money cell; the cast does not test it. Without a format there is no precision to apply and the
// value stays as stored. Halves round away from zero: at precision 2, 2.345 becomes 2.35 and
// -2.345 becomes -2.35.
void Field::ApplyMoneyPrecision() {
  const IFldFormat* format = Format();
  if (!format) return;
  auto& cell = static_cast<FieldValue<Decimal>&>(Cell());
  const_cast<Decimal&>(cell.Stored()).SetPrecision(format->GetPrecision(), kRoundHalfAwayFromZero);
}

// An index absent from the format's dictionary is logged and stored all the same, so readers of an
// Enum field must expect indexes without a dictionary entry. Without a format there is no test and
// no warning.
void Field::StoreEnum(int index) {
  if (const IFldFormat* format = Format()) {
    if (!format->HasDictionaryIndex(index)) {
      LogWarning(L"Обнаружена запись в поле \"" + GetName() + L"\" типа Enum значения \"" +
                 std::to_wstring(index) + L"\", не входящего в формат");
    }
  }
  Store(FieldType::Enum, EnumInfo{index});
}

namespace {

// What a write of an integer does by the field's type; kind says how the source is named.
enum class Source { kBool, kInt8, kInt16, kInt32, kInt64 };

// The letters are the Itanium ABI type codes, the same style as the N4quor4DateE names used by the
// date writes. They appear in refusal messages only and do not influence the conversion.
const wchar_t* SourceName(Source source) {
  switch (source) {
    case Source::kBool:
      return L"b";
    case Source::kInt8:
      return L"a";
    case Source::kInt16:
      return L"s";
    case Source::kInt32:
      return L"i";
    case Source::kInt64:
      return L"l";
  }
  // Reached only by a value outside the enumerators; the switch has no default, which lets a
  // compiler warn when a new enumerator is left out.
  return L"?";
}

}  // namespace

// The integer writes share one matrix: every store into Int8..Int32 is range-tested.
#define QUOR_INTEGER_WRITE(Method, Arg, SourceKind)                                          \
  void Field::Method(Arg value) {                                                            \
    Cell();                                                                                  \
    const long wide = static_cast<long>(value);                                              \
    const int type = LiveFormat() || !HasFormat() ? static_cast<int>(GetType()) : -1;        \
    try {                                                                                    \
      switch (type) {                                                                        \
        case FieldType::Boolean:                                                             \
          Store(FieldType::Boolean, wide != 0);                                              \
          return;                                                                            \
        case FieldType::Int8:                                                                \
          Store(type, static_cast<long>(CheckedCast<signed char>(wide)));                    \
          return;                                                                            \
        case FieldType::Int16:                                                               \
          Store(type, static_cast<long>(CheckedCast<short>(wide)));                          \
          return;                                                                            \
        case FieldType::Int32:                                                               \
          Store(type, static_cast<long>(CheckedCast<int>(wide)));                            \
          return;                                                                            \
        case FieldType::Int64:                                                               \
          Store(type, wide);                                                                 \
          return;                                                                            \
        case FieldType::Float:                                                               \
        case FieldType::Double:                                                              \
          if (SourceKind == Source::kBool) break;                                            \
          if (SourceKind == Source::kInt64) {                                                \
            if (wide < -(1L << 53) || wide > (1L << 53)) {                                   \
              detail::ThrowCastOverflow(static_cast<long long>(wide));                       \
            }                                                                                \
          }                                                                                  \
          Store(type, static_cast<double>(wide));                                            \
          return;                                                                            \
        case FieldType::Money:                                                               \
          if (SourceKind == Source::kBool) break;                                            \
          Store(FieldType::Money, DecimalOf(wide));                                          \
          ApplyMoneyPrecision();                                                             \
          return;                                                                            \
        case FieldType::String:                                                              \
          Store(FieldType::String, SourceKind == Source::kBool                               \
                                       ? std::wstring(wide ? L"true" : L"false")             \
                                       : std::to_wstring(wide));                             \
          return;                                                                            \
        case FieldType::Enum:                                                                \
          StoreEnum(CheckedCast<int>(wide));                                                 \
          return;                                                                            \
        case FieldType::Link:                                                                \
          Store(FieldType::Link, LinkInfo{wide});                                            \
          return;                                                                            \
        case FieldType::ObjectId:                                                            \
          Store(FieldType::ObjectId, ObjectId(wide, L""));                                   \
          return;                                                                            \
        case FieldType::JsonObject:                                                          \
          Store(FieldType::JsonObject,                                                       \
                SourceKind == Source::kBool ? AnyValue(wide != 0) : AnyValue(wide));         \
          return;                                                                            \
        default:                                                                             \
          break;                                                                             \
      }                                                                                      \
    } catch (const FieldLogicException&) {                                                   \
      throw;                                                                                 \
    } catch (const Exception&) {                                                             \
      RethrowWithName();                                                                     \
    }                                                                                        \
    RefuseScalar(SourceKind == Source::kBool ? std::wstring(wide ? L"true" : L"false")       \
                                             : std::to_wstring(wide),                        \
                 SourceName(SourceKind));                                                    \
  }

// Each line expands to a full write method. A field that has a format but no live one gets type
// -1, matches no case and ends in the refusal. A bool is stored as 0 or 1 in integer fields and as
// "true" or "false" in String, while Float, Double and Money refuse it. A range failure gets the
// field name added by RethrowWithName; a FieldLogicException passes on as it is. So SetInt32(300)
// on an Int8 field fails in CheckedCast and leaves the cell's value alone, because the test runs
// before Store.
QUOR_INTEGER_WRITE(SetBool, bool, Source::kBool)
QUOR_INTEGER_WRITE(SetInt8, signed char, Source::kInt8)
QUOR_INTEGER_WRITE(SetInt16, short, Source::kInt16)
QUOR_INTEGER_WRITE(SetInt32, int, Source::kInt32)
QUOR_INTEGER_WRITE(SetInt64, long, Source::kInt64)
#undef QUOR_INTEGER_WRITE

template <class Real>
void Field::SetReal(Real value) {
  // Distinguishes the two instantiations where the width matters: the money conversion, and the
  // digits and type letter of the refusal text. The rest works on the value widened to double.
  constexpr bool kFloat = std::is_same_v<Real, float>;
  Cell();
  const double wide = value;
  // Type -1 stands for a field that has a format but no live one. It matches no case below, so the
  // write ends in RefuseScalar.
  const int type = LiveFormat() || !HasFormat() ? static_cast<int>(GetType()) : -1;
  try {
    switch (type) {
      case FieldType::Int8:
        // The fraction is cut before the width is tested, so the limits apply to the whole part.
        // For Int8, 127.9 is stored as 127 and -128.9 as -128, while 128.0 fails. Truncate tests
        // the 64-bit range first, then CheckedCast tests the narrow one.
        Store(type, static_cast<long>(CheckedCast<signed char>(Truncate(wide))));
        return;
      case FieldType::Int16:
        Store(type, static_cast<long>(CheckedCast<short>(Truncate(wide))));
        return;
      case FieldType::Int32:
        Store(type, static_cast<long>(CheckedCast<int>(Truncate(wide))));
        return;
      case FieldType::Int64:
        Store(type, Truncate(wide));
        return;
      case FieldType::Float:
      case FieldType::Double:
        // Both field types keep a double, so a float is stored in its widened form and is not
        // rounded back.
        Store(type, wide);
        return;
      case FieldType::Money: {
        const IFldFormat* format = Format();
        Decimal decimal(format ? format->GetPrecision() : -1);
        // The conversion gets the original argument, not the widened copy, so that a float is
        // converted by the float routine.
        if constexpr (kFloat) {
          decimal.FromFloat(value);
        } else {
          decimal.FromDouble(value);
        }
        Store(FieldType::Money, std::move(decimal));
        ApplyMoneyPrecision();
        return;
      }
      case FieldType::String:
        // Uses 15 digits for a float too, so the widened value shows: 0.1f is stored as
        // "0.100000001490116". The refusal text below uses 7 digits for a float and prints "0.1".
        Store(FieldType::String, GeneralText(wide, 15));
        return;
      case FieldType::Enum:
        StoreEnum(CheckedCast<int>(std::trunc(wide)));
        return;
      case FieldType::Link:
        Store(FieldType::Link, LinkInfo{Truncate(wide)});
        return;
      case FieldType::ObjectId:
        Store(FieldType::ObjectId, ObjectId(Truncate(wide), L""));
        return;
      case FieldType::JsonObject:
        Store(FieldType::JsonObject, AnyValue(wide));
        return;
      default:
        break;
    }
  } catch (const FieldLogicException&) {
    throw;
  } catch (const Exception&) {
    // Stays inside the handler because RethrowWithName rethrows the current exception. The
    // FieldLogicException handler has to come first, or those exceptions could be caught here and
    // get the field name appended.
    RethrowWithName();
  }
  // Types without a case arrive here. Boolean is among them: a real number is not turned into a
  // flag, although the integer writes do that.
  RefuseScalar(GeneralText(wide, kFloat ? 7 : 15), kFloat ? L"f" : L"d");
}

void Field::SetFloat(float value) { SetReal(value); }
void Field::SetDouble(double value) { SetReal(value); }

// The buffer is moved only into a String field. For other types the text is still intact at the
// last line and goes to the pointer overload, which parses it by the field's type. A field whose
// format is not live also takes that route.
void Field::SetString(std::wstring&& text) {
  if (LiveFormat() || !HasFormat()) {
    Cell();
    if (GetType() == FieldType::String) {
      Store(FieldType::String, std::move(text));
      return;
    }
  }
  SetString(text.data(), text.size());
}

void Field::SetString(const wchar_t* text) {
  // A null pointer is given length 0 here, since measuring it would be undefined; the overload
  // below then treats it as empty text.
  SetString(text, text ? std::char_traits<wchar_t>::length(text) : 0);
}

// The common end of the string writes: Money, Flags, Enum and the narrow integers need the field's
// format or a width test and are handled here, the other types are parsed by their own cell. Null
// text counts as empty, whatever length came with it.
void Field::SetString(const wchar_t* text, std::size_t length) {
  FieldData& cell = Cell();
  const StringView view(text ? text : L"", text ? length : 0);
  // Without a live format the precision and the dictionary are out of reach, so the cell parses
  // the text by its own rules and the switch is skipped.
  if (HasFormat() && !LiveFormat()) {
    cell.FromString(view);
    return;
  }
  switch (static_cast<int>(GetType())) {
    case FieldType::Money: {
      const IFldFormat* format = Format();
      Decimal decimal(format ? format->GetPrecision() : 2);
      // Parsing into a local Decimal means that text which throws here leaves the old cell value
      // in place. The precision comes from the format, or is 2 without one, and
      // ApplyMoneyPrecision settles it again after the store.
      decimal.FromString(view);
      Store(FieldType::Money, std::move(decimal));
      ApplyMoneyPrecision();
      return;
    }
    case FieldType::Flags: {
      // Parsed into a local word first: a failed parse leaves the cell as it was.
      const Dictionary& dictionary = GetFormat().GetDictionary();
      // One index for each dictionary entry, in dictionary order, passed to the parser together
      // with the text. The list is rebuilt on each call, so a changed dictionary takes effect at
      // once.
      std::vector<std::uint8_t> indexes;
      indexes.reserve(dictionary.size());
      for (const DictionaryEntry& entry : dictionary) {
        indexes.push_back(static_cast<std::uint8_t>(entry.index));
      }
      TriFlags flags;
      Flags::FromListString(flags, std::wstring(view.data(), view.size()),
                            FlagIndexList(indexes.data(), indexes.size()));
      Store(FieldType::Flags, flags);
      return;
    }
    case FieldType::Enum: {
      // Three readings of the text: empty means index 0, text that is a number as a whole is the
      // index itself, and the rest is looked up as a dictionary name. "12" gives index 12, while
      // "12abc" is searched for as a name. The number route goes through SetInt64, so an index
      // outside int is an overflow and one missing from the dictionary is logged by StoreEnum.
      const auto [number, whole] = detail::TryParseInt64(view);
      if (view.empty() || whole) {
        SetInt64(view.empty() ? 0 : number);
      } else {
        SetInt32(GetFormat().GetDictionaryIndex(view));
      }
      return;
    }
    case FieldType::Int8:
    case FieldType::Int16:
    case FieldType::Int32:
      // Parsed as the cell parses, then range-tested for the field's width.
      if (view == StringView(L"null")) {
        cell.FromString(view);
      } else {
        // Going through SetInt64 adds the width test that the shared 64-bit cell cannot make:
        // "300" for an Int8 field parses as 300 and then fails in CheckedCast.
        SetInt64(FromString<long>(view));
      }
      return;
    default:
      cell.FromString(view);
  }
}

// Other field types receive the index as a plain integer under the rules of SetInt32. A String
// field therefore gets "3" for index 3, not the dictionary name.
void Field::SetEnum(const EnumInfo& value) {
  Cell();
  if (GetType() == FieldType::Enum) {
    StoreEnum(value.index);
  } else {
    SetInt32(value.index);
  }
}

// A BooleanArray field gets the flags unpacked from their bits. For the other types the type check
// is left to Store, which asks for Flags.
void Field::SetFlags(const TriFlags& value) {
  Cell();
  if (GetType() == FieldType::BooleanArray) {
    Store(FieldType::BooleanArray, OptArray<bool>(Flags::FromBits(value.bits)));
    return;
  }
  Store(FieldType::Flags, TriFlags(value));
}

void Field::SetFlagsMask(const FlagsMask& value) { Store(FieldType::FlagsMask, FlagsMask(value)); }

// A DateTime field takes the date joined with Time(0). The remaining types are refused, String
// included, although SetDateTime does write to String fields.
void Field::SetDate(const Date& value) {
  Cell();
  const int type = LiveFormat() || !HasFormat() ? static_cast<int>(GetType()) : -1;
  if (type == FieldType::Date) {
    Store(FieldType::Date, Date(value));
    return;
  }
  if (type == FieldType::DateTime) {
    Store(FieldType::DateTime, DateTime(value, Time(0)));
    return;
  }
  ThrowInvalidCastField(kRefusalText, TextOf(value), L"N4quor4DateE", std::wstring(NameView()),
                        FieldTypeMessageName(type));
}

void Field::SetTime(const Time& value) {
  Cell();
  const int type = LiveFormat() || !HasFormat() ? static_cast<int>(GetType()) : -1;
  if (type == FieldType::Time) {
    Store(FieldType::Time, Time(value));
    return;
  }
  // The time becomes an interval of the same number of microseconds: 01:30:00 is 5400000000.
  if (type == FieldType::TimeInterval) {
    Store(FieldType::TimeInterval, TimeInterval(value.Microseconds()));
    return;
  }
  // A DateTime field refuses a bare time instead of storing not-a-datetime.
  ThrowInvalidCastField(kRefusalText, TextOf(value), L"N4quor4TimeE", std::wstring(NameView()),
                        FieldTypeMessageName(type));
}

// Narrower targets keep their part and drop the other without an error: a Date field loses the
// time of day, and Time and TimeInterval fields lose the date. Writing such a field to a DateTime
// field afterwards does not restore the original.
void Field::SetDateTime(const DateTime& value) {
  Cell();
  const int type = LiveFormat() || !HasFormat() ? static_cast<int>(GetType()) : -1;
  switch (type) {
    case FieldType::String:
      Store(FieldType::String, value.ToText());
      return;
    case FieldType::Date:
      Store(FieldType::Date, value.DayNumber());
      return;
    case FieldType::Time:
      Store(FieldType::Time, value.TimeOfDay());
      return;
    case FieldType::DateTime:
      Store(FieldType::DateTime, DateTime(value));
      return;
    case FieldType::TimeInterval:
      Store(FieldType::TimeInterval, TimeInterval(value.TimeOfDay().Microseconds()));
      return;
    default:
      ThrowInvalidCastField(kRefusalText, TextOf(value), L"N4quor8DateTimeE",
                            std::wstring(NameView()), FieldTypeMessageName(type));
  }
}

// The conversion is one-way: a Time value can be written to a TimeInterval field, but a Time field
// refuses an interval here.
void Field::SetTimeInterval(const TimeInterval& value) {
  Cell();
  const int type = LiveFormat() || !HasFormat() ? static_cast<int>(GetType()) : -1;
  switch (type) {
    case FieldType::String:
      Store(FieldType::String, value.ToString());
      return;
    case FieldType::TimeInterval:
      Store(FieldType::TimeInterval, TimeInterval(value));
      return;
    default:
      ThrowInvalidCastField(kRefusalText, TextOf(value), L"N4quor12TimeIntervalE",
                            std::wstring(NameView()), FieldTypeMessageName(type));
  }
}

// Copies the argument so that the caller's value keeps its own precision; the rounding below is
// applied to the copy.
void Field::SetDecimal(const Decimal& value) { SetDecimal(Decimal(value)); }

// The value is stored first and then rounded inside the cell, so a field with a format ends at the
// format's precision whatever precision the argument had.
void Field::SetDecimal(Decimal&& value) {
  Store(FieldType::Money, std::move(value));
  if (Format()) {
    auto& cell = static_cast<FieldValue<Decimal>&>(Cell());
    cell.GetValue();
    const_cast<Decimal&>(cell.Stored())
        .SetPrecision(Format()->GetPrecision(), kRoundHalfAwayFromZero);
  }
}

void Field::SetUuid(const boost::uuids::uuid& value) {
  Store(FieldType::Uuid, boost::uuids::uuid(value));
}

void Field::SetLink(long link) {
  Cell();
  switch (static_cast<int>(GetType())) {
    case FieldType::Link:
      Store(FieldType::Link, LinkInfo{link});
      return;
    case FieldType::Int8:
    case FieldType::Int16:
    case FieldType::Int32:
      // The narrow integer fields go through SetInt64 for its range test; an Int64 field has the
      // width of a link and is written directly.
      SetInt64(link);
      return;
    case FieldType::Int64:
      Store(FieldType::Int64, link);
      return;
    default:
      CheckCellType(FieldType::Link);
  }
}

void Field::SetObjectId(const ObjectId& value) {
  // The type is checked before the value is copied for the store.
  CheckCellType(FieldType::ObjectId);
  Store(FieldType::ObjectId, ObjectId(value));
}

namespace {

// The types whose NULL a field of another type takes as its own NULL.
bool TakesNullOf(int type) {
  // Keep this list equal to the cases of SetFromValueOf. SetFromField consults this one for a NULL
  // source and that one for a source with a value; a type in only one of them would copy its
  // values but not its NULL, or the reverse.
  switch (type) {
    case FieldType::Boolean:
    case FieldType::Int8:
    case FieldType::Int16:
    case FieldType::Int32:
    case FieldType::Int64:
    case FieldType::Float:
    case FieldType::Double:
    case FieldType::Money:
    case FieldType::String:
    case FieldType::Enum:
    case FieldType::Date:
    case FieldType::Time:
    case FieldType::DateTime:
    case FieldType::Link:
    case FieldType::ObjectId:
    case FieldType::TimeInterval:
    case FieldType::Int64Array:
    case FieldType::Int16Array:
    case FieldType::Int32Array:
    case FieldType::StringArray:
    case FieldType::BooleanArray:
    case FieldType::MoneyArray:
    case FieldType::UuidArray:
    case FieldType::DateArray:
    case FieldType::TimeArray:
    case FieldType::DateTimeArray:
    case FieldType::FloatArray:
    case FieldType::DoubleArray:
    case FieldType::TimeIntervalArray:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Expects a source that has a value and other_type equal to its type, since the casts rely on
// both. Returns false, with nothing written, for a source type that has no conversion. A
// conversion that exists but does not suit this field is reported by the called setter, through an
// exception, not through the result.
bool Field::SetFromValueOf(const Field& other, int other_type) {
  const FieldData& source = *other.data_;
  switch (other_type) {
    case FieldType::Boolean:
      SetBool(static_cast<const FieldValue<bool>&>(source).Stored());
      return true;
    case FieldType::Int8:
    case FieldType::Int16:
    case FieldType::Int32:
    case FieldType::Int64:
      // The four integer types share a long cell, so one cast serves them. The value is written as
      // a 64-bit source, with the range test of the target and the 2^53 limit for Float and
      // Double.
      SetInt64(static_cast<const FieldValue<long>&>(source).Stored());
      return true;
    case FieldType::Float:
    case FieldType::Double:
      SetDouble(static_cast<const FieldValue<double>&>(source).Stored());
      return true;
    case FieldType::Money:
      SetDecimal(static_cast<const FieldValue<Decimal>&>(source).Stored());
      return true;
    case FieldType::String: {
      const std::wstring& text = static_cast<const FieldValue<std::wstring>&>(source).Stored();
      // The text is parsed by the target's type, as if typed in: "42" becomes 42 in an Int32
      // field, and "null" goes to the cell's own parser.
      SetString(text.data(), text.size());
      return true;
    }
    case FieldType::Enum:
      SetEnum(static_cast<const FieldValue<EnumInfo>&>(source).Stored());
      return true;
    case FieldType::Date:
      SetDate(static_cast<const FieldValue<Date>&>(source).Stored());
      return true;
    case FieldType::Time:
      SetTime(static_cast<const FieldValue<Time>&>(source).Stored());
      return true;
    case FieldType::DateTime:
      SetDateTime(static_cast<const FieldValue<DateTime>&>(source).Stored());
      return true;
    case FieldType::Link:
    case FieldType::ObjectId:
      // Link and ObjectId cells hold different classes, so the number is read through GetInt64 and
      // not through a common cast.
      SetInt64(other.GetInt64());
      return true;
    case FieldType::TimeInterval:
      SetTimeInterval(static_cast<const FieldValue<TimeInterval>&>(source).Stored());
      return true;
    case FieldType::Int64Array:
    case FieldType::Int16Array:
    case FieldType::Int32Array:
      SetInt64Array(static_cast<const FieldValue<OptArray<long>>&>(source).Stored());
      return true;
    case FieldType::StringArray:
      SetStringArray(static_cast<const FieldValue<OptArray<std::wstring>>&>(source).Stored());
      return true;
    case FieldType::BooleanArray:
      SetBoolArray(static_cast<const FieldValue<OptArray<bool>>&>(source).Stored());
      return true;
    case FieldType::MoneyArray:
      SetDecimalArray(static_cast<const FieldValue<OptArray<Decimal>>&>(source).Stored());
      return true;
    case FieldType::UuidArray:
      SetUuidArray(
          static_cast<const FieldValue<OptArray<boost::uuids::uuid>>&>(source).Stored());
      return true;
    case FieldType::DateArray:
      SetDateArray(static_cast<const FieldValue<OptArray<Date>>&>(source).Stored());
      return true;
    case FieldType::TimeArray:
      SetTimeArray(static_cast<const FieldValue<OptArray<Time>>&>(source).Stored());
      return true;
    case FieldType::DateTimeArray:
      SetDateTimeArray(static_cast<const FieldValue<OptArray<DateTime>>&>(source).Stored());
      return true;
    case FieldType::FloatArray:
    case FieldType::DoubleArray:
      SetDoubleArray(static_cast<const FieldValue<OptArray<double>>&>(source).Stored());
      return true;
    case FieldType::TimeIntervalArray:
      SetTimeIntervalArray(
          static_cast<const FieldValue<OptArray<TimeInterval>>&>(source).Stored());
      return true;
    default:
      return false;
  }
}

void Field::SetFromField(const Field& other) {
  const int other_type = other.GetType();
  FieldData& cell = Cell();
  const int own_type = GetType();
  // Equal types copy cell to cell and do not pass through the typed setters. An Enum index is
  // therefore copied without StoreEnum's dictionary test and its warning.
  if (own_type == other_type) {
    // A NULL source may not make a NOT NULL target NULL, whichever path copies it.
    if (!other.HasValue()) CheckNullable();
    cell.Assign(*other.data_);
    // The source may have been kept at another precision, so money is brought to this field's
    // format again: 1.2345 copied into a field of precision 2 becomes 1.23. A NULL has no amount
    // to adjust.
    if (Format() && cell.HasValue()) {
      if (own_type == FieldType::Money) {
        ApplyMoneyPrecision();
      } else if (own_type == FieldType::MoneyArray) {
        const_cast<OptArray<Decimal>&>(static_cast<FieldValue<OptArray<Decimal>>&>(cell).Stored())
            .SetPrecision(Format()->GetPrecision());
      }
    }
    return;
  }
  // For different types a NULL never reaches SetFromValueOf, whose casts read the stored value
  // without asking whether there is one.
  if (!other.HasValue()) {
    if (TakesNullOf(other_type)) {
      SetNull();
      return;
    }
  } else if (SetFromValueOf(other, other_type)) {
    return;
  }
  // Reached when the source type has no conversion, with a value or with NULL. A conversion
  // refused by a setter has thrown earlier with its own text.
  ThrowInvalidCastField(
      L"Невозможно задать значение полю \"%1%\" с типом %2% значением поля \"%3%\" с типом %4%",
      GetName(), FieldTypeMessageName(own_type), other.GetName(),
      FieldTypeMessageName(other_type));
}

}  // namespace quor
