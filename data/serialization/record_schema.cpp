/*
 * Writes a record format as a schema of field names and types, in the shape the writer's protocol
 * version calls for. Below protocol 3 an identifier and its Boolean "@" and "$" companions are
 * folded into one hierarchy column: CollectHierarchyColumns finds them first, and its result
 * steers both the schema and GetHierarchyValue, whose value SerializeHierarchyValue writes. From
 * protocol 3 on that result is empty, the companions stay columns of their own, and the schema
 * marks them instead. Schema and rows must share one RecordRowContext, or columns and values no
 * longer line up.
 */
#include "data/serialization/record_schema.h"

#include <algorithm>

#include "core/config/config.h"
#include "core/text/format.h"
#include "core/text/internal_error.h"
#include "core/text/translate.h"
#include "data/records/field.h"
#include "data/records/field_format.h"
#include "data/records/field_type_names.h"
#include "data/records/record.h"
#include "data/records/record_format.h"
#include "data/serialization/type_system_errors.h"

namespace quor {

namespace {

// Below protocol 3 this is the name of a type; from protocol 3 it is the value of the "s" mark on
// a column.
constexpr wchar_t kHierarchy[] = L"Иерархия";
constexpr wchar_t kLocalisationParameter[] = L"Ядро.Сервер приложений.ЛокализацияСериализации";

// Bits of a field format's flag word that the schema reads.
constexpr unsigned kHierarchyWithoutAtBit = 7;  // first byte, 0x80
// Bits count from the lowest bit of the first byte: 12 = 8 + 4, so the second byte and the mask 1
// << 4 = 0x10.
constexpr unsigned kTextStringBit = 12;         // second byte, 0x10
constexpr unsigned kNoZoneBit = 13;             // "tz"
constexpr unsigned kMoneyAsTextBit = 14;        // "l"

// The setting is looked up on each call, and a missing parameter counts as false, so translated
// dictionaries have to be switched on.
bool LocalisedDictionaries() {
  return Config::Instance().GetBoolOr(StringView(kLocalisationParameter), false);
}

// Writes one member around the value the callable writes.
template <class Write>
void Member(IObjectWriter& writer, StringView name, Write&& write) {
  // The callable must write exactly one value, and further members inside it need an object of
  // their own.
  writer.BeginMember(name);
  write();
  writer.EndMember(name);
}

void StringMember(IObjectWriter& writer, StringView name, StringView text) {
  Member(writer, name, [&] { writer.WriteString(text); });
}

void BoolMember(IObjectWriter& writer, StringView name, bool value) {
  Member(writer, name, [&] { writer.WriteBool(value); });
}

// Index 0 is a valid hit, so callers test the optional itself and not the number in it.
std::optional<std::size_t> Find(const RecordFormat& format, const std::wstring& name) {
  return format.FindFieldIndex(StringView(name));
}

bool HasFieldOfType(const RecordFormat& format, const std::wstring& name, int type) {
  const std::optional<std::size_t> index = Find(format, name);
  return index && format.GetFieldFormat(*index).GetType() == type;
}

// Needs the rules sorted by column index, which SetRule ensures. With rules {2,false} and
// {5,true}, column 5 finds the second, while for column 3 the search stops at 5 and the result is
// null. The pointer leads into the vector and holds until the rules change. The Boolean is true
// when the column has no "@" companion.
const std::pair<std::size_t, bool>* FindRule(const RecordRowContext& columns, std::size_t index) {
  const auto found = std::lower_bound(
      columns.rules.begin(), columns.rules.end(), index,
      [](const std::pair<std::size_t, bool>& rule, std::size_t i) { return rule.first < i; });
  return found != columns.rules.end() && found->first == index ? &*found : nullptr;
}

// Inserting at the lower bound keeps the order FindRule searches by; a second rule for a column
// replaces the first, so an index occurs once.
void SetRule(RecordRowContext& columns, std::size_t index, bool no_at) {
  const auto found = std::lower_bound(
      columns.rules.begin(), columns.rules.end(), index,
      [](const std::pair<std::size_t, bool>& rule, std::size_t i) { return rule.first < i; });
  if (found != columns.rules.end() && found->first == index) {
    found->second = no_at;
  } else {
    columns.rules.insert(found, {index, no_at});
  }
}

// The element names of the array types.
const wchar_t* ArrayElementName(int type) {
  // Null means "not an array type", on which both type writers move on to their own switch. The
  // three integer widths share one name, as do float and double, so the schema doesn't tell them
  // apart.
  switch (type) {
    case FieldType::Int64Array:
    case FieldType::Int16Array:
    case FieldType::Int32Array:
      return L"Число целое";
    case FieldType::StringArray:
      return L"Текст";
    case FieldType::BooleanArray:
      return L"Логическое";
    case FieldType::MoneyArray:
      return L"Деньги";
    case FieldType::UuidArray:
      return L"UUID";
    case FieldType::DateArray:
      return L"Дата";
    case FieldType::TimeArray:
      return L"Время";
    case FieldType::DateTimeArray:
      return L"Дата и время";
    case FieldType::FloatArray:
    case FieldType::DoubleArray:
      return L"Число вещественное";
    case FieldType::TimeIntervalArray:
      return L"Временной интервал";
    default:
      return nullptr;
  }
}

// Types whose value in both forms is the display name alone.
bool NamedByDisplayName(int type) {
  // Money and DateTime are left out because SerializeFieldType may add members to them;
  // SerializeFieldTypeName, which writes them as a bare name, tests for them itself.
  switch (type) {
    case FieldType::Boolean:
    case FieldType::Int8:
    case FieldType::Int16:
    case FieldType::Int32:
    case FieldType::Int64:
    case FieldType::Float:
    case FieldType::Double:
    case FieldType::FlagsMask:
    case FieldType::Date:
    case FieldType::Time:
    case FieldType::Binary:
    case FieldType::File:
    case FieldType::Record:
    case FieldType::RecordSet:
    case FieldType::Uuid:
    case FieldType::Xml:
    case FieldType::RpcFile:
    case FieldType::JsonObject:
    case FieldType::TimeInterval:
      return true;
    default:
      return false;
  }
}

std::wstring TextTypeName(const IFldFormat& format) {
  return format.GetFlag(kTextStringBit) ? L"Текст" : L"Строка";
}

std::wstring IdentifierTypeName(IObjectWriter& writer) {
  return writer.ProtocolVersion() == 1 ? L"Число целое" : L"Идентификатор";
}

// The display name, looked up before anything of the field is written (58 is not looked up).
std::wstring DisplayNameOf(int type) {
  if (type == FieldType::TimeIntervalArray) return L"Массив временных интервалов";
  return FieldTypeDisplayName(type).str();
}

// [true unless the format says it has no "@" companion, null].
void WriteHierarchyPair(IObjectWriter& writer, bool with_at) {
  // Carries by position what WriteHierarchyType puts under "b" and "f".
  writer.BeginArray();
  writer.WriteBool(with_at);
  writer.WriteNull();
  writer.EndArray();
}

// {"n": "Иерархия", "b": ..., "f": null}
void WriteHierarchyType(IObjectWriter& writer, bool with_at) {
  writer.BeginObject();
  StringMember(writer, L"n", kHierarchy);
  BoolMember(writer, L"b", with_at);
  Member(writer, L"f", [&] { writer.WriteNull(); });
  writer.EndObject();
}

// The field's hierarchy marker from protocol 3: an identifier with a companion of any type, or a
// Boolean companion of an identifier.
bool IsHierarchyColumn(const RecordFormat& format, const IFldFormat& field) {
  const std::wstring& name = field.GetName();
  if (field.GetType() == FieldType::ObjectId) {
    // The companion's type is not checked here, while CollectHierarchyColumns accepts Boolean
    // companions only.
    return Find(format, name + L"@") || Find(format, name + L"$");
  }
  // An empty name must be turned away before back() is called on it.
  if (field.GetType() != FieldType::Boolean || name.empty()) return false;
  if (name.back() != L'@' && name.back() != L'$') return false;
  // Cutting the last character gives the identifier's name: "Раздел@" is a hierarchy column only
  // when the format has an ObjectId field "Раздел".
  return HasFieldOfType(format, name.substr(0, name.size() - 1), FieldType::ObjectId);
}

}  // namespace

bool RecordRowContext::Skips(std::size_t index) const {
  // A linear search, because the list is not sorted: "$" is added before "@" whatever their
  // positions.
  return std::find(skip.begin(), skip.end(), index) != skip.end();
}


// With fields 0 "Раздел" (ObjectId), 1 "Раздел@" and 2 "Раздел$" (both Boolean) the result is skip
// {2, 1} and the rule {0, false}. Without "Раздел@" the "$" field moves to index 1, giving skip
// {1} and the rule {0, true}. An identifier with neither gets no rule and is written as an
// ordinary field.
RecordRowContext CollectHierarchyColumns(IObjectWriter& writer, const RecordFormat& format) {
  RecordRowContext columns;
  if (writer.ProtocolVersion() >= 3) return columns;
  for (std::size_t i = 0; i < format.GetFieldCount(); ++i) {
    const IFldFormat& field = format.GetFieldFormat(i);
    if (field.GetType() != FieldType::ObjectId) continue;
    const std::wstring& name = field.GetName();
    bool dollar = false;
    if (const auto index = Find(format, name + L"$");
        index && format.GetFieldFormat(*index).GetType() == FieldType::Boolean) {
      columns.skip.push_back(*index);
      dollar = true;
    }
    if (const auto index = Find(format, name + L"@");
        index && format.GetFieldFormat(*index).GetType() == FieldType::Boolean) {
      columns.skip.push_back(*index);
      SetRule(columns, i, false);
    } else if (dollar) {
      // A "$" companion alone still makes the column a hierarchy; true records that there is no
      // "@" to read.
      SetRule(columns, i, true);
    }
  }
  return columns;
}

std::optional<HierarchyValue> GetHierarchyValue(const RecordRowContext& columns,
                                                const Record& record, std::size_t index) {
  // No rule means the column is no hierarchy, and the empty result tells the caller so. Rules hold
  // positions, so the record must have the same field order as the format they were collected
  // from.
  const std::pair<std::size_t, bool>* rule = FindRule(columns, index);
  if (!rule) return std::nullopt;
  const Field& field = record.GetField(index);
  HierarchyValue value;
  // Points into the record, which must outlive the returned value.
  value.field = &field;
  value.no_at = rule->second;
  // A null identifier leaves the id unset and the name empty; SerializeHierarchyValue then writes
  // null for the id.
  if (!field.IsNull()) {
    const ObjectId id = field.GetObjectId();
    value.id = id.Id();
    value.text = id.Name();
  }
  const std::wstring& name = field.GetName();
  // A rule with no_at false was made only after a Boolean "@" field was found, so the field is
  // fetched by name without a check. A null in it leaves the flag unset.
  if (!value.no_at) {
    const Field& at = record.GetField(StringView(name + L"@"));
    if (!at.IsNull()) value.at = at.GetBool();
  }
  // The rule doesn't tell whether "$" exists beside "@", so presence and type are tested again
  // here.
  if (const Field* dollar = record.FindField(StringView(name + L"$"));
      dollar && dollar->GetType() == FieldType::Boolean && !dollar->IsNull()) {
    value.dollar = dollar->GetBool();
  }
  return value;
}

// For id 7 named "Отдел", "@" true and no "$", protocol 1 gives [true, 7] and protocol 2 gives
// [[7, "Отдел"], true, null]. The order differs between the two, and the name and "$" are written
// in the second form only.
void SerializeHierarchyValue(IObjectWriter& writer, const HierarchyValue& value) {
  const int version = writer.ProtocolVersion();
  // Refused before the first bracket is written.
  if (version >= 3) {
    ThrowRPCObjectParseException(L"Тип 'Иерархия' поддерживается только на версии протокола <= 2");
  }
  // Three outcomes: a column without "@" counts as true, a filled "@" gives its own value, and a
  // null "@" gives null.
  const auto write_flag = [&] {
    if (value.no_at) {
      writer.WriteBool(true);
    } else if (value.at) {
      writer.WriteBool(*value.at);
    } else {
      writer.WriteNull();
    }
  };
  const auto write_id = [&] {
    if (value.id) {
      writer.WriteInt64(*value.id);
    } else {
      writer.WriteNull();
    }
  };
  writer.BeginArray();
  if (version == 1) {
    write_flag();
    write_id();
  } else {
    writer.BeginArray();
    write_id();
    // An empty name is left out, so the inner array has one element or two.
    if (!value.text.empty()) writer.WriteString(value.text);
    writer.EndArray();
    write_flag();
    if (value.dollar) {
      writer.WriteBool(*value.dollar);
    } else {
      writer.WriteNull();
    }
  }
  writer.EndArray();
}

// Keys are the entry indexes as decimal text, since object members are named by text. Types
// without a dictionary are refused before anything is written.
void SerializeFieldDictionary(IObjectWriter& writer, const IFldFormat& format, bool localised) {
  const int type = format.GetType();
  if (type != FieldType::Flags && type != FieldType::Enum) {
    ThrowInternalError(L"Данный тип формата не содержит словарь данных!");
  }
  writer.BeginObject();
  // An enum with entries 0 "Да" and 1 "Нет" and bit 0 clear gives {"null": null, "0": "Да", "1":
  // "Нет"} from protocol 2 on; at protocol 1, or with the bit set, the first member is absent.
  if (writer.ProtocolVersion() >= 2 && type == FieldType::Enum && !format.GetFlag(0)) {
    Member(writer, L"null", [&] { writer.WriteNull(); });
  }
  // Without a translator the localised dictionary is still written, with the names as they stand.
  const bool translate = localised && lang::HasTranslator();
  for (const DictionaryEntry& entry : format.GetDictionary()) {
    const std::wstring key = std::to_wstring(entry.index);
    writer.BeginMember(key);
    writer.WriteString(translate ? lang::Translate(entry.name) : entry.name);
    writer.EndMember(key);
  }
  writer.EndObject();
}

// The form for an "s" object: a plain type is a string, and a type with details is an object whose
// single key names the type, such as {"Массив": "Текст"}. Enums and flags may get a second key for
// the localised dictionary. Precision, "l" and "tz" have no place in this form.
void SerializeFieldTypeName(IObjectWriter& writer, const IFldFormat& format) {
  const int type = format.GetType();
  const std::wstring name = DisplayNameOf(type);
  if (NamedByDisplayName(type) || type == FieldType::Money || type == FieldType::DateTime) {
    writer.WriteString(name);
    return;
  }
  if (const wchar_t* element = ArrayElementName(type)) {
    writer.BeginObject();
    StringMember(writer, L"Массив", element);
    writer.EndObject();
    return;
  }
  switch (type) {
    case FieldType::String:
      writer.WriteString(TextTypeName(format));
      return;
    case FieldType::ObjectId:
      writer.WriteString(IdentifierTypeName(writer));
      return;
    case FieldType::Flags:
    case FieldType::Enum:
      writer.BeginObject();
      Member(writer, name, [&] { SerializeFieldDictionary(writer, format, false); });
      if (LocalisedDictionaries()) {
        Member(writer, name + L" Локализованное",
               [&] { SerializeFieldDictionary(writer, format, true); });
      }
      writer.EndObject();
      return;
    case FieldType::Hierarchy:
      writer.BeginObject();
      // The bit says the "@" companion is missing, while the pair states that it is there, hence
      // the negation.
      Member(writer, kHierarchy,
             [&] { WriteHierarchyPair(writer, !format.GetFlag(kHierarchyWithoutAtBit)); });
      writer.EndObject();
      return;
    case FieldType::Link:
      writer.BeginObject();
      StringMember(writer, L"Связь", format.GetLinkTarget());
      writer.EndObject();
      return;
    default:
      ThrowRPCObjectParseExceptionFormat(
          L"Неподдерживаемый формат поля записи с числовым значением %1%", type);
  }
}

// The form for an "s" array: details sit beside the name under short keys, so a string array is
// {"n": "Массив", "t": "Текст"}. Which details appear depends on the protocol version, so a new
// one needs a version bound that older readers won't meet.
void SerializeFieldType(IObjectWriter& writer, const IFldFormat& format) {
  const int type = format.GetType();
  const int version = writer.ProtocolVersion();
  const std::wstring name = DisplayNameOf(type);
  if (NamedByDisplayName(type)) {
    writer.WriteString(name);
    return;
  }
  if (const wchar_t* element = ArrayElementName(type)) {
    writer.BeginObject();
    StringMember(writer, L"n", L"Массив");
    StringMember(writer, L"t", element);
    // A money array of precision 2 gives {"n": "Массив", "t": "Деньги", "p": 2} at protocol 4, and
    // the same without "p" at protocol 3.
    if (type == FieldType::MoneyArray && version >= 4) {
      Member(writer, L"p", [&] { writer.WriteInt64(format.GetPrecision()); });
      if (format.GetFlag(kMoneyAsTextBit)) BoolMember(writer, L"l", true);
    }
    if (type == FieldType::DateTimeArray && version >= 5 && format.GetFlag(kNoZoneBit)) {
      BoolMember(writer, L"tz", false);
    }
    writer.EndObject();
    return;
  }
  switch (type) {
    case FieldType::Money:
      // From protocol 4 on money is always an object, because the precision goes with it. "p" and
      // "l" are the two things DecimalAsString decides by, so a reader of the schema can tell
      // whether the values are quoted.
      if (version <= 3) {
        writer.WriteString(name);
        return;
      }
      writer.BeginObject();
      StringMember(writer, L"n", name);
      Member(writer, L"p", [&] { writer.WriteInt64(format.GetPrecision()); });
      if (format.GetFlag(kMoneyAsTextBit)) BoolMember(writer, L"l", true);
      writer.EndObject();
      return;
    case FieldType::String:
      writer.WriteString(TextTypeName(format));
      return;
    case FieldType::Flags:
    case FieldType::Enum:
      writer.BeginObject();
      StringMember(writer, L"n", name);
      Member(writer, L"s", [&] { SerializeFieldDictionary(writer, format, false); });
      if (LocalisedDictionaries()) {
        Member(writer, L"sl", [&] { SerializeFieldDictionary(writer, format, true); });
      }
      writer.EndObject();
      return;
    case FieldType::DateTime:
      // "tz" is written only as false; in other cases the type stays a bare string, so a reader
      // must accept both shapes.
      if (version >= 5 && format.GetFlag(kNoZoneBit)) {
        writer.BeginObject();
        StringMember(writer, L"n", name);
        BoolMember(writer, L"tz", false);
        writer.EndObject();
      } else {
        writer.WriteString(name);
      }
      return;
    case FieldType::Hierarchy:
      // From protocol 3 a hierarchy has no array-form type: refused rather than left without a
      // value, which would break the document.
      if (version >= 3) break;
      WriteHierarchyType(writer, !format.GetFlag(kHierarchyWithoutAtBit));
      return;
    case FieldType::Link:
      writer.BeginObject();
      StringMember(writer, L"n", L"Связь");
      StringMember(writer, L"t", format.GetLinkTarget());
      writer.EndObject();
      return;
    case FieldType::ObjectId:
      writer.WriteString(IdentifierTypeName(writer));
      return;
    // Sorting and Navigation are named in this form only; SerializeFieldTypeName has no case for
    // them and raises an error.
    case FieldType::Sorting:
      writer.WriteString(L"Выборка");
      return;
    case FieldType::Navigation:
      writer.WriteString(L"Запись");
      return;
    default:
      break;
  }
  // Reached by types without a case and by a hierarchy from protocol 3 on.
  ThrowRPCTypeSystemException(
      Format(L"Неподдерживаемый формат поля с числовым значением %1%", type));
}

// Adds members to an object the caller has already begun. Below protocol 3 "s" is an object keyed
// by field name; from 3 on the work goes to SerializeFormatFields, where "s" is an array and the
// format's name may follow.
void SerializeFormat(IObjectWriter& writer, const RecordFormat& format,
                     const RecordRowContext& columns) {
  if (writer.ProtocolVersion() >= 3) {
    SerializeFormatFields(writer, format, columns);
    return;
  }
  Member(writer, L"s", [&] {
    writer.BeginObject();
    for (std::size_t i = 0; i < format.GetFieldCount(); ++i) {
      // The rows must leave out the same columns, whose values travel inside the identifier's
      // hierarchy value.
      if (columns.Skips(i)) continue;
      const IFldFormat& field = format.GetFieldFormat(i);
      Member(writer, field.GetName(), [&] {
        // The rule overrides the field's own type: the field is an ObjectId, yet its column is
        // announced as a hierarchy.
        if (const auto* rule = FindRule(columns, i)) {
          writer.BeginObject();
          Member(writer, kHierarchy, [&] { WriteHierarchyPair(writer, !rule->second); });
          writer.EndObject();
        } else {
          SerializeFieldTypeName(writer, field);
        }
      });
    }
    writer.EndObject();
  });
}

// Can also be called directly below protocol 3, to get the array form with the companions still
// folded by the context.
void SerializeFormatFields(IObjectWriter& writer, const RecordFormat& format,
                           const RecordRowContext& columns) {
  const int version = writer.ProtocolVersion();
  Member(writer, L"s", [&] {
    writer.BeginArray();
    for (std::size_t i = 0; i < format.GetFieldCount(); ++i) {
      // From protocol 3 on the context is ignored here, so each field of the format gets its own
      // entry.
      if (version < 3 && columns.Skips(i)) continue;
      const IFldFormat& field = format.GetFieldFormat(i);
      writer.BeginObject();
      StringMember(writer, L"n", field.GetName());
      if (version < 3) {
        const auto* rule = FindRule(columns, i);
        Member(writer, L"t", [&] {
          if (rule) {
            WriteHierarchyType(writer, !rule->second);
          } else {
            SerializeFieldType(writer, field);
          }
        });
        writer.EndObject();
        continue;
      }
      Member(writer, L"t", [&] { SerializeFieldType(writer, field); });
      const bool marked = IsHierarchyColumn(format, field);
      if (marked) StringMember(writer, L"s", kHierarchy);
      writer.EndObject();
      // A "@" companion without a "$" one: the row carries a null for the missing column.
      const std::wstring& name = field.GetName();
      // For "Раздел" and "Раздел@" without "Раздел$", a third entry named "Раздел$" follows right
      // after "Раздел@", and the row's null must stand at that same position. A marked Boolean has
      // a non-empty name, so back() is valid.
      if (marked && field.GetType() == FieldType::Boolean && name.back() == L'@' &&
          !Find(format, name.substr(0, name.size() - 1) + L"$")) {
        writer.BeginObject();
        StringMember(writer, L"n", name.substr(0, name.size() - 1) + L"$");
        StringMember(writer, L"t", L"Логическое");
        StringMember(writer, L"s", kHierarchy);
        writer.EndObject();
      }
    }
    writer.EndArray();
  });
  // Comes after "s" as its sibling in the caller's object; an unnamed format gets no "tp" at all.
  if (version >= 7 && !format.GetName().empty()) StringMember(writer, L"tp", format.GetName());
}

}  // namespace quor
