// The writes of files, bytes, narrow text and streams, the write from another field's view, and
// the byte reads.
#include <cstring>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "core/text/encoding.h"
#include "core/text/internal_error.h"
#include "data/records/field.h"
#include "data/records/field_exceptions.h"
#include "data/records/field_format.h"
#include "data/records/field_type_names.h"

namespace quor {

// Cell() and CheckType come before the cast, which trusts the field to hold a BlobInfo cell. The
// other typed writes below keep the same order.
void Field::SetBlobInfo(const BlobInfo& value) {
  Cell();
  CheckType(FieldType::File);
  static_cast<FieldValue<BlobInfo>&>(Cell()).Set(value);
}

void Field::SetBinary(const Binary& value) {
  Cell();
  CheckType(FieldType::Binary);
  static_cast<FieldValue<Binary>&>(Cell()).Set(value);
}

// The type is checked before the stream is touched, so a refused field consumes no input. The
// bytes are gathered in a local Binary first, so a read that throws leaves the field's old value
// in place.
void Field::SetBinary(std::istream& stream, std::size_t count) {
  Cell();
  CheckType(FieldType::Binary);
  auto& cell = static_cast<FieldValue<Binary>&>(Cell());
  Binary bytes;
  bytes.ReadFrom(stream, count);
  cell.Set(std::move(bytes));
}

// The vector is copied into a Binary, which is then moved into the cell, so the bytes are not
// copied a second time for the store.
void Field::SetBinary(const std::vector<char>& bytes) {
  Cell();
  CheckType(FieldType::Binary);
  Binary value;
  value.Assign(bytes);
  static_cast<FieldValue<Binary>&>(Cell()).Set(std::move(value));
}

// Narrow text is kept as raw bytes by a binary field and decoded to wide text for every other
// type. A length of size_t(-1) means "up to the NUL"; null data then counts as length 0, so strlen
// is not called on a null pointer.
void Field::SetString(const char* data, std::size_t length) {
  Cell();
  // Both forms read up to the NUL when asked to, bytes included.
  if (length == static_cast<std::size_t>(-1)) length = data ? std::strlen(data) : 0;
  // No decoding happens here. With an explicit length, NUL bytes inside the data are stored like
  // any others.
  if ((LiveFormat() || !HasFormat()) && GetType() == FieldType::Binary) {
    Binary value;
    value.Assign(data, length);
    static_cast<FieldValue<Binary>&>(Cell()).Set(std::move(value));
    return;
  }
  // The bytes are taken as Windows-1251, so 0xC0 becomes U+0410. The wide overload of SetString
  // then does the conversion to the field's type.
  const std::wstring text = DecodeToString<Encoding::Windows1251>(
      BinaryStringView(data ? data : "", length), ExceptionThrowPolicy{});
  SetString(text.data(), text.size());
}

// The cell parses the stream according to its own class, so no type is checked here. Wide streams
// have a separate virtual method on the cell.
void Field::ReadFrom(std::istream& stream) { Cell().ReadFrom(stream); }
void Field::ReadFrom(std::wistream& stream) { Cell().ReadFromWide(stream); }

// Copies a value from another field, which may have a different type. The getter is chosen by the
// type of this field, so the view does the conversion and the matching setter does the checks and
// the store. A null view becomes SetNull before any type is looked at.
void Field::SetFromView(const Field& view) {
  if (view.IsNull()) {
    SetNull();
    return;
  }
  Cell();
  // A format that is not live gives -1, which has no case and ends in the internal error below.
  const int type = LiveFormat() || !HasFormat() ? static_cast<int>(GetType()) : -1;
  switch (type) {
    case FieldType::Boolean: SetBool(view.GetBool()); return;
    case FieldType::Int8: SetInt8(view.GetInt8()); return;
    case FieldType::Int16: SetInt16(view.GetInt16()); return;
    case FieldType::Int32: SetInt32(view.GetInt32()); return;
    case FieldType::Int64: SetInt64(view.GetInt64()); return;
    case FieldType::Float: SetFloat(view.GetFloat()); return;
    case FieldType::Double: SetDouble(view.GetDouble()); return;
    case FieldType::Money: SetDecimal(view.GetDecimal()); return;
    // The text is kept in a named string because SetString takes a pointer and a length, and both
    // must come from one object that is still alive.
    case FieldType::String: {
      const std::wstring text = view.GetString();
      SetString(text.data(), text.size());
      return;
    }
    case FieldType::Enum: StoreEnum(view.GetInt32()); return;
    case FieldType::Date: SetDate(view.GetDate()); return;
    case FieldType::Time: SetTime(view.GetTime()); return;
    case FieldType::DateTime: SetDateTime(view.GetDateTime()); return;
    case FieldType::Binary: SetBinary(view.GetBinary()); return;
    case FieldType::Uuid: SetUuid(view.GetUuid()); return;
    case FieldType::Int64Array: SetInt64Array(view.GetInt64Array()); return;
    case FieldType::StringArray: SetStringArray(view.GetStringArray()); return;
    // The elements must fit the narrow type even though the cell stores longs: a view holding
    // 40000 fails in GetInt16Array before this field is changed.
    case FieldType::Int16Array: SetInt16Array(view.GetInt16Array()); return;
    case FieldType::Int32Array: SetInt32Array(view.GetInt32Array()); return;
    case FieldType::BooleanArray: SetBoolArray(view.GetFlags()); return;
    case FieldType::MoneyArray: SetDecimalArray(view.GetDecimalArray()); return;
    case FieldType::UuidArray: SetUuidArray(view.GetUuidArray()); return;
    case FieldType::DateArray: SetDateArray(view.GetDateArray()); return;
    case FieldType::TimeArray: SetTimeArray(view.GetTimeArray()); return;
    case FieldType::DateTimeArray: SetDateTimeArray(view.GetDateTimeArray()); return;
    case FieldType::FloatArray: SetFloatArray(view.GetFloatArray()); return;
    case FieldType::DoubleArray: SetDoubleArray(view.GetDoubleArray()); return;
    case FieldType::TimeInterval: SetTimeInterval(view.GetTimeInterval()); return;
    case FieldType::TimeIntervalArray: SetTimeIntervalArray(view.GetTimeIntervalArray()); return;
    // Types without a case, such as Flags, Record or JsonObject, cannot be filled from a view and
    // are reported with the field's name and the type's display name.
    default: {
      const StringView name = FieldTypeDisplayName(type);
      ThrowInternalError(-1, L"Error while conversion IFieldView into Field " +
                                 std::wstring(NameView()) + L" of type " +
                                 std::wstring(name.data(), name.size()));
    }
  }
}

long long Field::WriteTo(std::ostream& stream) const { return Cell().WriteTo(stream); }

// GetValue() raises the read error when the cell holds nothing, so out is not touched in that
// case.
std::size_t Field::CopyBinaryTo(std::vector<char>& out) const {
  Cell();
  CheckType(FieldType::Binary);
  return static_cast<const FieldValue<Binary>&>(Cell()).GetValue().CopyTo(out);
}

std::size_t Field::GetBinarySize() const {
  Cell();
  CheckType(FieldType::Binary);
  return static_cast<const FieldValue<Binary>&>(Cell()).GetValue().Size();
}

// Returns a reference into the cell instead of a copy. It is good only while the cell keeps this
// value; a later write to the field or the end of the field invalidates what the caller sees.
const std::vector<char>& Field::GetBinaryData() const {
  Cell();
  CheckType(FieldType::Binary);
  const auto& cell = static_cast<const FieldValue<Binary>&>(Cell());
  // Stored() is used below without a state check of its own at this point, so the empty cell has
  // to be turned away first.
  if (!cell.HasValue()) cell.GetValue();  // raises the cell's read-of-nothing error
  return cell.Stored().Bytes();
}

Binary Field::GetBinary() const { return GetValue<Binary>(); }

}  // namespace quor
