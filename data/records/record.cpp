/*
 * Keeps a record's values in cells laid out in one block and described by a format that other
 * records may hold too. Copies of a record that owns its format share one Data until a write, when
 * OwnData splits them; a copy over a borrowed format gets its own cells at once. Fields holding
 * records or record sets live in a second Data, and an index map leads from the outer field number
 * to the position there. Adding or removing fields changes the format first, then the cells, and
 * binds the fields to the format again.
 */
#include "data/records/record.h"

#include <algorithm>
#include <atomic>
#include <ostream>

#include "core/text/allocator.h"
#include "core/text/encoding.h"
#include "core/text/format.h"
#include "core/text/internal_error.h"
#include "data/records/field_exceptions.h"
#include "data/records/field_value.h"
#include "data/records/record_set.h"

namespace quor {

namespace {

constexpr wchar_t kMustOwnFormat[] =
    L"Запись должна иметь собственный формат для добавления записей!";
constexpr wchar_t kIndexBeyondCount[] =
    L"Произошла попытка обратится к полю по индексу %1% превышающему общее количество полей: %2%";

// Rounds a cell up to whole alignment steps so that the next slot starts aligned: with a step of
// 8, a cell of 12 bytes takes (12 + 7) / 8 * 8 = 16.
std::size_t SlotSize(FieldType type) {
  return (FieldDataSize(type) + kFieldDataAlignment - 1) / kFieldDataAlignment *
         kFieldDataAlignment;
}

bool IsNestedType(FieldType type) {
  return type == FieldType::Record || type == FieldType::RecordSet;
}

// Turns {3, 1, 3} into {1, 3}. Drop and the binary searches in RemoveFields need ascending order,
// and a repeated index would erase a second, wrong field.
std::vector<std::size_t> SortedUnique(std::vector<std::size_t> indexes) {
  std::sort(indexes.begin(), indexes.end());
  indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
  return indexes;
}

}  // namespace

// The values of one record: every cell in one block, slots in field order.
class Record::Data {
 public:
  // Over the format, each field initialised by its field format.
  Data(std::shared_ptr<RecordFormat> shape, bool own) : Data(nullptr, std::move(shape), own) {}

  // The first source->fields.size() cells cloned from the source (states and values), the rest
  // initialised by their field formats. The source's types must be the format's.
  Data(const Data* source, std::shared_ptr<RecordFormat> shape, bool own)
      : format(std::move(shape)), owns(own) {
    const std::size_t count = format->GetFieldCount();
    std::size_t size = 0;
    // This sum and the slot steps in the loop below must use the same SlotSize, or cells would run
    // past the block.
    for (std::size_t i = 0; i < count; ++i) size += SlotSize(format->GetFieldFormat(i).GetType());
    block_.reset(
        new std::max_align_t[(size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t)]);
    fields.reserve(count);
    auto* slot = reinterpret_cast<unsigned char*>(block_.get());
    // Extend relies on the source being shorter: it passes the old data with a format that is one
    // field longer.
    const std::size_t copied = source ? std::min(source->fields.size(), count) : 0;
    for (std::size_t i = 0; i < count; ++i) {
      const FldFormat& field_format = format->GetFieldFormat(i);
      if (i < copied) {
        fields.emplace_back(source->fields[i], true, slot, &field_format);
      } else {
        fields.emplace_back(&field_format, slot, nullptr);
        field_format.ApplyDefault(fields.back());
      }
      slot += SlotSize(field_format.GetType());
    }
  }

  Data(const Data&) = delete;
  Data& operator=(const Data&) = delete;

  // The fields point into the block and at the format's entries, so all of them change hands
  // together. Only ownership moves, so those addresses stay valid.
  void Swap(Data& other) noexcept {
    std::swap(block_, other.block_);
    fields.swap(other.fields);
    format.swap(other.format);
    std::swap(owns, other.owns);
  }

  // Every field bound again to its field format (the format's list may have moved).
  void Rebind() noexcept {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      fields[i].SetFormatReference(&format->GetFieldFormat(i));
    }
  }

  // The format gained fields at its end: the cells move to a block of the new shape. The
  // format's list may have moved, so the fields are bound again first.
  void Extend() {
    Rebind();
    // Built aside and swapped in only when complete, so a throwing copy leaves the old cells in
    // use. The old fields die with this local, so references to fields taken earlier end here.
    Data wider(this, format, owns);
    Swap(wider);
  }

  // The format lost these (ascending) fields already: the kept cells stay where they are.
  void Drop(const std::vector<std::size_t>& removed) {
    // Goes from the back so that an erase does not shift the indexes still to come: with {1, 3},
    // field 3 goes first and 1 still means field 1. The freed slots stay as gaps in the block
    // until it is rebuilt.
    for (auto it = removed.rbegin(); it != removed.rend(); ++it) {
      fields.erase(fields.begin() + static_cast<std::ptrdiff_t>(*it));
    }
    Rebind();
  }

  // A format of its own for reshaping: a clone when anyone else holds this one.
  void TakePrivateFormat() {
    // Changing a format that has other holders would alter the field list under their cells, so
    // only a sole holder may change it in place.
    if (format.use_count() == 1) {
      owns = true;
      return;
    }
    format = RecordFormat::Clone(*format);
    owns = true;
    // The fields still refer to entries of the previous format, which this Data no longer keeps
    // alive.
    Rebind();
  }

  bool Equals(const Data& other) const {
    // The loop reads other.fields without a bounds check and relies on equal formats for the same
    // count and types.
    if (*format != *other.format) return false;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (!fields[i].EqualsValue(other.fields[i])) return false;
    }
    return true;
  }

  std::shared_ptr<RecordFormat> format;
  bool owns = false;
  // Declared after the block: the cells go before their storage.
 private:
  std::unique_ptr<std::max_align_t[]> block_;

 public:
  std::vector<Field> fields;
};

// The fields of types Record and RecordSet, never shared between records.
struct Record::Nested {
  std::shared_ptr<Data> data;
  std::shared_ptr<const NestedIndexMap> map;
};

namespace {

// One read-only empty Data serves the records that have none, so reading a default record
// allocates no cells. Writers go through OwnData, which gives such a record its own.
const Record::Data& EmptyData() {
  static const Record::Data empty(std::make_shared<RecordFormat>(), true);
  return empty;
}

// A copy of a nested value, so that copies of a record never share the records inside it.
void CopyNestedValue(Field& field) {
  FieldData* cell = field.GetMutableData();
  if (!cell || !cell->HasValue()) return;
  if (field.GetType() == FieldType::Record) {
    auto& stored = const_cast<std::shared_ptr<Record>&>(
        static_cast<FieldValue<std::shared_ptr<Record>>*>(cell)->Stored());
    // A shallow copy is enough: the new Record may share plain cells with the old one until either
    // is written. If the inner record borrows its format, the copy gets a clone and owns it. The
    // constructor copies nested fields in turn, so this reaches every level.
    if (stored) stored = std::make_shared<Record>(*stored, false, true);
  } else {
    auto& stored = const_cast<std::shared_ptr<RecordSet>&>(
        static_cast<FieldValue<std::shared_ptr<RecordSet>>*>(cell)->Stored());
    if (stored) stored = std::make_shared<RecordSet>(*stored);
  }
}

}  // namespace

Record::Record() = default;

Record::Record(std::shared_ptr<RecordFormat> format, bool copy_format) {
  if (!format) {
    data_ = std::make_shared<Data>(std::make_shared<RecordFormat>(), true);
    return;
  }
  if (copy_format) format = RecordFormat::Clone(*format);
  data_ = std::make_shared<Data>(std::move(format), copy_format);
  // Nested fields get their cells right away, over the second format that comes with the outer
  // one. The index map is shared with that format's data, so later changes replace the map and do
  // not edit it.
  auto copied = data_->format->GetCopiedFormatData();
  if (copied->nested_format) {
    nested_ = std::make_unique<Nested>();
    nested_->data = std::make_shared<Data>(copied->nested_format, false);
    nested_->map = copied->index_map;
  }
}

Record::Record(const Record& source, bool deep, bool copy_format) {
  if (source.data_) {
    const Data& from = *source.data_;
    // Only data that owns its format is shared, so the copy made by OwnData can own a cloned
    // format without changing what the record may do. Otherwise new cells are made here, over a
    // clone or over the same format as copy_format says.
    if (!deep && from.owns) {
      data_ = source.data_;
    } else {
      auto format = copy_format ? RecordFormat::Clone(*from.format) : from.format;
      data_ = std::make_shared<Data>(&from, std::move(format), copy_format);
    }
  }
  // Needed even when the plain cells are shared, because NestedField hands out mutable fields
  // without splitting anything.
  CopyNestedFrom(source, copy_format);
}

Record::Record(const Record& source) : Record(source, false, false) {}

Record& Record::operator=(const Record& source) {
  if (this != &source) {
    // The copy is complete before the old contents are let go, so a throw leaves the target
    // unchanged, and a source stored inside this record lives long enough to be read.
    Record copy(source);
    data_.swap(copy.data_);
    nested_.swap(copy.nested_);
  }
  return *this;
}

Record::Record(Record&& source) noexcept = default;
Record& Record::operator=(Record&& source) noexcept = default;
Record::~Record() = default;

void Record::CopyNestedFrom(const Record& source, bool copy_format) {
  if (!source.nested_) return;
  const Data& from = *source.nested_->data;
  auto nested = std::make_unique<Nested>();
  nested->data = std::make_shared<Data>(&from, from.format, false);
  nested->map = source.nested_->map;
  for (Field& field : nested->data->fields) CopyNestedValue(field);
  // The source still holds this format, so its count is above one and the call makes a clone.
  if (copy_format) nested->data->TakePrivateFormat();
  nested_ = std::move(nested);
}

Record::Data& Record::OwnData() {
  if (!data_) {
    data_ = std::make_shared<Data>(std::make_shared<RecordFormat>(), true);
  } else if (data_.use_count() != 1) {
    // Shared data is always an owner's, so the split copy owns its cloned format as well, while
    // the other holders keep the old cells.
    data_ = std::make_shared<Data>(data_.get(), RecordFormat::Clone(*data_->format), true);
  }
  // Another copy may have let go of the data just now: see its last writes before changing it.
  std::atomic_thread_fence(std::memory_order_acquire);
  return *data_;
}

const Record::Data& Record::ReadData() const { return data_ ? *data_ : EmptyData(); }

Field* Record::NestedField(std::size_t index) const {
  if (!nested_) return nullptr;
  // With a map entry (2, 0), field 2 resolves to nested cell 0. A plain field gives null, and the
  // callers go on to the plain cells.
  const auto position = FindNestedPosition(*nested_->map, index);
  if (!position) return nullptr;
  auto& fields = nested_->data->fields;
  if (*position >= fields.size())
    ThrowInternalError(Format(kIndexBeyondCount, *position, fields.size()));
  return &fields[*position];
}

std::size_t Record::GetFieldCount() const { return ReadData().fields.size(); }

const Field& Record::GetField(std::size_t index) const {
  if (Field* nested = NestedField(index)) return *nested;
  const Data& data = ReadData();
  if (index >= data.fields.size())
    ThrowInternalError(Format(kIndexBeyondCount, index, data.fields.size()));
  return data.fields[index];
}

Field& Record::GetMutableField(std::size_t index) {
  // The plain Data has a cell at a nested field's index too, but the value lives in the nested
  // one, so this lookup must come first. Returning here also leaves shared plain data unsplit.
  if (Field* nested = NestedField(index)) return *nested;
  // Checked against the data as it stands, so a bad index fails before OwnData makes a copy.
  if (index >= ReadData().fields.size()) {
    ThrowInternalError(Format(kIndexBeyondCount, index, ReadData().fields.size()));
  }
  return OwnData().fields[index];
}

std::optional<std::size_t> Record::FindFieldIndex(StringView name) const {
  const Data& data = ReadData();
  const std::shared_ptr<RecordFormat> format = data.format;  // alive while looking
  return format->FindFieldIndex(name);
}

const Field& Record::GetField(StringView name) const {
  return GetField(ReadData().format->GetFieldIndex(name));
}

const Field& Record::GetField(const wchar_t* name, std::size_t length) const {
  return GetField(StringView(name, length));
}

Field& Record::GetMutableField(StringView name) {
  return GetMutableField(ReadData().format->GetFieldIndex(name));
}

Field& Record::GetMutableField(const wchar_t* name, std::size_t length) {
  return GetMutableField(StringView(name, length));
}

const Field* Record::FindField(StringView name) const {
  const auto index = FindFieldIndex(name);
  return index ? &GetField(*index) : nullptr;
}

Field* Record::FindMutableField(StringView name) {
  // An unknown name ends here with null and leaves shared data shared.
  const auto index = FindFieldIndex(name);
  return index ? &GetMutableField(*index) : nullptr;
}

// The format gains the field first, then the cells follow. A nested type gets a cell in the plain
// Data as well, which keeps outer indexes and cells in step, but the returned field is the one in
// the nested Data.
Field& Record::AddField(StringView name, FieldType type, std::uint32_t flags) {
  Data& data = OwnData();
  // Only a record over a borrowed format is refused, since OwnData makes an owner of any data it
  // splits.
  if (!data.owns) ThrowRecordMustOwnFormat(-1, kMustOwnFormat);
  data.TakePrivateFormat();
  data.format->AddField(name, type, flags);
  try {
    data.Extend();
  } catch (...) {
    // Extend failed with the old cells still in place, so the format must lose its last field
    // again to match them. Its list may have moved, hence the Rebind.
    data.format->RemoveField(data.format->GetFieldCount() - 1);
    data.Rebind();
    throw;
  }
  const std::size_t index = data.fields.size() - 1;
  if (!IsNestedType(type)) return data.fields[index];

  if (!nested_) {
    nested_ = std::make_unique<Nested>();
    nested_->data = std::make_shared<Data>(std::make_shared<RecordFormat>(), true);
    nested_->map = std::make_shared<NestedIndexMap>();
  }
  Data& nested = *nested_->data;
  nested.TakePrivateFormat();
  // Copies of the record point at the same map, so it is copied, extended and put in place last.
  // If the first nested field is field 2, it gets the entry (2, 0).
  auto map = std::make_shared<NestedIndexMap>(*nested_->map);
  map->emplace_back(index, nested.fields.size());
  nested.format->AddField(data.format->GetFieldFormat(index));
  nested.Extend();
  nested_->map = std::move(map);
  return nested.fields.back();
}

void Record::RemoveFields(std::vector<std::size_t> indexes) {
  if (indexes.empty()) return;
  const std::vector<std::size_t> removed = SortedUnique(std::move(indexes));
  Data& data = OwnData();
  if (!data.owns) ThrowRecordMustOwnFormat(-1, kMustOwnFormat);
  data.TakePrivateFormat();
  data.format->RemoveFields(removed);
  data.Drop(removed);
  if (!nested_) return;

  auto below = [](const std::vector<std::size_t>& sorted, std::size_t value) {
    return static_cast<std::size_t>(std::lower_bound(sorted.begin(), sorted.end(), value) -
                                    sorted.begin());
  };
  std::vector<std::size_t> dropped;
  for (const auto& [index, position] : *nested_->map) {
    if (std::binary_search(removed.begin(), removed.end(), index)) dropped.push_back(position);
  }
  std::sort(dropped.begin(), dropped.end());
  auto map = std::make_shared<NestedIndexMap>();
  for (const auto& [index, position] : *nested_->map) {
    if (std::binary_search(removed.begin(), removed.end(), index)) continue;
    // Both numbers close the gaps below them. With nested fields 1, 3 and 4 at positions 0, 1 and
    // 2, removing 1 and 3 turns (4, 2) into (4 - 2, 2 - 2) = (2, 0).
    map->emplace_back(index - below(removed, index), position - below(dropped, position));
  }
  // Equals tells records with a nested part from those without, so an emptied part is dropped and
  // not kept with no fields.
  if (map->empty()) {
    nested_.reset();
    return;
  }
  Data& nested = *nested_->data;
  nested.TakePrivateFormat();
  nested.format->RemoveFields(dropped);
  nested.Drop(dropped);
  nested_->map = std::move(map);
}

void Record::ReplaceFormat(std::shared_ptr<RecordFormat> format) {
  Data& data = OwnData();
  if (!format || format->GetFieldCount() != data.fields.size()) {
    ThrowInternalError(
        L"Подмена формата записи невозможна по причине расхождения количества полей.");
  }
  for (std::size_t i = 0; i < data.fields.size(); ++i) {
    const FldFormat& field = format->GetFieldFormat(i);
    if (field.GetType() != data.format->GetFieldFormat(i).GetType()) {
      ThrowInternalError(
          Format(L"Подмена формата записи невозможна по причине расхождения типов для поля \"%1%\"",
                 field.GetName()));
    }
  }
  // Built before any field is bound anew, so a failure up to here leaves the old formats in use.
  // Entries are taken in map order, which must match the nested positions 0, 1, 2 for Rebind to
  // pair each field with its own format.
  std::shared_ptr<RecordFormat> nested_format;
  if (nested_) {
    nested_format = std::make_shared<RecordFormat>();
    nested_format->Reserve(nested_->map->size());
    for (const auto& entry : *nested_->map)
      nested_format->AddField(format->GetFieldFormat(entry.first));
  }
  data.format = std::move(format);
  // The record is now a borrower: AddField and RemoveFields refuse, and later copies get cells of
  // their own.
  data.owns = false;
  data.Rebind();
  if (nested_) {
    Data& nested = *nested_->data;
    nested.format = std::move(nested_format);
    nested.owns = true;
    nested.Rebind();
  }
}

bool Record::Equals(const Record& other) const {
  if (!ReadData().Equals(other.ReadData())) return false;
  // With equal plain data, two records without a nested part are equal; a nested part on one side
  // alone makes them differ.
  if (!nested_ || !other.nested_) return !nested_ && !other.nested_;
  return nested_->data->Equals(*other.nested_->data);
}

std::shared_ptr<RecordFormat> Record::GetFormat() const {
  // A record without data gives a new empty format on each call, so changing it does not reach the
  // record.
  return data_ ? data_->format : std::make_shared<RecordFormat>();
}

bool Record::OwnsFormat() const { return ReadData().owns; }

void Record::ForEachField(const std::function<void(const Field&)>& callback) const {
  const std::size_t count = GetFieldCount();
  for (std::size_t i = 0; i < count; ++i) callback(GetField(i));
}

namespace {

void AppendQuoted(std::wstring& out, const std::wstring& text) {
  out.push_back(L'"');
  for (const wchar_t c : text) {
    // A quote inside the text gets a backslash, so it cannot be taken for the closing one.
    if (c == L'"') out.push_back(L'\\');
    out.push_back(c);
  }
  out.push_back(L'"');
}

std::wstring RecordText(const Record& record) {
  const std::size_t count = record.GetFieldCount();
  if (count == 0) return L"{}";
  std::wstring out = L"{";
  for (std::size_t i = 0; i < count; ++i) {
    // GetField leads to the nested cells, so inner records are written with their values.
    const Field& field = record.GetField(i);
    if (i != 0) out += L", ";
    out += field.GetName();
    out += L": ";
    // Null is settled first, so the reads below meet only fields with a value.
    if (field.IsNull()) {
      out += L"null";
      continue;
    }
    const int type = field.GetType();
    // The first test is a range over the enum's numbers, so the types between Int64Array and
    // DoubleArray must all be arrays.
    if ((type >= FieldType::Int64Array && type <= FieldType::DoubleArray) ||
        type == FieldType::TimeIntervalArray) {
      out += L"[" + field.ToString() + L"]";
    } else if (type == FieldType::Float) {
      out += Format(L"%1%", field.GetFloat());
    } else if (type == FieldType::String || type == FieldType::Xml) {
      AppendQuoted(out, field.ToString());
    } else {
      out += field.ToString();
    }
  }
  return out + L"}";
}

}  // namespace

void ToString(const Record& record, Allocator<wchar_t>& out) {
  const std::wstring text = RecordText(record);
  out.Write(text.data(), text.size());
}

std::ostream& operator<<(std::ostream& stream, const std::shared_ptr<Record>& record) {
  if (!record) return stream << "null";
  return stream << EncodeToString<Encoding::Windows1251>(RecordText(*record),
                                                         ExceptionThrowPolicy{});
}

}  // namespace quor
