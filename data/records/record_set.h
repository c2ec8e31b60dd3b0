// quor::RecordSet: a table of rows over one shared record format, a read position and a metadata
// record of named side information. Record sets are values: copies share the rows until one of
// them changes (advancing included). Cursors walk a set without disturbing it.
//   RecordSet set(format);
//   set.AppendRow().GetMutableField(L"a").SetInt32(1);
//   auto cursor = set.NewCursor();                 // a snapshot with its own position
//   while (cursor->Next()) Use(cursor->Current());
//   Format(L"%1%", set) == L"[{a: 1}]"
#pragma once

#include <cstddef>
#include <iosfwd>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/text/enumerator.h"
#include "core/text/exception.h"
#include "core/text/string_view.h"
#include "data/records/record.h"

namespace quor {

class RecordSet;

class IOneWayCursor : public IEnumerator<Record> {};

// A walk over rows. Next (MoveNext) moves to the next row; Current is the row there.
class ICursor : public IOneWayCursor {
 public:
  // The current record; the internal error "Курсор не содержит данных!" when there are no rows
  // or no current record yet.
  const Record& Current() const override;
  bool MoveNext() override { return Advance(); }
  bool Next() { return MoveNext(); }

  virtual bool IsEmpty() const = 0;
  // True when it moved to a next row, false at the end (the position stays).
  virtual bool Advance() = 0;
  // The record at the current position; null where there is none yet.
  virtual const Record* GetCurrentRecord() const = 0;
  virtual std::shared_ptr<RecordFormat> GetFormat() const = 0;
  // Does nothing.
  virtual void Reserved() {}
  virtual std::size_t GetRowCount() const = 0;
  virtual const RecordSet& GetRecordSet() const = 0;
  // A cursor over the rows as they are now, before its first row, unaffected by later changes.
  virtual std::shared_ptr<ICursor> NewCursor() const = 0;
};

// A row index outside the rows: logged, code 0.
class CheckBoundsException : public Exception {
 public:
  CheckBoundsException(int code, std::wstring details, std::wstring message);
  std::vector<const std::type_info*> TypeHierarchy() const override;
};

// Fills "%1%" and "%2%", logs the text as an error and raises CheckBoundsException with the
// translated internal-error sentence as its user message.
[[noreturn]] void ThrowCheckBounds(int code, StringView pattern, std::size_t first,
                                   std::size_t second);

class RecordSet : public ICursor {
 public:
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Record;
    using difference_type = std::ptrdiff_t;
    using pointer = const Record*;
    using reference = const Record&;

    const_iterator(const RecordSet* set, std::size_t index) : set_(set), index_(index) {}
    reference operator*() const { return set_->GetRow(index_); }
    pointer operator->() const { return &set_->GetRow(index_); }
    const_iterator& operator++() {
      ++index_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++index_;
      return old;
    }
    friend bool operator==(const const_iterator&, const const_iterator&) = default;

   private:
    const RecordSet* set_;
    std::size_t index_;
  };

  // Rows over the format (an empty format of its own when null); no metadata.
  explicit RecordSet(std::shared_ptr<RecordFormat> format = nullptr);
  // Shares the rows and the position; the metadata record is copied.
  RecordSet(const RecordSet& source);
  RecordSet& operator=(const RecordSet& source);
  // The source is left without data and then behaves as an empty set.
  RecordSet(RecordSet&& source) noexcept;
  RecordSet& operator=(RecordSet&& source) noexcept;
  ~RecordSet() override;

  bool IsEmpty() const override;
  bool Advance() override;
  // Row position - 1 (row 0 before the first advance); CheckBoundsException without rows.
  const Record* GetCurrentRecord() const override;
  std::shared_ptr<RecordFormat> GetFormat() const override;
  std::size_t GetRowCount() const override;
  const RecordSet& GetRecordSet() const override { return *this; }
  std::shared_ptr<ICursor> NewCursor() const override;
  // Renames the field in a copy of the format that every row then takes; values stay. The
  // metadata record is not touched.
  virtual void RenameField(StringView old_name, StringView new_name);

  // CheckBoundsException outside the rows.
  const Record& GetRow(std::size_t index) const;
  // Makes the rows the set's own first.
  Record& GetMutableRow(std::size_t index);
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, GetRowCount()); }

  // A new row over the set's format, its fields at their initial values.
  Record& AppendRow();
  // The row made from the record becomes row `index` (0 first, the row count last). A record of
  // another format is copied field by field by name; a name the set lacks is refused.
  Record& InsertRow(std::size_t index, const Record& record);
  // Copies the row's values into a record of an equal format.
  void CopyRowTo(std::size_t index, Record& record) const;

  // The metadata entries are the fields of this record.
  const Record& GetMetadataRecord() const { return metadata_; }
  Record& GetMetadataRecord() { return metadata_; }
  // The entry of the key; an empty or absent key raises quor::Exception (not logged).
  const Field& GetMetadata(StringView key) const;

  // Equal formats and equal rows; metadata and positions are not compared.
  bool operator==(const RecordSet& other) const;

 private:
  struct RSImpl;

  RSImpl& OwnData();
  const RSImpl* ReadData() const noexcept { return data_.get(); }

  std::shared_ptr<RSImpl> data_;
  Record metadata_;
};

// "[row, row]" and, with metadata, "__METADATA__:" and the metadata record; "[]" when empty.
void ToString(const RecordSet& set, Allocator<wchar_t>& out);

// The text form in Windows-1251; "null" for a null pointer.
std::ostream& operator<<(std::ostream& stream, const std::shared_ptr<RecordSet>& set);

}  // namespace quor
