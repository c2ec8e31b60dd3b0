// Values through the object interfaces.
#include "data/serialization/object_values.h"

#include "core/text/error_log.h"
#include "core/text/internal_error_core.h"
#include "core/text/translate.h"
#include "core/text/uuid.h"
#include "core/values/any_value.h"
#include "core/values/hash_table.h"
#include "core/values/mixed_array.h"
#include "core/values/time_interval.h"
#include "core/values/time_of_day.h"
#include "data/records/field_format.h"

namespace quor {

namespace {

// Bit numbers for GetFlag, not masks. The schema in record_schema.cpp reads the same two bits to
// announce "tz": false (13) and "l": true (14), so values and schema agree only while both files
// use the same numbers.
constexpr unsigned kDateTimeTextFlag = 13;
constexpr unsigned kDecimalTextFlag = 14;

// Nested values come through here, so a custom writer for AnyValue is offered each element and
// member. WriteAnyValue itself doesn't ask for one, so a custom writer can call it for the same
// value without coming back to itself.
void WriteElement(IObjectWriter& writer, const AnyValue& value) {
  if (!WriteThroughCustomWriter(writer, value)) WriteAnyValue(writer, value);
}

// The lookup uses the exact type T, so the pointer handed over points to a T. Without a custom
// reader the value stays untouched and the caller reads it itself.
template <class T>
bool ReadThroughCustomReader(IObjectReader& reader, T& value) {
  ICustomReader* custom = reader.CustomReader(typeid(T));
  if (custom == nullptr) return false;
  custom->Read(reader, &value);
  return true;
}

void ReadElement(IObjectReader& reader, AnyValue& value) {
  if (!ReadThroughCustomReader(reader, value)) ReadAnyValue(reader, value);
}

// A member enters the table only after it has been read whole: if one fails, those before it stay
// and the failing one is not set.
void ReadMembers(IObjectReader& reader, HashTable& table) {
  reader.DoIterateObject([&table](StringView name, IObjectReader& member) {
    AnyValue value;
    ReadElement(member, value);
    table.Set(name.str(), std::move(value));
  });
}

}  // namespace

void WriteFloatDefault(IObjectWriter& writer, float value) { writer.WriteFloat(value, -1); }

// The canonical text of a UUID has 36 characters, so 40 leaves room for a terminator.
void WriteUuidText(IObjectWriter& writer, const boost::uuids::uuid& value) {
  wchar_t buffer[40];
  writer.WriteString(ToString(value, buffer));
}

void WriteTime(IObjectWriter& writer, const Time& value) {
  writer.WriteString(
      value.ToString(writer.ProtocolVersion() >= 5 ? L"%H:%M:%S%N" : L"%H:%M:%S%N%z"));
}

// Asks for a custom writer first; WriteTime goes straight to the text form.
void SerializeTime(IObjectWriter& writer, const Time& value) {
  if (!WriteThroughCustomWriter(writer, value)) WriteTime(writer, value);
}

void SerializeTimeInterval(IObjectWriter& writer, const TimeInterval& value) {
  if (!WriteThroughCustomWriter(writer, value)) writer.WriteString(value.ToString());
}

// Recursion runs through WriteElement, so its depth follows the nesting of the value.
void WriteAnyValue(IObjectWriter& writer, const AnyValue& value) {
  switch (value.Type()) {
    case AnyValue::ValueType::Null:
      writer.WriteNull();
      return;
    case AnyValue::ValueType::Bool:
      writer.WriteBool(value.GetBool());
      return;
    case AnyValue::ValueType::Int:
      writer.WriteInt64(value.GetInt());
      return;
    case AnyValue::ValueType::Float:
      writer.WriteDouble(value.GetFloat(), -1);
      return;
    case AnyValue::ValueType::Text:
      writer.WriteString(value.GetText());
      return;
    case AnyValue::ValueType::Array: {
      const MixedArray& array = value.ArrayRef();
      // Asked before BeginArray because a custom writer produces the whole array, brackets
      // included.
      if (WriteThroughCustomWriter(writer, array)) return;
      writer.BeginArray();
      for (std::size_t i = 0; i < array.Size(); ++i) WriteElement(writer, array.At(i));
      writer.EndArray();
      return;
    }
    case AnyValue::ValueType::Object:
      if (!WriteThroughCustomWriter(writer, value.ObjectRef())) {
        WriteHashTable(writer, value.ObjectRef());
      }
      return;
  }
  // The text must be logged before it is moved into the exception.
  std::wstring details = L"Непредусмотренный тип значения ассоциативного массива!";
  LogError(details);
  throw AnyValueWrongTypeException(-1, std::move(details), lang::Translate(kInternalErrorMessage));
}

void SerializeAnyValue(IObjectWriter& writer, const AnyValue& value) { WriteElement(writer, value); }

// A table with a = 1 gives BeginObject, BeginMember(a), WriteInt64(1), EndMember(a), EndObject.
void WriteHashTable(IObjectWriter& writer, const HashTable& table) {
  writer.BeginObject();
  for (const auto& [key, value] : table) {
    writer.BeginMember(key);
    WriteElement(writer, value);
    writer.EndMember(key);
  }
  writer.EndObject();
}

// The same condition under which SerializeFieldType adds "tz": false to a DateTime.
bool UseDateTimeTextForm(IObjectWriter& writer, const IFldFormat& format) {
  return writer.ProtocolVersion() >= 5 && format.GetFlag(kDateTimeTextFlag);
}

// At protocol 4 a precision of 4 gives true, a precision of 3 with bit 14 clear gives false; at
// protocol 3 the answer is false and the precision is not asked.
bool DecimalAsString(IObjectWriter& writer, const IFldFormat& format) {
  return writer.ProtocolVersion() >= 4 &&
         (format.GetPrecision() > 3 || format.GetFlag(kDecimalTextFlag));
}

// The target changes only once the text has been read and parsed.
void ReadUuid(IObjectReader& reader, boost::uuids::uuid& value) {
  std::wstring text;
  reader.Read(text);
  value = ParseUuid(text);
}

// Containers are built in locals and moved in at the end, so a failure inside an element leaves
// the caller's value as it was. {"a":[1,null]} becomes a table whose "a" is an array of an integer
// and a null.
void ReadAnyValue(IObjectReader& reader, AnyValue& value) {
  switch (reader.ValueKind()) {
    case IObjectReader::kObject: {
      HashTable table;
      if (!ReadThroughCustomReader(reader, table)) ReadMembers(reader, table);
      value = std::move(table);
      return;
    }
    case IObjectReader::kArray: {
      MixedArray array;
      if (!ReadThroughCustomReader(reader, array)) {
        reader.DoIterateArray([&array](IObjectReader& element) {
          AnyValue item;
          ReadElement(element, item);
          array.Add(std::move(item));
        });
      }
      value = std::move(array);
      return;
    }
    case IObjectReader::kScalar:
      switch (reader.ScalarKind()) {
        case IObjectReader::kBool: {
          bool flag = false;
          reader.Read(flag);
          value = flag;
          return;
        }
        case IObjectReader::kInteger: {
          std::int64_t number = 0;
          reader.Read(number);
          value = static_cast<long>(number);
          return;
        }
        case IObjectReader::kDouble: {
          double number = 0;
          reader.Read(number);
          value = number;
          return;
        }
        // Scalar kinds without a case of their own are kept as the text ReadString gives.
        default: {
          std::wstring text;
          if (reader.ScalarKind() == IObjectReader::kString) {
            reader.Read(text);
          } else {
            reader.ReadString(text);
          }
          value = std::move(text);
          return;
        }
      }
    case IObjectReader::kNull:
      value = nullptr;
      return;
    default:
      throw HashTableBadStringException(
          L"Непредусмотренный тип значения ассоциативного массива. Ожидается null или скаляр в "
          L"качестве значения.");
  }
}

// Unlike ReadAnyValue, this doesn't ask for a custom HashTable reader; the members are still
// offered to a custom AnyValue reader. Keys already in the table and absent from the object stay.
void ReadHashTable(IObjectReader& reader, HashTable& table) { ReadMembers(reader, table); }

}  // namespace quor
