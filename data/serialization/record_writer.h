// Records, record sets and cursors in the platform's JSON form, through any object writer, for
// every protocol version: values ("d"), primary key ("k"), schema ("s"), format numbers ("f",
// from protocol 4; a schema only at a format's first occurrence from protocol 6), format names
// ("tp", from 7), record-set metadata ("n", "p", "r", "m") and "_type" (from 3). Protocols 1
// and 2 write a record's values as an object by name and carry hierarchy columns.
// A per-field filter may take over the writing of a field's value (the confidential writer hides
// values with it).
//   SerializeStandaloneRecord(writer, record);   // {"d":[1,"a"],"k":"Id","s":[...],"_type":"record"}
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "core/runtime/object_writer.h"

namespace quor {

class Field;
class IFldFormat;
class Record;
class RecordFormat;
class RecordSet;
class ICursor;
struct RecordRowContext;
namespace dbi {
struct ColumnSortParameters;
class Navigation;
class NavigationResult;
}  // namespace dbi

// A function and its user data, called before a field's value is written; true means the
// function wrote the value itself and nothing else is written for the field.
struct FieldWriteFilter {
  using Function = bool (*)(void* user_data, IObjectWriter& writer, const Field& field);
  Function function = nullptr;
  void* user_data = nullptr;
};

// A cursor's rows cut to a limit: the first `limit` rows, or the last ones with from_end;
// 0 means every row.
struct CursorWithLimit {
  std::shared_ptr<ICursor> cursor;
  std::size_t limit = 0;
  bool from_end = false;
};

// The format numbers of one top-level write; equal formats share a number. It keeps every
// registered format alive until the write ends.
struct FormatRegistry {
  std::int64_t next = 0;
  std::map<const RecordFormat*, std::int64_t> numbers;
  std::vector<std::shared_ptr<RecordFormat>> formats;
};

// The record alone, without a filter (a fresh registry).
void SerializeStandaloneRecord(IObjectWriter& writer, const Record& record);
void SerializeRecord(IObjectWriter& writer, const Record& record);
// A null filter writes every value.
void SerializeRecordFiltered(IObjectWriter& writer, const Record& record,
                             const FieldWriteFilter* filter);
void SerializeRecord(IObjectWriter& writer, const Record& record, FormatRegistry& registry,
                     const FieldWriteFilter* filter);
void SerializeStandaloneRecordSet(IObjectWriter& writer, const RecordSet& set);
void SerializeRecordSetFiltered(IObjectWriter& writer, const RecordSet& set,
                                const FieldWriteFilter* filter);
void SerializeRecordSet(IObjectWriter& writer, const RecordSet& set, FormatRegistry& registry,
                        const FieldWriteFilter* filter);
// Every row of the record set behind the cursor, whatever its position; null for no cursor.
void SerializeCursor(IObjectWriter& writer, const std::shared_ptr<ICursor>& cursor,
                     const FieldWriteFilter* filter);
// The rows the limit selects; null for no cursor.
void SerializeCursorWithLimit(IObjectWriter& writer, const CursorWithLimit& cursor,
                              const FieldWriteFilter* filter);
// The members of a record-set object over the cursor's rows, with a fresh registry.
void SerializeCursorRows(IObjectWriter& writer, const ICursor* cursor, std::size_t limit,
                         bool from_end, const FieldWriteFilter* filter);
// "f", "d", "k", "s", "tp" and, at protocols 4 and 5, "f" over rows [first, last).
void SerializeRecordSetBody(IObjectWriter& writer, const RecordSet& set, std::size_t first,
                            std::size_t last, const std::shared_ptr<RecordFormat>& format,
                            FormatRegistry& registry, const RecordRowContext& columns,
                            const FieldWriteFilter* filter);

// One field's value as a record writes it (nested values, sorting lists and navigations
// included).
void SerializeField(IObjectWriter& writer, const Field& field, FormatRegistry& registry,
                    const RecordFormat* format);
// The value of a field by its type; writes nothing for records, record sets, sorting lists and
// navigations, which their callers write.
void SerializeFieldValue(IObjectWriter& writer, const Field& field, int type,
                         const IFldFormat* format, const RecordFormat* record_format);
// One record's values as one array (protocols 1 and 2), with the row's hierarchy columns.
void SerializeRecordValues(IObjectWriter& writer, const Record& record, FormatRegistry& registry,
                           const RecordRowContext& columns, const FieldWriteFilter* filter);

// "f" from protocol 4; whether the schema is to be written.
bool SerializeFormatReference(FormatRegistry& registry, IObjectWriter& writer,
                              const std::shared_ptr<RecordFormat>& format);
// "k": the first key field (an integer); a key of another type, and a second key, fail.
void SerializePrimaryKey(IObjectWriter& writer, const RecordFormat& format);

// null for ntNULL, a record set for ntMULTI_ROOT, a record for the others.
void SerializeNavigation(IObjectWriter& writer, const dbi::Navigation& navigation,
                         FormatRegistry& registry);
void SerializeNavigationResult(IObjectWriter& writer, const dbi::NavigationResult& result);
// null when empty, else a record set over "n", "o", "l".
void SerializeSortingList(IObjectWriter& writer,
                          const std::vector<dbi::ColumnSortParameters>& list,
                          FormatRegistry& registry);

}  // namespace quor
