// The cells of nested records and record sets, and the field operations on the values they hold.
#include <ostream>

#include "core/text/encoding.h"
#include "core/text/format.h"
#include "core/text/internal_error.h"
#include "data/records/detail/field_value_impl.h"
#include "data/records/field.h"
#include "data/records/navigation.h"
#include "data/records/record.h"
#include "data/records/record_set.h"

namespace quor {

namespace detail {

// Both cells share their object: a copy of the cell points at the same record or record set.
template <class T>
struct NestedRules {
  // An unset cell starts as a null pointer, which Text renders as "null" and HeldObject refuses to
  // dereference.
  static std::shared_ptr<T> Zero() { return nullptr; }
  static std::wstring Text(const std::shared_ptr<T>& value) {
    return value ? Format(L"%1%", *value) : std::wstring(L"null");
  }
  static void Write(std::ostream& stream, const std::shared_ptr<T>& value) {
    stream << EncodeToString<Encoding::Windows1251>(Text(value), ExceptionThrowPolicy{});
  }
  // Reports failure and leaves the output pointer untouched, since text cannot name an existing
  // object to share.
  static bool Read(std::istream&, const std::shared_ptr<T>&, std::shared_ptr<T>&) { return false; }
  static bool ReadWide(std::wistream&, const std::shared_ptr<T>&, std::shared_ptr<T>&) {
    return false;
  }
  // Nested objects have no order, so asking for one ends in the no-comparison error.
  static bool Less(const std::shared_ptr<T>&, const std::shared_ptr<T>&) { ThrowNoComparison(); }
};

template <>
struct CellRules<std::shared_ptr<Record>> : NestedRules<Record> {
  // Compares contents. The pointer test settles a shared object, and two nulls, without walking
  // the fields; after it a single null means unequal, and only two real records reach
  // Record::Equals.
  static bool Equal(const std::shared_ptr<Record>& a, const std::shared_ptr<Record>& b) {
    if (a == b) return true;
    return a && b && a->Equals(*b);
  }
};

template <>
struct CellRules<std::shared_ptr<RecordSet>> : NestedRules<RecordSet> {
  // Same steps as for records, with RecordSet's own operator== doing the content comparison.
  static bool Equal(const std::shared_ptr<RecordSet>& a, const std::shared_ptr<RecordSet>& b) {
    if (a == b) return true;
    return a && b && *a == *b;
  }
};

}  // namespace detail

// Specializes the members that make no sense for a shared object, then instantiates the whole
// class. The specializations must stay above the closing "template class" line: specializing a
// member after its class has been instantiated is ill-formed. EqualValues treats two unset cells
// as equal whatever pointers they keep, and otherwise two distinct records with the same contents
// count as different.
#define QUOR_NESTED_CELL(T, Name)                                                  \
  template <>                                                                      \
  void FieldValue<std::shared_ptr<T>>::FromString(StringView) {                    \
    ThrowInternalError(-1, L"Метод FieldValue<" Name ">::FromString запрещен.");   \
  }                                                                                \
  /* A byte stream carries no object: refused as the text is. */                   \
  template <>                                                                      \
  void FieldValue<std::shared_ptr<T>>::ReadFrom(std::istream&) {                   \
    ThrowInternalError(-1, L"Метод FieldValue<" Name ">::FromString запрещен.");   \
  }                                                                                \
  /* The wide stream is not read: the value is kept and counts as set. */          \
  template <>                                                                      \
  void FieldValue<std::shared_ptr<T>>::ReadFromWide(std::wistream&) {              \
    CheckWritable();                                                               \
    MarkHasValue();                                                                \
  }                                                                                \
  /* Values compare by object; Equals compares the objects' contents. */           \
  template <>                                                                      \
  bool FieldValue<std::shared_ptr<T>>::EqualValues(const FieldData& other) const { \
    const auto& peer = dynamic_cast<const FieldValue&>(other);                     \
    if (!HasValue() && !peer.HasValue()) return true;                              \
    return value_ == peer.value_;                                                  \
  }                                                                                \
  template class FieldValue<std::shared_ptr<T>>;

// Name has to be a plain string literal, because it is joined to the wide literals around it: here
// the message reads "Метод FieldValue<Record>::FromString запрещен."
QUOR_NESTED_CELL(Record, "Record")
QUOR_NESTED_CELL(RecordSet, "RecordSet")
#undef QUOR_NESTED_CELL

namespace {

template <class T>
FieldValue<std::shared_ptr<T>>& NestedCell(const Field& field) {
  // The downcast is unchecked, so callers must establish the field's type first. The const_cast
  // lets the const and the mutable accessors share this one path; constness is put back by their
  // return types.
  return static_cast<FieldValue<std::shared_ptr<T>>&>(*const_cast<FieldData*>(field.GetData()));
}

// The object a cell holds; a cell holding a null pointer has nothing to read.
template <class T>
T& HeldObject(const Field& field) {
  // Having a value is not enough: the stored pointer itself may be null, and dereferencing it is
  // prevented here rather than in each getter.
  const std::shared_ptr<T>& held = NestedCell<T>(field).Stored();
  if (!held) ThrowFieldReadNull(-1, kFieldReadNullText);
  return *held;
}

template <class T>
bool Holds(const Field& field, const T& object) {
  // Identity, not equality: true only when the argument is the very object in the cell. HasValue
  // is tested first, and callers compare the type before calling because NestedCell does not.
  return field.HasValue() && NestedCell<T>(field).Stored().get() == &object;
}

}  // namespace

void Field::SetRecord(Record&& value) {
  Cell();
  // Assigning a field its own record must do nothing; going on would move the contents out of the
  // object the cell still holds. The type is not enforced here because the pointer overload also
  // accepts navigation fields.
  if (GetType() == FieldType::Record && Holds(*this, value)) return;
  SetRecord(std::make_shared<Record>(std::move(value)));
}

void Field::SetRecord(const Record& value) {
  Cell();
  if (GetType() == FieldType::Record && Holds(*this, value)) return;
  // Not a deep copy, but over a private copy of the format, so later shape changes to the caller's
  // record do not reach the stored one.
  SetRecord(std::make_shared<Record>(value, false, true));
}

void Field::SetRecord(std::shared_ptr<Record> value) {
  if (!value) {
    SetNull();
    return;
  }
  FieldData& cell = Cell();
  if ((LiveFormat() || !HasFormat()) && GetType() == FieldType::Navigation) {
    // A navigation field keeps the navigation the record describes, not the record.
    dbi::Navigation navigation(*value);
    // The navigation is fully built before the cell is touched, so a record that cannot be
    // converted leaves the old value in place.
    static_cast<FieldValue<dbi::Navigation>&>(cell).Set(std::move(navigation));
    return;
  }
  // Guards the unchecked cast on the next line; a navigation field has already returned above.
  CheckType(FieldType::Record);
  NestedCell<Record>(*this).Set(std::move(value));
}

void Field::SetRecordSet(const RecordSet& value) {
  Cell();
  if (GetType() == FieldType::RecordSet && Holds(*this, value)) return;
  // Checked before the copy is made, so a field of another type does not cost a duplicate of the
  // whole set.
  CheckType(FieldType::RecordSet);
  SetRecordSet(std::make_shared<RecordSet>(value));
}

void Field::SetRecordSet(RecordSet&& value) {
  Cell();
  if (GetType() == FieldType::RecordSet && Holds(*this, value)) return;
  // Must come before the move: a refused type then leaves the caller's set with its contents.
  CheckType(FieldType::RecordSet);
  SetRecordSet(std::make_shared<RecordSet>(std::move(value)));
}

void Field::SetRecordSet(std::shared_ptr<RecordSet> value) {
  if (!value) {
    SetNull();
    return;
  }
  Cell();
  CheckType(FieldType::RecordSet);
  NestedCell<RecordSet>(*this).Set(std::move(value));
}

const Record& Field::GetRecord() const {
  CheckHasValue();
  CheckType(FieldType::Record);
  return HeldObject<Record>(*this);
}

// The reference leads to the object in the cell, not to a copy, so a change made through it shows
// in each cell that shares the pointer.
Record& Field::GetMutableRecord() {
  CheckHasValue();
  CheckType(FieldType::Record);
  return HeldObject<Record>(*this);
}

const RecordSet& Field::GetRecordSet() const {
  CheckHasValue();
  CheckType(FieldType::RecordSet);
  return HeldObject<RecordSet>(*this);
}

RecordSet& Field::GetMutableRecordSet() {
  CheckHasValue();
  CheckType(FieldType::RecordSet);
  return HeldObject<RecordSet>(*this);
}

// Nested access is two steps, the record first and its field second, so an unset cell or a wrong
// type is reported before the index or name is looked at.
const Field& Field::GetNestedField(std::size_t index) const { return GetRecord().GetField(index); }
Field& Field::GetNestedMutableField(std::size_t index) {
  return GetMutableRecord().GetMutableField(index);
}
const Field& Field::GetNestedField(const std::wstring& name) const {
  return GetRecord().GetField(StringView(name));
}
Field& Field::GetNestedMutableField(const std::wstring& name) {
  return GetMutableRecord().GetMutableField(StringView(name));
}
const Field& Field::GetNestedField(const wchar_t* name) const {
  // A null name becomes the empty string, because building a std::wstring from a null pointer is
  // undefined; the lookup then treats it like any other name.
  return GetNestedField(std::wstring(name ? name : L""));
}
Field& Field::GetNestedMutableField(const wchar_t* name) {
  return GetNestedMutableField(std::wstring(name ? name : L""));
}

}  // namespace quor
