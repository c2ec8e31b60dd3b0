// The field writes and reads of JSON objects, files, sorting lists, navigations and navigation
// results.
#include <istream>
#include <utility>
#include <vector>

#include "core/text/exception.h"
#include "core/values/any_value.h"
#include "core/values/hash_table.h"
#include "core/values/mixed_array.h"
#include "core/values/rpc_file.h"
#include "data/records/field.h"
#include "data/records/field_format.h"
#include "data/records/navigation.h"
#include "data/records/navigation_result.h"

namespace quor {

namespace {

// An unchecked downcast: the caller must have established the field's type first, and T must be
// the value type that the cell table gives for that type.
template <class T>
FieldValue<T>& CellOf(FieldData& cell) {
  return static_cast<FieldValue<T>&>(cell);
}

}  // namespace

void Field::SetAnyValue(const AnyValue& value) {
  FieldData& cell = Cell();
  CheckType(FieldType::JsonObject);
  CellOf<AnyValue>(cell).Set(value);
}

// The value is moved only after CheckType has accepted the field, so a refused write leaves the
// caller's value as it was.
void Field::SetAnyValue(AnyValue&& value) {
  FieldData& cell = Cell();
  CheckType(FieldType::JsonObject);
  CellOf<AnyValue>(cell).Set(std::move(value));
}

// The containers become values before the checks.
void Field::SetAnyValue(const HashTable& value) { SetAnyValue(AnyValue(value)); }
// The container is handed to the temporary AnyValue before the field's type is checked, so it may
// be gone even when the write is refused. The temporary then selects the moving overload.
void Field::SetAnyValue(HashTable&& value) { SetAnyValue(AnyValue(std::move(value))); }
void Field::SetAnyValue(const MixedArray& value) { SetAnyValue(AnyValue(value)); }
void Field::SetAnyValue(MixedArray&& value) { SetAnyValue(AnyValue(std::move(value))); }

// An RpcFile field stores the file object itself. Any other field reads the content through its
// cell, which interprets it by its own class.
void Field::SetRpcFile(const RpcFile& value) {
  FieldData& cell = Cell();
  // A format that is not live gives -1, so such a field takes the stream path.
  const int type = LiveFormat() || !HasFormat() ? static_cast<int>(GetType()) : -1;
  if (type == FieldType::RpcFile) {
    CellOf<RpcFile>(cell).Set(value);
    return;
  }
  // Another field reads the whole content, whatever an earlier read of the shared stream left.
  if (!value.Stream()) throw Exception(-1, L"Null pointer passed to RpcFile");
  std::istream& content = *value.Stream();
  // The clear must come before the seek: a stream left with its fail bit set by an earlier read
  // ignores seekg. The file is const here, yet its shared stream ends up at a new position.
  content.clear();
  content.seekg(0);
  cell.ReadFrom(content);
}

// Only an RpcFile field can take the object over; the others just read its stream, so the copying
// overload serves them.
void Field::SetRpcFile(RpcFile&& value) {
  Cell();
  if ((LiveFormat() || !HasFormat()) && GetType() == FieldType::RpcFile) {
    CellOf<RpcFile>(Cell()).Set(std::move(value));
    return;
  }
  SetRpcFile(static_cast<const RpcFile&>(value));
}

// The new list replaces the stored one as a whole, after the type check that makes the cast valid.
void Field::SetSortingList(const std::vector<dbi::ColumnSortParameters>& value) {
  FieldData& cell = Cell();
  CheckType(FieldType::Sorting);
  CellOf<std::vector<dbi::ColumnSortParameters>>(cell).Set(value);
}

void Field::SetNavigation(const dbi::Navigation& value) {
  FieldData& cell = Cell();
  CheckType(FieldType::Navigation);
  CellOf<dbi::Navigation>(cell).Set(value);
}

void Field::SetNavigationResult(const dbi::NavigationResult& value) {
  FieldData& cell = Cell();
  CheckType(FieldType::NavigationResult);
  CellOf<dbi::NavigationResult>(cell).Set(value);
}

// Moves only into a field whose own type matches. Otherwise the copying overload runs, and its
// CheckType reports the mismatch with the argument intact.
void Field::SetNavigationResult(dbi::NavigationResult&& value) {
  Cell();
  if ((LiveFormat() || !HasFormat()) && GetType() == FieldType::NavigationResult) {
    CellOf<dbi::NavigationResult>(Cell()).Set(std::move(value));
    return;
  }
  SetNavigationResult(static_cast<const dbi::NavigationResult&>(value));
}

AnyValue Field::GetAnyValue() const { return GetValue<AnyValue>(); }

RpcFile Field::GetRpcFile() const { return GetValue<RpcFile>(); }

// Sorting lists and navigations are returned by reference, so a caller that writes to the field
// afterwards should take a copy first. Navigation results come back by value.
const std::vector<dbi::ColumnSortParameters>& Field::GetSortingList() const {
  return GetValue<std::vector<dbi::ColumnSortParameters>>();
}

const dbi::Navigation& Field::GetNavigation() const { return GetValue<dbi::Navigation>(); }

dbi::NavigationResult Field::GetNavigationResult() const {
  return GetValue<dbi::NavigationResult>();
}

}  // namespace quor
