// The record writers' JSON form: record and record-set objects, their rows, field values,
// format numbers and primary keys, and the navigation and sorting values.
#include "data/serialization/record_writer.h"

#include <algorithm>
#include <sstream>
#include <string>

#include "core/text/internal_error.h"
#include "core/values/any_value.h"
#include "core/values/binary.h"
#include "core/values/date.h"
#include "core/values/date_time.h"
#include "core/values/decimal.h"
#include "core/values/flags_mask.h"
#include "core/values/hash_table.h"
#include "core/values/rpc_file.h"
#include "core/values/time_interval.h"
#include "core/values/time_of_day.h"
#include "data/records/field.h"
#include "data/records/field_format.h"
#include "data/records/navigation.h"
#include "data/records/navigation_result.h"
#include "data/records/record.h"
#include "data/records/record_format.h"
#include "data/records/record_set.h"
#include "data/serialization/object_values.h"
#include "data/serialization/record_schema.h"
#include "data/serialization/type_system_errors.h"

namespace quor {

namespace {

// Fields of the metadata record that SerializeRecordSet lifts into members of their own: "n", "p"
// and "r". The same three names are stripped from the copy written as "m", so a new special name
// has to be handled in both places or its value appears twice.
constexpr wchar_t kNavResult[] = L"__NAV_RESULT__";
constexpr wchar_t kPath[] = L"__PATH__";
constexpr wchar_t kOutcome[] = L"__OUTCOME__";

// The callback runs at once, between BeginMember and EndMember, which is why callers can pass
// lambdas capturing locals by reference. An exception from it leaves the member open in the
// writer.
template <class Write>
void WriteRecordMember(IObjectWriter& writer, StringView name, Write&& write) {
  writer.BeginMember(name);
  write();
  writer.EndMember(name);
}

// Protocols 1 and 2 get no "_type" member. It goes last in the object, after the members that hold
// the data.
void TypeMember(IObjectWriter& writer, const wchar_t* type) {
  if (writer.ProtocolVersion() >= 3) WriteRecordMember(writer, L"_type", [&] { writer.WriteString(type); });
}

// True tells the caller to write nothing itself for this field; whatever stands in its place has
// to come from the filter function, which is given the writer. A null filter, or one without a
// function, lets the field through.
bool Filtered(const FieldWriteFilter* filter, IObjectWriter& writer, const Field& field) {
  return filter && filter->function && filter->function(filter->user_data, writer, field);
}

// A field may have no format. The null is passed on, and the flags, money, date-time and companion
// rules each have a branch for it.
const IFldFormat* FormatOf(const Field& field) {
  return field.HasFormat() ? &field.GetFormat() : nullptr;
}

// Types whose non-NULL values their own writers write.
bool WrittenByItsOwnWriter(int type) {
  return type == FieldType::Record || type == FieldType::RecordSet ||
         type == FieldType::Sorting || type == FieldType::Navigation;
}

// Each element of an optional array: the value, or null where it is absent.
template <class T, class Write>
void WriteArray(IObjectWriter& writer, const OptArray<T>& items, Write&& write) {
  writer.BeginArray();
  for (const std::optional<T>& item : items) {
    if (item) {
      write(*item);
    } else {
      writer.WriteNull();
    }
  }
  writer.EndArray();
}

// The state of one flag position: 2 true, 1 false, 0 and 3 null.
int FlagState(const TriFlags& flags, int position) {
  // Two bits per position: position 5 is shifted right by 10 and masked with 3. The remainder
  // makes positions repeat after 32, so 33 reads the same bits as 1.
  return static_cast<int>((flags.bits >> (2 * (position % 32))) & 3u);
}

// A field without a value still gives a full-length array of nulls, not a single null. The length
// comes from the dictionary when there is a Flags format and is 32 otherwise.
void WriteFlags(IObjectWriter& writer, const Field& field, const IFldFormat* format) {
  const bool has_value = field.HasValue();
  const TriFlags flags = has_value ? field.GetValue<TriFlags>() : TriFlags{};
  writer.BeginArray();
  if (format && format->GetType() == FieldType::Flags) {
    for (const DictionaryEntry& entry : format->GetDictionary()) {
      // The state is looked up by the entry's own number, not by its place in the dictionary.
      // Entries numbered 0 and 3 give a two-element array taken from bits 0-1 and 6-7.
      const int state = has_value ? FlagState(flags, entry.index) : 0;
      if (state == 2 || state == 1) {
        writer.WriteBool(state == 2);
      } else {
        writer.WriteNull();
      }
    }
  } else {
    for (int position = 0; position < 32; ++position) {
      if (!has_value) {
        writer.WriteNull();
        continue;
      }
      const int state = FlagState(flags, position);
      // Without a dictionary the states go out as the texts "true", "false" and "null"; the real
      // null above is used only when the field has no value at all.
      writer.WriteString(state == 2 ? L"true" : state == 1 ? L"false" : L"null");
    }
  }
  writer.EndArray();
}

// [keys, values, mode is 1]: an entry admitting one state is its key and that state; one
// admitting two states is its negated key and the state it does not admit.
void WriteFlagsMask(IObjectWriter& writer, const FlagsMask& mask) {
  enum Collected { kNone, kTrue, kFalse, kNull };
  // The values are gathered while the keys are being written, because the two arrays follow each
  // other in the output and the second cannot start until the first is closed.
  std::vector<Collected> values;
  writer.BeginArray();
  writer.BeginArray();
  for (const auto& [key, states] : mask.GetEntries()) {
    const bool null = states[0], no = states[1], yes = states[2];
    const std::int64_t signed_key = static_cast<std::int64_t>(key);
    // Key 4 admitting null and true has two states, so it is written as -4 with false, the state
    // left out. Key 4 admitting only true is written as 4 with true. The sign tells the reader
    // which of the two meanings the value has.
    if (null + no + yes == 2) {
      writer.WriteInt64(-signed_key);
      values.push_back(!yes ? kTrue : !no ? kFalse : kNull);
    } else {
      writer.WriteInt64(signed_key);
      values.push_back(yes ? kTrue : no ? kFalse : null ? kNull : kNone);
    }
  }
  writer.EndArray();
  writer.BeginArray();
  for (const Collected value : values) {
    if (value == kTrue || value == kFalse) {
      writer.WriteBool(value == kTrue);
    } else if (value == kNull) {
      writer.WriteNull();
    }
  }
  writer.EndArray();
  writer.WriteBool(mask.Mode() == 1);
  writer.EndArray();
}

// The money-as-text rule; without a format money is a bare number.
bool MoneyAsText(IObjectWriter& writer, const IFldFormat* format) {
  return format && DecimalAsString(writer, *format);
}

// Both forms take their digits from the same ToString text, so the amount does not pass through a
// floating-point type here.
void WriteMoney(IObjectWriter& writer, const Decimal& value, bool as_text) {
  if (as_text) {
    writer.WriteString(value.ToString());
  } else {
    writer.WriteNumberText(value.ToString());
  }
}

// The date-time rule: without a zone only for a format asking for it from protocol 5.
std::wstring DateTimeText(IObjectWriter& writer, const DateTime& value, const IFldFormat* format) {
  return format && UseDateTimeTextForm(writer, *format) ? value.ToText() : value.ToTextZoned();
}

// A Boolean "X@" whose hierarchy has no "X$": the row has a column for it all the same.
bool IsLoneAtCompanion(const IFldFormat* format, const RecordFormat* record_format) {
  // The rule needs the field's own name and its neighbours, so without either format the field is
  // treated as a plain Boolean.
  if (!format || !record_format) return false;
  const std::wstring& name = format->GetName();
  if (name.empty() || name.back() != L'@') return false;
  // For "Parent@" the base is "Parent". The result is true when "Parent" is an identifier field
  // and "Parent$" is absent; if "Parent" is missing or has another type, the "@" is just part of a
  // name.
  const std::wstring base = name.substr(0, name.size() - 1);
  const auto id = record_format->FindFieldIndex(StringView(base));
  if (!id || record_format->GetFieldFormat(*id).GetType() != FieldType::ObjectId) return false;
  return !record_format->FindFieldIndex(StringView(base + L"$"));
}

// Protocol 1 has room for the number alone, so the name is dropped. Later protocols use an array:
// identifier 7 named "Goods" is [7,"Goods"], and with an empty name it is [7]. An absent number
// becomes null in either form.
void WriteIdentifier(IObjectWriter& writer, const ObjectId& id) {
  if (writer.ProtocolVersion() == 1) {
    if (id.Id()) {
      writer.WriteInt64(*id.Id());
    } else {
      writer.WriteNull();
    }
    return;
  }
  writer.BeginArray();
  if (id.Id()) {
    writer.WriteInt64(*id.Id());
  } else {
    writer.WriteNull();
  }
  if (!id.Name().empty()) writer.WriteString(id.Name());
  writer.EndArray();
}

// A member through the writer's custom writer for T, else the default form.
template <class T, class Default>
void CustomOr(IObjectWriter& writer, const T& value, Default&& write_default) {
  // A true result ends the matter, so a custom writer that returns it must have written the
  // complete value; one that returns false must have written nothing, or the default form would
  // follow its output.
  if (!WriteThroughCustomWriter(writer, value)) write_default();
}

// Declared ahead because the row and object writers below call it, while its own nested calls lead
// back to them through SerializeRecord and SerializeRecordSet.
void SerializeFieldFiltered(IObjectWriter& writer, const Field& field, FormatRegistry& registry,
                            const RecordFormat* format, const FieldWriteFilter* filter);

// One field of a row from protocol 3 on.
void SerializeRowField(IObjectWriter& writer, const Field& field, FormatRegistry& registry,
                       const RecordFormat* record_format, const FieldWriteFilter* filter) {
  if (Filtered(filter, writer, field)) return;
  const int type = field.GetType();
  // The null test comes first: a null nested record or record set falls through to
  // SerializeFieldValue, which writes a plain null for it.
  if (!field.IsNull() && WrittenByItsOwnWriter(type)) {
    SerializeFieldFiltered(writer, field, registry, record_format, filter);
    return;
  }
  SerializeFieldValue(writer, field, type, FormatOf(field), record_format);
}

// Builds the "d" of a single record at protocols 1 and 2, keyed by field name. Companion fields
// are left out here because their Booleans travel inside the value of their identifier column.
void WriteRecordDataObject(IObjectWriter& writer, const Record& record, FormatRegistry& registry,
                           const RecordRowContext& columns, const FieldWriteFilter* filter) {
  const RecordFormat* format = record.GetFormat().get();
  writer.BeginObject();
  for (std::size_t i = 0; i < record.GetFieldCount(); ++i) {
    if (columns.Skips(i)) continue;
    const Field& field = record.GetField(i);
    WriteRecordMember(writer, field.GetName(), [&] {
      // The filter runs with the member already open, so the field's name is in the output even
      // when the filter takes over the value. In the array forms there is no name to keep.
      if (Filtered(filter, writer, field)) return;
      if (const auto value = GetHierarchyValue(columns, record, i)) {
        SerializeHierarchyValue(writer, *value);
      } else {
        SerializeFieldFiltered(writer, field, registry, format, filter);
      }
    });
  }
  writer.EndObject();
}

// The filter reaches the values of nested records and record sets too: a value hidden at the top
// must not show one level down.
void SerializeFieldFiltered(IObjectWriter& writer, const Field& field, FormatRegistry& registry,
                            const RecordFormat* format, const FieldWriteFilter* filter) {
  // The filter is not applied to this field itself: the callers that have one ask Filtered first.
  // It is only handed down, so the filter function is not called twice for the same field.
  const int type = field.GetType();
  // Nulls leave before the switch, so the getters for nested values below are reached only for a
  // field that is not null.
  if (field.IsNull()) {
    SerializeFieldValue(writer, field, type, FormatOf(field), format);
    return;
  }
  switch (type) {
    case FieldType::Record:
      SerializeRecord(writer, field.GetRecord(), registry, filter);
      return;
    case FieldType::RecordSet:
      SerializeRecordSet(writer, field.GetRecordSet(), registry, filter);
      return;
    case FieldType::Sorting:
      SerializeSortingList(writer, field.GetSortingList(), registry);
      return;
    case FieldType::Navigation:
      SerializeNavigation(writer, field.GetNavigation(), registry);
      return;
    default:
      SerializeFieldValue(writer, field, type, FormatOf(field), format);
  }
}

}  // namespace

namespace {

// The value of a Binary, File or RpcFile field, which has one.
void WriteBlobValue(IObjectWriter& writer, const Field& field, int type) {
  switch (type) {
    case FieldType::Binary: {
      const std::vector<char>& bytes = field.GetBinaryData();
      // WriteBinary reads from a stream, so the bytes are copied into one; embedded zero bytes
      // survive because the string is built from a range, not from a C string.
      std::istringstream stream(std::string(bytes.begin(), bytes.end()));
      writer.WriteBinary(stream);
      return;
    }
    case FieldType::File: {
      // A File field contributes its size and not its content; an unknown size is written as null.
      const std::optional<std::int64_t>& size = field.GetValue<BlobInfo>().size;
      if (size) {
        writer.WriteInt64(*size);
      } else {
        writer.WriteNull();
      }
      return;
    }
    case FieldType::RpcFile: {
      const RpcFile file = field.GetRpcFile();
      // From protocol 6 the writer receives the whole file object and decides its form. Earlier
      // protocols get only the content, written like a Binary field.
      if (writer.ProtocolVersion() >= 6) {
        writer.WriteFile(file);
      } else {
        std::istringstream content(file.GetData());
        writer.WriteBinary(content);
      }
      return;
    }
    default:
      return;
  }
}

// The value of an array field, which has one; nothing for a type that is no array.
void WriteArrayValue(IObjectWriter& writer, const Field& field, int type,
                     const IFldFormat* format) {
  switch (type) {
    // The three integer widths share one stored type, an array of long, and so one branch.
    case FieldType::Int64Array:
    case FieldType::Int16Array:
    case FieldType::Int32Array:
      WriteArray(writer, field.GetValue<OptArray<long>>(),
                 [&](long value) { writer.WriteInt64(value); });
      return;
    case FieldType::StringArray:
      WriteArray(writer, field.GetValue<OptArray<std::wstring>>(),
                 [&](const std::wstring& value) { writer.WriteString(value); });
      return;
    case FieldType::BooleanArray:
      WriteArray(writer, field.GetValue<OptArray<bool>>(),
                 [&](bool value) { writer.WriteBool(value); });
      return;
    case FieldType::MoneyArray: {
      // The choice depends on the writer and the format, not on the amount, so it is made once and
      // holds for the whole array.
      const bool as_text = MoneyAsText(writer, format);
      WriteArray(writer, field.GetValue<OptArray<Decimal>>(),
                 [&](const Decimal& value) { WriteMoney(writer, value, as_text); });
      return;
    }
    case FieldType::UuidArray:
      WriteArray(writer, field.GetValue<OptArray<boost::uuids::uuid>>(),
                 [&](const boost::uuids::uuid& value) { WriteUuidText(writer, value); });
      return;
    case FieldType::DateArray:
      WriteArray(writer, field.GetValue<OptArray<Date>>(),
                 [&](const Date& value) { writer.WriteString(value.ToString()); });
      return;
    case FieldType::TimeArray:
      WriteArray(writer, field.GetValue<OptArray<Time>>(),
                 [&](const Time& value) { WriteTime(writer, value); });
      return;
    case FieldType::DateTimeArray:
      WriteArray(writer, field.GetValue<OptArray<DateTime>>(), [&](const DateTime& value) {
        writer.WriteString(DateTimeText(writer, value, format));
      });
      return;
    case FieldType::FloatArray:
      // Elements are stored as double even for FloatArray; narrowing here gives the writer single
      // precision, as the scalar Float branch of SerializeFieldValue does.
      WriteArray(writer, field.GetValue<OptArray<double>>(),
                 [&](double value) { writer.WriteFloat(static_cast<float>(value), -1); });
      return;
    case FieldType::DoubleArray:
      WriteArray(writer, field.GetValue<OptArray<double>>(),
                 [&](double value) { writer.WriteDouble(value, -1); });
      return;
    case FieldType::TimeIntervalArray:
      WriteArray(writer, field.GetValue<OptArray<TimeInterval>>(),
                 [&](const TimeInterval& value) { writer.WriteString(value.ToString()); });
      return;
    default:
      return;
  }
}

}  // namespace

// Writes a value that needs no nested record machinery. The first three tests must stay ahead of
// the general null test, since identifiers, flags and lone companions each have their own shape
// for a missing value. Record, RecordSet, Sorting and Navigation fields come here only when null.
void SerializeFieldValue(IObjectWriter& writer, const Field& field, int type,
                         const IFldFormat* format, const RecordFormat* record_format) {
  const bool has_value = field.HasValue();
  // An identifier without a value is the one-element array [null], whatever the protocol, and not
  // a bare null.
  if (type == FieldType::ObjectId && !has_value) {
    writer.BeginArray();
    writer.WriteNull();
    writer.EndArray();
    return;
  }
  if (type == FieldType::Flags) {
    WriteFlags(writer, field, format);
    return;
  }
  // This one field produces two values: its own and then a null for the "X$" that does not exist.
  // A true "X@" gives true, null. Dropping the second would shift the later values of the row by
  // one place.
  if (type == FieldType::Boolean && IsLoneAtCompanion(format, record_format)) {
    if (field.IsNull()) {
      writer.WriteNull();
    } else {
      writer.WriteBool(field.GetBool());
    }
    writer.WriteNull();
    return;
  }
  // Past this point the field has a value, which the typed getters below and in WriteBlobValue and
  // WriteArrayValue count on.
  if (!has_value) {
    writer.WriteNull();
    return;
  }
  switch (type) {
    case FieldType::Boolean:
      writer.WriteBool(field.GetBool());
      return;
    case FieldType::Int8:
    case FieldType::Int16:
    case FieldType::Int32:
    case FieldType::Int64:
    case FieldType::Link:
      writer.WriteInt64(field.GetInt64());
      return;
    case FieldType::Float:
      // The getter returns a double; the cast brings the value back to single precision before it
      // is turned into text.
      writer.WriteFloat(static_cast<float>(field.GetDouble()), -1);
      return;
    case FieldType::Double:
      writer.WriteDouble(field.GetDouble(), -1);
      return;
    case FieldType::Money:
      WriteMoney(writer, field.GetDecimal(), MoneyAsText(writer, format));
      return;
    case FieldType::String:
      writer.WriteString(field.GetValue<std::wstring>());
      return;
    case FieldType::FlagsMask:
      WriteFlagsMask(writer, field.GetValue<FlagsMask>());
      return;
    case FieldType::Enum:
      // An enumeration goes out as its number. The reader finds the name in the dictionary object
      // of the schema, which is keyed by the same numbers.
      writer.WriteInt64(field.GetValue<EnumInfo>().index);
      return;
    case FieldType::Date:
      writer.WriteString(field.GetDate().ToString());
      return;
    case FieldType::Time:
      SerializeTime(writer, field.GetTime());
      return;
    case FieldType::DateTime:
      writer.WriteString(DateTimeText(writer, field.GetDateTime(), format));
      return;
    case FieldType::Binary:
    case FieldType::File:
    case FieldType::RpcFile:
      WriteBlobValue(writer, field, type);
      return;
    case FieldType::Uuid:
      WriteUuidText(writer, field.GetUuid());
      return;
    case FieldType::Xml:
      writer.WriteString(field.ToString());
      return;
    case FieldType::ObjectId:
      WriteIdentifier(writer, field.GetValue<ObjectId>());
      return;
    case FieldType::JsonObject:
      SerializeAnyValue(writer, field.GetValue<AnyValue>());
      return;
    case FieldType::TimeInterval:
      SerializeTimeInterval(writer, field.GetTimeInterval());
      return;
    default:
      // A type unknown to WriteArrayValue produces no output, which would leave a gap in a row.
      // Non-null nested types must therefore be routed to their own writers before this function
      // is called.
      WriteArrayValue(writer, field, type, format);
      return;
  }
}

// Passing the caller's registry keeps format numbers consistent across several fields written into
// one document.
void SerializeField(IObjectWriter& writer, const Field& field, FormatRegistry& registry,
                    const RecordFormat* format) {
  SerializeFieldFiltered(writer, field, registry, format, nullptr);
}

// One positional row at protocols 1 and 2. Skipped companions take no place in it, so the same
// columns object has to be used for the rows and for the schema, or values and field descriptions
// stop lining up.
void SerializeRecordValues(IObjectWriter& writer, const Record& record, FormatRegistry& registry,
                           const RecordRowContext& columns, const FieldWriteFilter* filter) {
  const RecordFormat* format = record.GetFormat().get();
  writer.BeginArray();
  for (std::size_t i = 0; i < record.GetFieldCount(); ++i) {
    if (columns.Skips(i)) continue;
    const Field& field = record.GetField(i);
    if (Filtered(filter, writer, field)) continue;
    const int type = field.GetType();
    // Nested values are tested before the hierarchy rule, and the filter goes with them so that it
    // also covers their fields.
    if (!field.IsNull() && WrittenByItsOwnWriter(type)) {
      SerializeFieldFiltered(writer, field, registry, format, filter);
    } else if (const auto value = GetHierarchyValue(columns, record, i)) {
      SerializeHierarchyValue(writer, *value);
    } else {
      SerializeFieldValue(writer, field, type, FormatOf(field), format);
    }
  }
  writer.EndArray();
}

// Returns whether the schema still has to be written. Before protocol 4 there are no numbers and
// the answer is always true. With numbers, the first use of a format gets a new one and true; a
// repeat, or another object with equal name and content, gets the old number and false.
bool SerializeFormatReference(FormatRegistry& registry, IObjectWriter& writer,
                              const std::shared_ptr<RecordFormat>& format) {
  if (writer.ProtocolVersion() < 4) return true;
  std::int64_t number = 0;
  bool first = false;
  // The lookup by address is the quick path; comparing names and contents with the known formats
  // happens only for an object not met before.
  if (const auto found = registry.numbers.find(format.get()); found != registry.numbers.end()) {
    number = found->second;
  } else {
    const auto equal = std::find_if(
        registry.formats.begin(), registry.formats.end(),
        [&](const std::shared_ptr<RecordFormat>& known) {
          return known->GetName() == format->GetName() && *known == *format;
        });
    if (equal != registry.formats.end()) {
      number = registry.numbers.at(equal->get());
    } else {
      number = registry.next++;
      first = true;
    }
    // An equal format is registered under its own address too, so its next use is found without a
    // comparison. Both containers must be filled together, since the lookup with at() above
    // expects each listed format to have a number.
    registry.numbers.emplace(format.get(), number);
    // Holding the shared pointer keeps the format alive as long as the registry. Otherwise a
    // destroyed format's address could be reused by a different one, which would then be given the
    // wrong number.
    registry.formats.push_back(format);
  }
  WriteRecordMember(writer, L"f", [&] { writer.WriteInt64(number); });
  return first;
}

// A format without a primary key gets no "k" member. The loop goes on after the first key in order
// to refuse a second one, so by then "k" has already been sent to the writer.
void SerializePrimaryKey(IObjectWriter& writer, const RecordFormat& format) {
  bool written = false;
  for (std::size_t i = 0; i < format.GetFieldCount(); ++i) {
    const IFldFormat& field = format.GetFieldFormat(i);
    if (!field.IsPrimaryKey()) continue;
    if (written) {
      ThrowRPCObjectParseExceptionFormat(L"Формат не может содержать второй первичный ключ (%1%)",
                                         field.GetName());
    }
    const int type = field.GetType();
    // The range test relies on the integer types being numbered in a row from Int8 to Int64; a new
    // type placed between them would be accepted as a key.
    if (type < FieldType::Int8 || type > FieldType::Int64) {
      ThrowRPCObjectParseExceptionFormat(L"Поле \"%1%\" не может быть первичным ключом",
                                         field.GetName());
    }
    WriteRecordMember(writer, L"k", [&] { writer.WriteString(field.GetName()); });
    written = true;
  }
}

// The order of members depends on the protocol: "f", "d", "k", "s", "_type" from 6; "d", "k", "s",
// "f", "_type" at 4 and 5; the same without "f" at 3; and only "d", "k", "s" at 1 and 2, with "k"
// present only for a format that has a key.
void SerializeRecord(IObjectWriter& writer, const Record& record, FormatRegistry& registry,
                     const FieldWriteFilter* filter) {
  const int version = writer.ProtocolVersion();
  const std::shared_ptr<RecordFormat> format = record.GetFormat();
  writer.BeginObject();
  const RecordRowContext columns = CollectHierarchyColumns(writer, *format);
  bool schema = true;
  // The number is taken before "d" is written, so the outer format is numbered ahead of those
  // nested in its values. A nested record of the same format then finds it known and omits its
  // schema.
  if (version >= 6) schema = SerializeFormatReference(registry, writer, format);
  WriteRecordMember(writer, L"d", [&] {
    if (version < 3) {
      WriteRecordDataObject(writer, record, registry, columns, filter);
      return;
    }
    writer.BeginArray();
    for (std::size_t i = 0; i < record.GetFieldCount(); ++i) {
      const Field& field = record.GetField(i);
      if (Filtered(filter, writer, field)) continue;
      SerializeFieldFiltered(writer, field, registry, format.get(), filter);
    }
    writer.EndArray();
  });
  SerializePrimaryKey(writer, *format);
  // From protocol 6 the schema appears only at the first use of a format within the registry;
  // below that it is repeated in each record.
  if (schema) SerializeFormat(writer, *format, columns);
  // At protocols 4 and 5 the number follows the data, so formats nested in "d" get theirs first.
  // The result is ignored because the schema is already written.
  if (version <= 5) SerializeFormatReference(registry, writer, format);
  TypeMember(writer, L"record");
  writer.EndObject();
}

// A fresh registry makes the output self-contained: numbering starts over and the schema is
// included, whatever was written before.
void SerializeStandaloneRecord(IObjectWriter& writer, const Record& record) {
  FormatRegistry registry;
  SerializeRecord(writer, record, registry, nullptr);
}

void SerializeRecord(IObjectWriter& writer, const Record& record) {
  SerializeStandaloneRecord(writer, record);
}

void SerializeRecordFiltered(IObjectWriter& writer, const Record& record,
                             const FieldWriteFilter* filter) {
  FormatRegistry registry;
  SerializeRecord(writer, record, registry, filter);
}

// Writes members into an object the caller has already opened, for the rows from first up to but
// not including last. An empty range still gives "d" as an empty array, along with the key and
// schema members. The columns must have been collected from this same format.
void SerializeRecordSetBody(IObjectWriter& writer, const RecordSet& set, std::size_t first,
                            std::size_t last, const std::shared_ptr<RecordFormat>& format,
                            FormatRegistry& registry, const RecordRowContext& columns,
                            const FieldWriteFilter* filter) {
  const int version = writer.ProtocolVersion();
  bool schema = true;
  if (version >= 6) schema = SerializeFormatReference(registry, writer, format);
  WriteRecordMember(writer, L"d", [&] {
    writer.BeginArray();
    for (std::size_t row = first; row < last; ++row) {
      const Record& record = set.GetRow(row);
      if (version < 3) {
        SerializeRecordValues(writer, record, registry, columns, filter);
        continue;
      }
      writer.BeginArray();
      for (std::size_t i = 0; i < record.GetFieldCount(); ++i) {
        SerializeRowField(writer, record.GetField(i), registry, format.get(), filter);
      }
      writer.EndArray();
    }
    writer.EndArray();
  });
  SerializePrimaryKey(writer, *format);
  // The array form of the schema is used at every protocol, because rows are positional arrays
  // even at 1 and 2, where a single record is an object keyed by name.
  if (schema) SerializeFormatFields(writer, *format, columns);
  if (version <= 5) SerializeFormatReference(registry, writer, format);
}

// Writes the rows and then what the metadata record carries: the navigation result as "n", the
// path as "p", the outcome as "r" and the remaining fields as "m". Each of these members is left
// out when there is nothing to put in it.
void SerializeRecordSet(IObjectWriter& writer, const RecordSet& set, FormatRegistry& registry,
                        const FieldWriteFilter* filter) {
  const std::shared_ptr<RecordFormat> format = set.GetFormat();
  const RecordRowContext columns = CollectHierarchyColumns(writer, *format);
  writer.BeginObject();
  SerializeRecordSetBody(writer, set, 0, set.GetRowCount(), format, registry, columns, filter);

  const Record& metadata = set.GetMetadataRecord();
  if (const Field* field = metadata.FindField(StringView(kNavResult)); field && field->HasValue()) {
    const dbi::NavigationResult result = field->GetNavigationResult();
    if (result.GetType() != dbi::nrNONE) {
      WriteRecordMember(writer, L"n", [&] {
        CustomOr(writer, result, [&] { SerializeNavigationResult(writer, result); });
      });
    }
  }
  if (const Field* field = metadata.FindField(StringView(kPath)); field && field->HasValue()) {
    const std::shared_ptr<ICursor> cursor = field->GetRecordSet().NewCursor();
    WriteRecordMember(writer, L"p", [&] {
      CustomOr(writer, cursor, [&] {
        // SerializeCursorRows writes members without the surrounding braces, so they are added
        // here. The limit of 0 takes the whole path.
        writer.BeginObject();
        SerializeCursorRows(writer, cursor.get(), 0, false, nullptr);
        writer.EndObject();
      });
    });
  }
  if (const Field* field = metadata.FindField(StringView(kOutcome)); field && field->HasValue()) {
    const std::shared_ptr<Record>& outcome = field->GetValue<std::shared_ptr<Record>>();
    // A field can report a value and still hold a null pointer, so the pointer is tested before it
    // is dereferenced.
    if (outcome) {
      WriteRecordMember(writer, L"r", [&] {
        // A custom writer registered for the shared pointer has priority, then one for the record
        // itself, and the default form comes last.
        if (WriteThroughCustomWriter(writer, outcome)) return;
        CustomOr(writer, *outcome, [&] { SerializeStandaloneRecord(writer, *outcome); });
      });
    }
  }
  if (metadata.GetFieldCount() != 0) {
    // The metadata is read-only here, so the special fields are removed from a copy.
    Record rest(metadata, true, true);
    std::vector<std::size_t> special;
    for (const wchar_t* name : {kNavResult, kPath, kOutcome}) {
      if (const auto index = rest.FindFieldIndex(StringView(name))) special.push_back(*index);
    }
    // The positions are collected first and removed in one call; removing fields one by one would
    // shift the positions found earlier. Special fields go even when they hold no value, so they
    // do not surface in "m" as nulls.
    rest.RemoveFields(std::move(special));
    if (rest.GetFieldCount() != 0) {
      WriteRecordMember(writer, L"m", [&] {
        // The leftover record gets its own registry, so format numbers inside "m" are unrelated to
        // those of the rows.
        CustomOr(writer, rest, [&] { SerializeStandaloneRecord(writer, rest); });
      });
    }
  }
  TypeMember(writer, L"recordset");
  writer.EndObject();
}

void SerializeStandaloneRecordSet(IObjectWriter& writer, const RecordSet& set) {
  FormatRegistry registry;
  SerializeRecordSet(writer, set, registry, nullptr);
}

void SerializeRecordSetFiltered(IObjectWriter& writer, const RecordSet& set,
                                const FieldWriteFilter* filter) {
  FormatRegistry registry;
  SerializeRecordSet(writer, set, registry, filter);
}

// Writes the members for a window of the cursor's rows, with a registry of its own; the caller
// supplies the braces. The metadata members "n", "p", "r" and "m" are not written on this path.
void SerializeCursorRows(IObjectWriter& writer, const ICursor* cursor, std::size_t limit,
                         bool from_end, const FieldWriteFilter* filter) {
  if (!cursor) {
    writer.WriteNull();
    return;
  }
  FormatRegistry registry;
  const std::shared_ptr<RecordFormat> format = cursor->GetFormat();
  const RecordRowContext columns = CollectHierarchyColumns(writer, *format);
  const RecordSet& set = cursor->GetRecordSet();
  const std::size_t rows = set.GetRowCount();
  std::size_t first = 0;
  std::size_t last = rows;
  // A limit of 0 means no limit. With 10 rows and a limit of 3 the range is 7 to 10 from the end
  // and 0 to 3 from the start.
  if (limit != 0) {
    if (from_end) {
      // The comparison guards the unsigned subtraction: 2 rows with a limit of 3 would otherwise
      // wrap round to a huge starting row.
      first = rows > limit ? rows - limit : 0;
    } else {
      last = std::min(limit, rows);
    }
  }
  SerializeRecordSetBody(writer, set, first, last, format, registry, columns, filter);
  TypeMember(writer, L"recordset");
}

void SerializeCursor(IObjectWriter& writer, const std::shared_ptr<ICursor>& cursor,
                     const FieldWriteFilter* filter) {
  SerializeCursorWithLimit(writer, CursorWithLimit{cursor, 0, false}, filter);
}

void SerializeCursorWithLimit(IObjectWriter& writer, const CursorWithLimit& cursor,
                              const FieldWriteFilter* filter) {
  // This test has to precede BeginObject: SerializeCursorRows answers a null cursor with a bare
  // null, which has no place inside an open object.
  if (!cursor.cursor) {
    writer.WriteNull();
    return;
  }
  writer.BeginObject();
  SerializeCursorRows(writer, cursor.cursor.get(), cursor.limit, cursor.from_end, filter);
  writer.EndObject();
}

// Navigation has no format of its own; it is turned into a record, or into a record set when there
// are several roots, and numbered in the caller's registry.
void SerializeNavigation(IObjectWriter& writer, const dbi::Navigation& navigation,
                         FormatRegistry& registry) {
  switch (navigation.GetType()) {
    case dbi::ntNULL:
      writer.WriteNull();
      return;
    case dbi::ntMULTI_ROOT:
      SerializeRecordSet(writer, navigation.RootsToRecordSet(), registry, nullptr);
      return;
    default:
      SerializeRecord(writer, navigation.ToRecord(), registry, nullptr);
  }
}

namespace {

// A nested result of a multi-root result as a dynamic value; null for nrNONE.
AnyValue NestedResultValue(const dbi::NavigationResult& result) {
  switch (result.GetType()) {
    case dbi::nrNONE:
      return AnyValue();
    case dbi::nrIS_NEXT:
      return AnyValue(result.GetIsNext());
    case dbi::nrREC_COUNT:
      return AnyValue(static_cast<long>(result.GetRecCount()));
    case dbi::nrHAVE_DATA:
      return AnyValue(HashTable{{StringView(L"before"), AnyValue(result.HaveDataBefore())},
                                {StringView(L"after"), AnyValue(result.HaveDataAfter())}});
    default:
      // A multi-root result inside another multi-root result ends here with an exception, so the
      // nesting is one level deep.
      ThrowInternalError(L"Некорректный тип вложенного результата навигации");
  }
}

}  // namespace

// The shape of the output tells the kinds apart: a Boolean, a number, an object with "before" and
// "after", a record set for several roots, and null for the rest.
void SerializeNavigationResult(IObjectWriter& writer, const dbi::NavigationResult& result) {
  switch (result.GetType()) {
    case dbi::nrIS_NEXT:
      writer.WriteBool(result.GetIsNext());
      return;
    case dbi::nrREC_COUNT:
      writer.WriteUInt64(static_cast<std::uint64_t>(result.GetRecCount()));
      return;
    case dbi::nrHAVE_DATA:
      writer.BeginObject();
      WriteRecordMember(writer, L"before", [&] { writer.WriteBool(result.HaveDataBefore()); });
      WriteRecordMember(writer, L"after", [&] { writer.WriteBool(result.HaveDataAfter()); });
      writer.EndObject();
      return;
    case dbi::nrMULTI_ROOT: {
      const RecordSet& roots = result.RootsRecordSet();
      // The format is cloned because "nav_result" changes type below, and the source record set
      // must keep its own format.
      std::shared_ptr<RecordFormat> format = RecordFormat::Clone(*roots.GetFormat());
      format->RemoveField(StringView(L"nav_result"));
      // Each root may have a different kind of result, a Boolean for one and a count for another;
      // a JsonObject column can hold them side by side.
      format->AddField(StringView(L"nav_result"), FieldType::JsonObject, 0);
      format->SetName(StringView());
      RecordSet rewritten(std::move(format));
      for (const Record& root : roots) {
        Record& row = rewritten.AppendRow();
        // Only "id" and "nav_result" are carried over, so another column of the source format
        // stays in the new one without its values being copied.
        row.GetMutableField(StringView(L"id")).SetFromField(root.GetField(StringView(L"id")));
        const AnyValue nested =
            NestedResultValue(root.GetField(StringView(L"nav_result")).GetNavigationResult());
        // A root whose result is nrNONE keeps the field as AppendRow created it.
        if (nested.Type() != AnyValue::ValueType::Null) {
          row.GetMutableField(StringView(L"nav_result")).SetAnyValue(nested);
        }
      }
      CustomOr(writer, rewritten, [&] { SerializeStandaloneRecordSet(writer, rewritten); });
      return;
    }
    default:
      writer.WriteNull();
  }
}

// The list is presented as a record set with one row per sort entry, in list order, so it needs no
// output format of its own.
void SerializeSortingList(IObjectWriter& writer,
                          const std::vector<dbi::ColumnSortParameters>& list,
                          FormatRegistry& registry) {
  if (list.empty()) {
    // The custom writer is offered a null record set pointer, which lets it choose its own form
    // for an empty list; otherwise it is null.
    if (!WriteThroughCustomWriter(writer, std::shared_ptr<RecordSet>())) writer.WriteNull();
    return;
  }
  auto format = std::make_shared<RecordFormat>();
  format->AddField(StringView(L"n"), FieldType::String, 0);
  format->AddField(StringView(L"o"), FieldType::Boolean, 0);
  format->AddField(StringView(L"l"), FieldType::Boolean, 0);
  RecordSet set(std::move(format));
  for (const dbi::ColumnSortParameters& entry : list) {
    Record& row = set.AppendRow();
    // The positions 0, 1 and 2 follow the order of the AddField calls above, so the two have to be
    // changed together.
    row.GetMutableField(std::size_t{0}).SetString(StringView(entry.n));
    row.GetMutableField(std::size_t{1}).SetBool(entry.o != 0);
    row.GetMutableField(std::size_t{2}).SetBool(entry.l != 0);
  }
  // The format object is new on each call, so a second list is recognised in the registry by
  // equality and not by address. It reuses the number from protocol 4 and omits the schema from
  // protocol 6.
  SerializeRecordSet(writer, set, registry, nullptr);
}

}  // namespace quor
