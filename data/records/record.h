// quor::Record: one row of the table model, a record format and one value per field. Records are
// values: copies share the field data until one of them changes it (copy-on-write), while the
// fields that hold records or record sets sit in a nested part that every copy duplicates, so a
// change through one copy never shows through another.
//   Record row;                                    // owns an empty format of its own
//   row.AddField(L"id", FieldType::Int64, 0).SetInt64(7);
//   Record copy = row;                             // shares the data
//   copy.GetMutableField(0).SetInt64(8);           // copies it first: row still holds 7
//   Format(L"%1%", row) == L"{id: 7}"
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/text/string_view.h"
#include "data/records/field.h"
#include "data/records/record_format.h"

namespace quor {

template <class C>
class Allocator;

// The read side of a record.
class IRecordView {
 public:
  virtual ~IRecordView() = default;
  virtual const Field& GetField(std::size_t index) const = 0;
  virtual std::optional<std::size_t> FindFieldIndex(StringView name) const = 0;
  virtual std::size_t GetFieldCount() const = 0;
};

class Record : public IRecordView {
 public:
  // The values of one record over its format; shared between copies until one changes.
  class Data;

  // No fields, over an empty format of its own.
  Record();
  // Over the format: shared, or a private copy of it when copy_format is set. A null format
  // gives an empty format of its own.
  explicit Record(std::shared_ptr<RecordFormat> format, bool copy_format = false);
  // A copy. Without deep, a source that owns its format shares its data; otherwise the copy gets
  // its values at once, over the source's format (shared) or a private copy (copy_format).
  Record(const Record& source, bool deep, bool copy_format);
  // Record(source, false, false).
  Record(const Record& source);
  Record& operator=(const Record& source);
  // The source is left without data and then behaves as an empty record.
  Record(Record&& source) noexcept;
  Record& operator=(Record&& source) noexcept;
  ~Record() override;

  std::size_t GetFieldCount() const override;
  // The internal error "Произошла попытка обратится к полю по индексу ..." beyond the count.
  const Field& GetField(std::size_t index) const override;
  std::optional<std::size_t> FindFieldIndex(StringView name) const override;
  // Makes the data the record's own first.
  Field& GetMutableField(std::size_t index);
  // FieldNameNotFoundException for an absent name.
  const Field& GetField(StringView name) const;
  const Field& GetField(const wchar_t* name, std::size_t length) const;
  Field& GetMutableField(StringView name);
  Field& GetMutableField(const wchar_t* name, std::size_t length);
  // Null for an absent name.
  const Field* FindField(StringView name) const;
  Field* FindMutableField(StringView name);

  // Only on a record that owns its format (RecordMustOwnFormatException otherwise); a format
  // another record still uses is copied first. A refused add leaves the record as it was.
  Field& AddField(StringView name, FieldType type, std::uint32_t flags);
  // Any order, repeats allowed; the remaining fields keep their values and order.
  void RemoveFields(std::vector<std::size_t> indexes);
  // A format of the same field count and types, shared from now on; values stay.
  void ReplaceFormat(std::shared_ptr<RecordFormat> format);

  // Equal formats and, field by field, equal values and states.
  bool Equals(const Record& other) const;
  std::shared_ptr<RecordFormat> GetFormat() const;
  // Whether the record may change its shape (its data owns its format).
  bool OwnsFormat() const;
  // Every field in index order, the nested ones included, as the format lists them.
  void ForEachField(const std::function<void(const Field&)>& callback) const;

 private:
  struct Nested;

  Data& OwnData();
  const Data& ReadData() const;
  // Where an index lives: the nested part's field, or null for the main data.
  Field* NestedField(std::size_t index) const;
  void CopyNestedFrom(const Record& source, bool copy_format);

  std::shared_ptr<Data> data_;
  std::unique_ptr<Nested> nested_;
};

// "{}" or "{name: value, ...}": NULL as null, texts quoted (an inner quote as \"), arrays in
// brackets, floats with 7 significant digits, nested records and record sets in their own forms.
void ToString(const Record& record, Allocator<wchar_t>& out);

// The text form in Windows-1251; "null" for a null pointer.
std::ostream& operator<<(std::ostream& stream, const std::shared_ptr<Record>& record);

}  // namespace quor
