// The schema side of the record writers: the hierarchy columns of protocols 1 and 2 (an
// identifier field X with Boolean companions X@ and X$ written as one column), the dictionary
// object of flag and enumeration formats, and the schema member "s" with the type value of every
// field ("Число целое", {"n":"Деньги","p":2}, ...) and, from protocol 7, the format's name "tp".
//   RecordRowContext columns = CollectHierarchyColumns(writer, *record.GetFormat());
//   writer.BeginMember(L"s");  SerializeFormat(writer, *record.GetFormat(), columns);
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/runtime/object_writer.h"
#include "core/text/string_view.h"

namespace quor {

class Field;
class IFldFormat;
class Record;
class RecordFormat;

// The hierarchy columns of one format at protocols 1 and 2; empty from protocol 3.
struct RecordRowContext {
  // Companion columns (format order) that are never written as columns.
  std::vector<std::size_t> skip;
  // (identifier column, it has no "@" companion), sorted by column, one entry per column.
  std::vector<std::pair<std::size_t, bool>> rules;

  bool Skips(std::size_t index) const;
};

// One record's value of one hierarchy column.
struct HierarchyValue {
  const Field* field = nullptr;
  std::optional<long> id;
  std::wstring text;
  std::optional<bool> at;
  std::optional<bool> dollar;
  bool no_at = false;
};

RecordRowContext CollectHierarchyColumns(IObjectWriter& writer, const RecordFormat& format);
// Present only for a column with a rule.
std::optional<HierarchyValue> GetHierarchyValue(const RecordRowContext& columns,
                                                const Record& record, std::size_t index);
// [flag, id] at protocol 1, [[id, text], flag, $] at protocol 2; refused from protocol 3.
void SerializeHierarchyValue(IObjectWriter& writer, const HierarchyValue& value);

// The dictionary of a flag or enumeration format as an object keyed by the entries' numbers;
// localised: the names translated when a translator is installed.
void SerializeFieldDictionary(IObjectWriter& writer, const IFldFormat& format, bool localised);

// Dictionaries are written a second time, localised, while the parameter
// "Ядро.Сервер приложений.ЛокализацияСериализации" is true; it is read at each schema write.

// The record object's "s": an object keyed by field name at protocols 1 and 2, else the array
// form of SerializeFormatFields.
void SerializeFormat(IObjectWriter& writer, const RecordFormat& format,
                     const RecordRowContext& columns);
// The array-form "s" and, from protocol 7, "tp".
void SerializeFormatFields(IObjectWriter& writer, const RecordFormat& format,
                           const RecordRowContext& columns);
// The type value of the object form (protocols 1 and 2).
void SerializeFieldTypeName(IObjectWriter& writer, const IFldFormat& format);
// The type value "t" of the array form.
void SerializeFieldType(IObjectWriter& writer, const IFldFormat& format);

}  // namespace quor
