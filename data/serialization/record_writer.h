// Records, record sets and cursors through an object writer, with a per-field filter that may
// take over the writing of a field's value (the confidential writer hides values with it).
// This is the least form: a record is an object of its fields in index order (a field without
// value as null, a nested record or record set in the same forms, any other value as its text);
// a record set or a cursor is an array of such objects.
//   SerializeRecord(writer, record);   // {"id":"7","name":"a","inner":{...},"rows":[{...}]}
#pragma once

#include <cstddef>
#include <memory>

#include "core/runtime/object_writer.h"

namespace quor {

class Field;
class Record;
class RecordSet;
class ICursor;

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

// The record alone, without a filter.
void SerializeRecord(IObjectWriter& writer, const Record& record);
// A null filter writes every value.
void SerializeRecordFiltered(IObjectWriter& writer, const Record& record,
                             const FieldWriteFilter* filter);
void SerializeRecordSetFiltered(IObjectWriter& writer, const RecordSet& set,
                                const FieldWriteFilter* filter);
// Every row of the record set behind the cursor, whatever its position; null for no cursor.
void SerializeCursor(IObjectWriter& writer, const std::shared_ptr<ICursor>& cursor,
                     const FieldWriteFilter* filter);
// The rows the limit selects; null for no cursor.
void SerializeCursorWithLimit(IObjectWriter& writer, const CursorWithLimit& cursor,
                              const FieldWriteFilter* filter);

}  // namespace quor
