/*
 * Builds, copies and destroys the cells that hold field values, and keeps the state word that
 * marks them null, undefined, NOT NULL or read-only. A table built at compile time gives for each
 * type id the cell size and its builder functions; the Make and Copy functions look the id up and
 * construct the cell in storage owned by the caller. That storage must have at least
 * FieldDataSize(type) bytes and the alignment kFieldDataAlignment. When a cell is destroyed or its
 * construction throws, a DestroyedFieldData takes its place, so the storage still holds an object
 * that answers virtual calls.
 */
#include "data/records/field_data.h"

#include <array>
#include <memory>
#include <boost/uuid/uuid.hpp>
#include <new>
#include <typeinfo>

#include "core/text/flags.h"
#include "core/text/internal_error.h"
#include "core/text/opt_array.h"
#include "core/text/writers.h"
#include "core/text/xml_info.h"
#include "core/values/any_value.h"
#include "core/values/binary.h"
#include "core/values/date.h"
#include "core/values/date_time.h"
#include "core/values/decimal.h"
#include "core/values/flags_mask.h"
#include "core/values/rpc_file.h"
#include "core/values/time_interval.h"
#include "core/values/time_of_day.h"
#include "data/records/field_exceptions.h"
#include "data/records/field_value.h"
#include "data/records/field_value_types.h"
#include "data/records/navigation.h"
#include "data/records/navigation_result.h"
#include "data/records/object_id.h"

namespace quor {

// Declarations are enough here: the nested cells hold shared_ptr, which can be copied and
// destroyed while the pointed-to class is incomplete.
class Record;
class RecordSet;

// The cast selects the overload for int; without it the call would come back to this function.
void ToString(FieldType type, Allocator<wchar_t>& out) { ToString(static_cast<int>(type), out); }

FieldData::~FieldData() { flags_ = 0; }

// The base class knows only the state word and compares all of it, so a nullable and a NOT NULL
// cell differ here even if both are null.
bool FieldData::Equals(const FieldData& other) const { return flags_ == other.flags_; }

bool FieldData::EqualsFormatted(const FieldData& other, const IFldFormat*) const {
  return Equals(other);
}

// The base class holds no value, so there is nothing that could differ; a class with a value has
// to override this to compare it.
bool FieldData::EqualValues(const FieldData&) const { return true; }

bool FieldData::EqualValuesFormatted(const FieldData& other, const IFldFormat*) const {
  return EqualValues(other);
}

// Both checks run before anything changes. Only the state is taken over here, not a value.
void FieldData::Assign(const FieldData& other) {
  CheckAssignable(other);
  TakeFlags(other);
}

// Null and undefined exclude each other after this call: a cell that was undefined becomes plainly
// null. The other bits stay.
void FieldData::SetNull() { flags_ = (flags_ | kFieldNull) & ~kFieldUndefined; }

void FieldData::Sort(bool) {}

void FieldData::CheckWritable() const {
  if (!IsWritable()) ThrowFieldNotWritable(-1, kFieldNotWritableText);
}

// The target is checked first, so when it is not writable and the source is not live, the caller
// gets the "not writable" error.
void FieldData::CheckAssignable(const FieldData& other) const {
  CheckWritable();
  if (!other.IsLive()) ThrowFieldDataInvalid(-1, kFieldDataInvalidText);
}

// NOT NULL and read-only belong to the target and survive the assignment; all other bits come from
// the source. A nullable cell assigned from an undefined NOT NULL one becomes undefined but
// remains nullable.
void FieldData::TakeFlags(const FieldData& other) noexcept {
  constexpr std::uint32_t kOwn = kFieldNotNull | kFieldReadOnly;
  flags_ = (flags_ & kOwn) | (other.flags_ & ~kOwn);
}

void ThrowNoComparison() {
  ThrowInternalError(-1, L"No comparison supported for this field type");
}

namespace {

// What is left in a cell's storage after its destruction or a failed construction: state word 0,
// so every use reads "no value" and every write is refused.
class DestroyedFieldData final : public FieldData {
 public:
  // The word 0 lacks kFieldDataTag, which StateWord puts into the word of every cell built by the
  // Make functions.
  DestroyedFieldData() noexcept : FieldData(0) {}

  std::wstring ToString() const override { return L"null"; }
  // The text "null" is refused with the NOT NULL error and any other text with the "not writable"
  // error, so both forms fail but can be told apart.
  void FromString(StringView text) override {
    if (text == StringView(L"null")) ThrowFieldNotNullable(-1, kFieldNotNullableText);
    ThrowFieldNotWritable(-1, kFieldNotWritableText);
  }
  long long WriteTo(std::ostream&) const override { ThrowFieldReadNull(-1, kFieldReadNullText); }
  void ReadFrom(std::istream&) override { ThrowFieldNotWritable(-1, kFieldNotWritableText); }
  void ReadFromWide(std::wistream&) override { ThrowFieldNotWritable(-1, kFieldNotWritableText); }
  bool Less(const FieldData&) const override { ThrowNoComparison(); }
};

// How the factories build the cells of one id.
struct CellKind {
  // An entry that KindOf has not filled keeps these defaults, and its null make pointer is what
  // FindKind takes as "no such cell".
  std::size_t size = 0;
  // The zero value with the state word given.
  FieldData* (*make)(void* storage, std::uint32_t flags) = nullptr;
  // A copy of a value of the cell's type.
  FieldData* (*make_from)(void* storage, std::uint32_t flags, const void* source) = nullptr;
  // A copy of a cell of this class, state word included.
  FieldData* (*copy)(void* storage, const FieldData& source) = nullptr;
  // A NOT NULL cell built without a source is undefined instead of holding the default.
  bool undefined_default = false;
};

// The value is built first and the storage left destroyed when that throws.
template <class Build>
FieldData* Construct(void* storage, Build&& build) {
  // After a throwing constructor the storage holds no object. Putting the placeholder there before
  // rethrowing lets the owner still call DestroyFieldData on it.
  try {
    return build();
  } catch (...) {
    new (storage) DestroyedFieldData;
    throw;
  }
}

template <class T>
constexpr CellKind KindOf(bool undefined_default = false) {
  // The two assertions tie every cell class to the storage contract: callers align to
  // kFieldDataAlignment, and the placeholder must fit wherever a cell was.
  static_assert(alignof(FieldValue<T>) <= kFieldDataAlignment);
  static_assert(sizeof(FieldValue<T>) >= sizeof(DestroyedFieldData));
  CellKind kind;
  kind.size = sizeof(FieldValue<T>);
  kind.make = [](void* storage, std::uint32_t flags) -> FieldData* {
    return Construct(storage, [&] { return new (storage) FieldValue<T>(flags); });
  };
  kind.make_from = [](void* storage, std::uint32_t flags, const void* source) -> FieldData* {
    // The source is untyped and must point to a T; nothing here can detect another type.
    return Construct(storage, [&] {
      return new (storage) FieldValue<T>(flags, *static_cast<const T*>(source));
    });
  };
  kind.copy = [](void* storage, const FieldData& source) -> FieldData* {
    // The reference cast throws std::bad_cast if the source is a cell of another class. It stands
    // outside Construct, so in that case the storage is not touched.
    const auto& cell = dynamic_cast<const FieldValue<T>&>(source);
    return Construct(storage,
                     [&] { return new (storage) FieldValue<T>(cell.Flags(), cell.Stored()); });
  };
  kind.undefined_default = undefined_default;
  return kind;
}

// The highest id in use. The table has one entry more, so that this id is itself a valid index.
constexpr int kLastCellId = 59;

// The cell classes by id; an entry without a builder is an id without a cell class.
constexpr std::array<CellKind, kLastCellId + 1> MakeCellTable() {
  std::array<CellKind, kLastCellId + 1> table{};
  table[FieldType::Void] = KindOf<void*>(true);
  table[FieldType::Boolean] = KindOf<bool>();
  // All integer widths share one cell class holding a long. The cell does not enforce the narrower
  // range of Int8 or Int16.
  for (int id : {FieldType::Int8, FieldType::Int16, FieldType::Int32, FieldType::Int64}) {
    table[id] = KindOf<long>();
  }
  table[FieldType::Float] = KindOf<double>();
  table[FieldType::Double] = KindOf<double>();
  table[FieldType::Money] = KindOf<Decimal>();
  table[FieldType::String] = KindOf<std::wstring>();
  table[FieldType::Flags] = KindOf<TriFlags>();
  table[FieldType::FlagsMask] = KindOf<FlagsMask>();
  table[FieldType::Enum] = KindOf<EnumInfo>();
  table[FieldType::Date] = KindOf<Date>();
  table[FieldType::Time] = KindOf<Time>();
  table[FieldType::DateTime] = KindOf<DateTime>();
  table[FieldType::Binary] = KindOf<Binary>();
  table[FieldType::File] = KindOf<BlobInfo>();
  // Built NOT NULL without a source, a nested cell is undefined: there is no object to hold.
  table[FieldType::Record] = KindOf<std::shared_ptr<Record>>(true);
  table[FieldType::RecordSet] = KindOf<std::shared_ptr<RecordSet>>(true);
  table[FieldType::Link] = KindOf<LinkInfo>();
  table[FieldType::Uuid] = KindOf<boost::uuids::uuid>();
  table[FieldType::Xml] = KindOf<XmlInfo>();
  // As with the single integers, the three array ids store longs, which is why narrower reads have
  // to check each element.
  for (int id : {FieldType::Int64Array, FieldType::Int16Array, FieldType::Int32Array}) {
    table[id] = KindOf<OptArray<long>>();
  }
  table[FieldType::StringArray] = KindOf<OptArray<std::wstring>>();
  table[FieldType::BooleanArray] = KindOf<OptArray<bool>>();
  table[FieldType::MoneyArray] = KindOf<OptArray<Decimal>>();
  table[FieldType::UuidArray] = KindOf<OptArray<boost::uuids::uuid>>();
  table[FieldType::DateArray] = KindOf<OptArray<Date>>();
  table[FieldType::TimeArray] = KindOf<OptArray<Time>>();
  table[FieldType::DateTimeArray] = KindOf<OptArray<DateTime>>();
  // Floats are kept as doubles, here and in the single Float cell.
  table[FieldType::FloatArray] = KindOf<OptArray<double>>();
  table[FieldType::DoubleArray] = KindOf<OptArray<double>>();
  table[FieldType::ObjectId] = KindOf<ObjectId>();
  table[FieldType::RpcFile] = KindOf<RpcFile>();
  table[FieldType::Sorting] = KindOf<std::vector<dbi::ColumnSortParameters>>();
  table[FieldType::Navigation] = KindOf<dbi::Navigation>();
  table[FieldType::JsonObject] = KindOf<AnyValue>();
  table[FieldType::TimeInterval] = KindOf<TimeInterval>();
  table[FieldType::TimeIntervalArray] = KindOf<OptArray<TimeInterval>>();
  table[FieldType::NavigationResult] = KindOf<dbi::NavigationResult>();
  return table;
}

// Evaluated at compile time, so the table is ready before any static initializer could build a
// field.
constexpr std::array<CellKind, kLastCellId + 1> kCells = MakeCellTable();

// Id 54 names a field that holds no cell at all.
constexpr int kCelllessId = 54;

// The range is tested before the table is indexed. Negative ids, ids above 59 and gaps inside the
// table all give null.
const CellKind* FindKind(FieldType type) {
  const int id = type;
  if (id < 0 || id > kLastCellId || !kCells[id].make) return nullptr;
  return &kCells[id];
}

const CellKind& KindOrThrow(FieldType type) {
  const CellKind* kind = FindKind(type);
  if (!kind) ThrowInvalidFieldType(-1, kInvalidFieldTypeText);
  return *kind;
}

// The tag is part of every word made here, so even a cell with no other bit set differs from the 0
// of a destroyed one.
std::uint32_t StateWord(bool null, bool not_null, bool read_only, bool undefined) {
  return kFieldDataTag | (null ? kFieldNull : 0) | (not_null ? kFieldNotNull : 0) |
         (read_only ? kFieldReadOnly : 0) | (undefined ? kFieldUndefined : 0);
}

}  // namespace

// An id without a cell class gets the size of a void* cell instead of an error; the error comes
// when such a cell is built.
std::size_t FieldDataSize(FieldType type) {
  const CellKind* kind = FindKind(type);
  return kind ? kind->size : sizeof(FieldValue<void*>);
}

// There are three outcomes. With a source the cell holds a copy of it, a nullable cell without one
// starts null, and a NOT NULL cell without one holds the zero value or is undefined. So a NOT NULL
// Int64 starts at 0, while a NOT NULL Record starts undefined.
FieldData* MakeFieldData(void* storage, FieldType type, bool not_null, bool read_only,
                         const void* source) {
  if (source) {
    // Void has a table entry and would pass the lookup, so a source for it must be refused here.
    if (type == FieldType::Void) ThrowInvalidFieldType(-1, kInvalidFieldTypeText);
    return KindOrThrow(type).make_from(storage, StateWord(false, not_null, read_only, false),
                                       source);
  }
  if (!not_null) return MakeNullFieldData(storage, type, read_only);
  const CellKind& kind = KindOrThrow(type);
  return kind.make(storage, StateWord(false, true, read_only, kind.undefined_default));
}

// For the cell-less id the result is null and the storage stays untouched, so callers have to
// expect a null pointer. The test precedes KindOrThrow, which would otherwise decide about this
// id.
FieldData* MakeNullFieldData(void* storage, FieldType type, bool read_only) {
  if (type == kCelllessId) return nullptr;
  return KindOrThrow(type).make(storage, StateWord(true, false, read_only, false));
}

// Unlike null, the undefined state can go together with NOT NULL.
FieldData* MakeUndefinedFieldData(void* storage, FieldType type, bool not_null, bool read_only) {
  return KindOrThrow(type).make(storage, StateWord(false, not_null, read_only, true));
}

// Copies the whole state word, NOT NULL and read-only included, where Assign keeps those of the
// target. The type must name the cell class of the source; Int8 and Int64 share one, so either id
// copies either cell.
FieldData* CopyFieldData(void* storage, FieldType type, const FieldData* source) {
  if (!source) ThrowUnexpectedNullArgument(-1, kUnexpectedNullArgumentText);
  return KindOrThrow(type).copy(storage, *source);
}

// Ends the cell but does not free its storage, which stays with the caller. The placeholder is
// built at the same address, so a second call destroys the placeholder and builds another.
void DestroyFieldData(FieldData* cell) noexcept {
  if (!cell) return;
  cell->~FieldData();
  new (cell) DestroyedFieldData;
}

}  // namespace quor
