// The least form of the record writers: objects of fields, arrays of rows, nested values in the
// same forms, every field offered to the filter first.
#include "data/serialization/record_writer.h"

#include <algorithm>

#include "data/records/field.h"
#include "data/records/record.h"
#include "data/records/record_set.h"

namespace quor {

namespace {

void WriteRecord(IObjectWriter& writer, const Record& record, const FieldWriteFilter* filter);

void WriteRows(IObjectWriter& writer, const RecordSet& set, std::size_t first, std::size_t last,
               const FieldWriteFilter* filter) {
  writer.BeginArray();
  for (std::size_t row = first; row < last; ++row) WriteRecord(writer, set.GetRow(row), filter);
  writer.EndArray();
}

void WriteValue(IObjectWriter& writer, const Field& field, const FieldWriteFilter* filter) {
  if (filter && filter->function && filter->function(filter->user_data, writer, field)) return;
  if (field.IsNull()) {
    writer.WriteNull();
    return;
  }
  switch (field.GetType()) {
    case FieldType::Record:
      WriteRecord(writer, field.GetRecord(), filter);
      break;
    case FieldType::RecordSet: {
      const RecordSet& set = field.GetRecordSet();
      WriteRows(writer, set, 0, set.GetRowCount(), filter);
      break;
    }
    default:
      writer.WriteString(field.ToString());
  }
}

void WriteRecord(IObjectWriter& writer, const Record& record, const FieldWriteFilter* filter) {
  writer.BeginObject();
  for (std::size_t i = 0; i < record.GetFieldCount(); ++i) {
    const Field& field = record.GetField(i);
    const std::wstring& name = field.GetName();
    writer.BeginMember(name);
    WriteValue(writer, field, filter);
    writer.EndMember(name);
  }
  writer.EndObject();
}

}  // namespace

void SerializeRecord(IObjectWriter& writer, const Record& record) {
  WriteRecord(writer, record, nullptr);
}

void SerializeRecordFiltered(IObjectWriter& writer, const Record& record,
                             const FieldWriteFilter* filter) {
  WriteRecord(writer, record, filter);
}

void SerializeRecordSetFiltered(IObjectWriter& writer, const RecordSet& set,
                                const FieldWriteFilter* filter) {
  WriteRows(writer, set, 0, set.GetRowCount(), filter);
}

void SerializeCursor(IObjectWriter& writer, const std::shared_ptr<ICursor>& cursor,
                     const FieldWriteFilter* filter) {
  SerializeCursorWithLimit(writer, CursorWithLimit{cursor, 0, false}, filter);
}

void SerializeCursorWithLimit(IObjectWriter& writer, const CursorWithLimit& cursor,
                              const FieldWriteFilter* filter) {
  if (!cursor.cursor) {
    writer.WriteNull();
    return;
  }
  const RecordSet& set = cursor.cursor->GetRecordSet();
  const std::size_t rows = set.GetRowCount();
  std::size_t first = 0;
  std::size_t last = rows;
  if (cursor.limit != 0) {
    if (cursor.from_end) {
      first = rows > cursor.limit ? rows - cursor.limit : 0;
    } else {
      last = std::min(cursor.limit, rows);
    }
  }
  WriteRows(writer, set, first, last, filter);
}

}  // namespace quor
