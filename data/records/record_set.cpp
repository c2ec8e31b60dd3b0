/*
 * Keeps the rows, their format and the read position in one block that copies of a set share, and
 * duplicates that block when a sharing set is about to change it. Reads go straight to the block,
 * while changes to rows, position or format first pass through OwnData. Metadata lies outside the
 * block and is copied with the set. A cursor holds such a copy plus a position of its own, so
 * stepping it leaves the rows shared. A moved-from set has no block, and the readers treat that as
 * zero rows.
 */
#include "data/records/record_set.h"

#include <atomic>
#include <ostream>

#include "core/text/allocator.h"
#include "core/text/encoding.h"
#include "core/text/error_log.h"
#include "core/text/format.h"
#include "core/text/internal_error.h"
#include "core/text/internal_error_core.h"
#include "core/text/translate.h"
#include "data/records/field_exceptions.h"

namespace quor {

namespace {

constexpr wchar_t kRowOutOfBounds[] =
    L"Выход за границы набора данных. Запрошена строка %1%, всего строк %2%";

}  // namespace

CheckBoundsException::CheckBoundsException(int code, std::wstring details, std::wstring message)
    : Exception(code, std::move(details), std::move(message)) {}

std::vector<const std::type_info*> CheckBoundsException::TypeHierarchy() const {
  return AppendType<CheckBoundsException>(Exception::TypeHierarchy());
}

// The row index is zero-based, so the first refused row of a three-row set is reported as row 3 of
// 3.
void ThrowCheckBounds(int code, StringView pattern, std::size_t first, std::size_t second) {
  std::wstring text = Format(pattern, first, second);
  LogError(text);
  throw CheckBoundsException(code, std::move(text), lang::Translate(kInternalErrorMessage));
}

const Record& ICursor::Current() const {
  // IsEmpty is asked first because RecordSet::GetCurrentRecord raises CheckBoundsException without
  // rows; this order turns that case into the same internal error as a null record.
  const Record* record = IsEmpty() ? nullptr : GetCurrentRecord();
  if (!record) ThrowInternalError(L"Курсор не содержит данных!");
  return *record;
}

struct RecordSet::RSImpl {
  explicit RSImpl(std::shared_ptr<RecordFormat> shape) : format(std::move(shape)) {}
  // The rows copied over the same format; the position kept.
  RSImpl(const RSImpl& source) : format(source.format), position(source.position) {
    rows.reserve(source.rows.size());
    for (const auto& row : source.rows) rows.push_back(std::make_unique<Record>(*row, true, false));
  }

  std::shared_ptr<RecordFormat> format;
  std::vector<std::unique_ptr<Record>> rows;
  // Rows advanced over: row position - 1 is current.
  std::size_t position = 0;
};

namespace {

// A walk over a snapshot of a set: each advance copies one row into a record of its own.
class CursorFromRecordSet final : public ICursor {
 public:
  explicit CursorFromRecordSet(std::shared_ptr<RecordSet> set) : set_(std::move(set)) {}

  bool IsEmpty() const override { return set_->IsEmpty(); }
  bool Advance() override {
    if (position_ >= set_->GetRowCount()) return false;
    // The record is filled before current_ and position_ change, so a failed copy leaves the
    // cursor where it was. A successful advance destroys the previous record.
    auto next = std::make_unique<Record>(set_->GetFormat());
    set_->CopyRowTo(position_, *next);
    current_ = std::move(next);
    ++position_;
    return true;
  }
  const Record* GetCurrentRecord() const override { return current_.get(); }
  std::shared_ptr<RecordFormat> GetFormat() const override { return set_->GetFormat(); }
  std::size_t GetRowCount() const override { return set_->GetRowCount(); }
  const RecordSet& GetRecordSet() const override { return *set_; }
  std::shared_ptr<ICursor> NewCursor() const override {
    return std::make_shared<CursorFromRecordSet>(set_);
  }

 private:
  std::shared_ptr<RecordSet> set_;
  std::size_t position_ = 0;
  std::unique_ptr<Record> current_;
};

}  // namespace

RecordSet::RecordSet(std::shared_ptr<RecordFormat> format)
    : data_(std::make_shared<RSImpl>(format ? std::move(format)
                                            : std::make_shared<RecordFormat>())) {}

RecordSet::RecordSet(const RecordSet& source)
    : ICursor(source), data_(source.data_), metadata_(source.metadata_, false, true) {}

RecordSet& RecordSet::operator=(const RecordSet& source) {
  if (this != &source) {
    RecordSet copy(source);
    data_.swap(copy.data_);
    std::swap(metadata_, copy.metadata_);
  }
  return *this;
}

RecordSet::RecordSet(RecordSet&& source) noexcept
    : ICursor(std::move(source)),
      data_(std::move(source.data_)),
      metadata_(std::move(source.metadata_)) {}

RecordSet& RecordSet::operator=(RecordSet&& source) noexcept {
  data_ = std::move(source.data_);
  metadata_ = std::move(source.metadata_);
  return *this;
}

RecordSet::~RecordSet() = default;

// Call this before taking references to rows: if another set shares the block, the one returned
// holds fresh row objects, and earlier references still point into the shared one.
RecordSet::RSImpl& RecordSet::OwnData() {
  if (!data_) {
    data_ = std::make_shared<RSImpl>(std::make_shared<RecordFormat>());
  } else if (data_.use_count() != 1) {
    data_ = std::make_shared<RSImpl>(*data_);
  }
  // Another copy may have let go of the rows just now: see its last writes before changing them.
  std::atomic_thread_fence(std::memory_order_acquire);
  return *data_;
}

bool RecordSet::IsEmpty() const { return GetRowCount() == 0; }

std::size_t RecordSet::GetRowCount() const { return data_ ? data_->rows.size() : 0; }

std::shared_ptr<RecordFormat> RecordSet::GetFormat() const {
  // Without data each call makes a new empty format, so formats are to be compared by value, as
  // operator== does, not by pointer.
  return data_ ? data_->format : std::make_shared<RecordFormat>();
}

bool RecordSet::Advance() {
  // The position lives in the shared block, so a set that shares its rows duplicates them even to
  // advance, before the end test. Cursors from NewCursor avoid that.
  RSImpl& data = OwnData();
  if (data.position >= data.rows.size()) return false;
  ++data.position;
  return true;
}

const Record* RecordSet::GetCurrentRecord() const {
  const std::size_t position = data_ ? data_->position : 0;
  // Positions 0 and 1 both give row 0, position 2 gives row 1.
  return &GetRow(position == 0 ? 0 : position - 1);
}

std::shared_ptr<ICursor> RecordSet::NewCursor() const {
  // No rows are copied here: the cursor's set shares the block, and a later change to this set
  // finds the second owner in OwnData and detaches first.
  return std::make_shared<CursorFromRecordSet>(std::make_shared<RecordSet>(*this));
}

const Record& RecordSet::GetRow(std::size_t index) const {
  const std::size_t count = GetRowCount();
  if (index >= count) ThrowCheckBounds(0, kRowOutOfBounds, index, count);
  // A null data_ counts as zero rows, so the bounds test has thrown before this dereference.
  return *data_->rows[index];
}

Record& RecordSet::GetMutableRow(std::size_t index) {
  // Bounds come first so that a bad index does not duplicate shared rows.
  const std::size_t count = GetRowCount();
  if (index >= count) ThrowCheckBounds(0, kRowOutOfBounds, index, count);
  return *OwnData().rows[index];
}

Record& RecordSet::AppendRow() {
  RSImpl& data = OwnData();
  auto row = std::make_unique<Record>(data.format);
  data.rows.push_back(std::move(row));
  return *data.rows.back();
}

Record& RecordSet::InsertRow(std::size_t index, const Record& record) {
  RSImpl& data = OwnData();
  // With three rows, index 3 passes because 2 < 3, while 4 is refused and reported as row 3 of 3.
  // Index 0 is tested apart because 0 - 1 would wrap to the largest size_t.
  if (index != 0 && index - 1 >= data.rows.size()) {
    ThrowCheckBounds(0, kRowOutOfBounds, index - 1, data.rows.size());
  }
  std::unique_ptr<Record> row;
  // This compares pointers, so an equal but separate format takes the by-name path. There, fields
  // the record lacks keep their initial values, and an unknown name throws before the row is
  // inserted.
  if (record.GetFormat() == data.format) {
    row = std::make_unique<Record>(record, true, false);
  } else {
    row = std::make_unique<Record>(data.format);
    record.ForEachField([&](const Field& field) {
      Field* target = row->FindMutableField(field.GetName());
      if (!target) {
        ThrowInternalError(
            Format(L"Поле \"%1%\" отсутствует в RecordSet'е! В RecordSet можно "
                   L"добавлять только записи, имеющие тот же формат, что и RecordSet.",
                   field.GetName()));
      }
      target->SetFromField(field);
    });
  }
  const auto at =
      data.rows.insert(data.rows.begin() + static_cast<std::ptrdiff_t>(index), std::move(row));
  return **at;
}

void RecordSet::CopyRowTo(std::size_t index, Record& record) const {
  const Record& row = GetRow(index);
  // Compares the formats by value, since the loop pairs fields by position. GetRow above has
  // already ruled out a null data_.
  if (*record.GetFormat() != *data_->format) ThrowInternalError(1, L"Форматы записей не совпадают");
  for (std::size_t i = 0; i < row.GetFieldCount(); ++i) {
    record.GetMutableField(i).SetFromField(row.GetField(i));
  }
}

void RecordSet::RenameField(StringView old_name, StringView new_name) {
  RSImpl& data = OwnData();
  // Works on a clone because other sets and callers may hold the old format. An absent name throws
  // before a row is touched. Rows and set must end on the same format object, which InsertRow
  // recognises by pointer.
  auto format = RecordFormat::Clone(*data.format);
  format->RenameField(format->GetFieldIndex(old_name), new_name);
  for (auto& row : data.rows) row->ReplaceFormat(format);
  data.format = std::move(format);
}

const Field& RecordSet::GetMetadata(StringView key) const {
  if (key.empty()) throw Exception(-1, std::wstring(L"Передан пустой ключ метаданных"));
  const Field* field = metadata_.FindField(key);
  if (!field) {
    throw Exception(-1, Format(L"Метаданные с ключом \"%1%\" не заданы", key));
  }
  return *field;
}

bool RecordSet::operator==(const RecordSet& other) const {
  if (*GetFormat() != *other.GetFormat()) return false;
  const std::size_t count = GetRowCount();
  if (count != other.GetRowCount()) return false;
  for (std::size_t i = 0; i < count; ++i) {
    if (!GetRow(i).Equals(other.GetRow(i))) return false;
  }
  return true;
}

namespace {

std::wstring RecordSetText(const RecordSet& set) {
  std::wstring out = L"[";
  for (std::size_t i = 0; i < set.GetRowCount(); ++i) {
    if (i != 0) out += L", ";
    out += Format(L"%1%", set.GetRow(i));
  }
  out += L"]";
  // The test looks at metadata fields, not rows, so a set without rows still prints [] followed by
  // its metadata.
  if (set.GetMetadataRecord().GetFieldCount() != 0) {
    out += L"__METADATA__:" + Format(L"%1%", set.GetMetadataRecord());
  }
  return out;
}

}  // namespace

void ToString(const RecordSet& set, Allocator<wchar_t>& out) {
  const std::wstring text = RecordSetText(set);
  out.Write(text.data(), text.size());
}

std::ostream& operator<<(std::ostream& stream, const std::shared_ptr<RecordSet>& set) {
  if (!set) return stream << "null";
  return stream << EncodeToString<Encoding::Windows1251>(RecordSetText(*set),
                                                         ExceptionThrowPolicy{});
}

}  // namespace quor
