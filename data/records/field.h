// quor::Field: one field of a record. It binds a field format (or a bare FieldType id) to one
// value cell and offers every typed read and write of that value; writes convert by the field's
// type, reads by the requested one.
//   FldFormat format(nullptr, L"count", FieldType::Int32, 0, nullptr, nullptr);
//   Field field(&format, nullptr, nullptr);   // a NULL Int32 field in its own block
//   field.SetDouble(2.7);  field.GetInt32() == 2;  field.SetInt64(1LL << 40);  // throws overflow
// A field that borrows another's cell (InitFrom without clone) must not outlive that field.
#pragma once

#include <boost/uuid/uuid.hpp>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "core/text/encoding.h"
#include "core/text/flags.h"
#include "core/text/opt_array.h"
#include "core/text/string_view.h"
#include "core/values/binary.h"
#include "core/values/date.h"
#include "core/values/date_time.h"
#include "core/values/decimal.h"
#include "core/values/flags_mask.h"
#include "core/values/time_interval.h"
#include "core/values/time_of_day.h"
#include "data/records/field_data.h"
#include "data/records/field_type.h"
#include "data/records/field_value.h"
#include "data/records/field_value_types.h"
#include "data/records/object_id.h"

namespace quor {

class AnyValue;
class HashTable;
class IFldFormat;
class MixedArray;
class Record;
class RecordSet;
class RpcFile;
namespace dbi {
struct ColumnSortParameters;
class Navigation;
class NavigationResult;
}  // namespace dbi

// The message name of a type id ("число целое 32 бит"; "?" for ids without one).
const wchar_t* FieldTypeMessageName(int type) noexcept;
// Whether two ids count as one type in type checks (equal, or in one compatibility group).
bool FieldTypesCompatible(int a, int b) noexcept;

// Narrow text with the encoding of its bytes, as GetUtf8String hands it out.
struct EncodedText {
  std::string bytes;
  // Not set by any read; kept for the readers that pass the value on.
  bool flag = false;
  Encoding::Type encoding = Encoding::Utf8;
};

namespace detail {
// The id a cell accessor of value type T tests.
template <class T>
struct CellTypeId;
#define QUOR_CELL_TYPE_ID(T, id) \
  template <>                    \
  struct CellTypeId<T> {         \
    static constexpr int value = id; \
  };
QUOR_CELL_TYPE_ID(bool, 1)
QUOR_CELL_TYPE_ID(long, 6)
QUOR_CELL_TYPE_ID(double, 8)
QUOR_CELL_TYPE_ID(Decimal, 9)
QUOR_CELL_TYPE_ID(std::wstring, 11)
QUOR_CELL_TYPE_ID(TriFlags, 12)
QUOR_CELL_TYPE_ID(FlagsMask, 13)
QUOR_CELL_TYPE_ID(EnumInfo, 14)
QUOR_CELL_TYPE_ID(Date, 15)
QUOR_CELL_TYPE_ID(Time, 16)
QUOR_CELL_TYPE_ID(DateTime, 17)
QUOR_CELL_TYPE_ID(Binary, 18)
QUOR_CELL_TYPE_ID(BlobInfo, 19)
QUOR_CELL_TYPE_ID(std::shared_ptr<Record>, 20)
QUOR_CELL_TYPE_ID(std::shared_ptr<RecordSet>, 21)
QUOR_CELL_TYPE_ID(LinkInfo, 23)
QUOR_CELL_TYPE_ID(boost::uuids::uuid, 34)
QUOR_CELL_TYPE_ID(OptArray<long>, 36)
QUOR_CELL_TYPE_ID(OptArray<std::wstring>, 37)
QUOR_CELL_TYPE_ID(OptArray<bool>, 40)
QUOR_CELL_TYPE_ID(OptArray<Decimal>, 41)
QUOR_CELL_TYPE_ID(OptArray<boost::uuids::uuid>, 42)
QUOR_CELL_TYPE_ID(OptArray<Date>, 43)
QUOR_CELL_TYPE_ID(OptArray<Time>, 44)
QUOR_CELL_TYPE_ID(OptArray<DateTime>, 45)
QUOR_CELL_TYPE_ID(OptArray<double>, 47)
QUOR_CELL_TYPE_ID(ObjectId, 48)
QUOR_CELL_TYPE_ID(RpcFile, 51)
QUOR_CELL_TYPE_ID(std::vector<dbi::ColumnSortParameters>, 52)
QUOR_CELL_TYPE_ID(dbi::Navigation, 53)
QUOR_CELL_TYPE_ID(AnyValue, 56)
QUOR_CELL_TYPE_ID(TimeInterval, 57)
QUOR_CELL_TYPE_ID(OptArray<TimeInterval>, 58)
QUOR_CELL_TYPE_ID(dbi::NavigationResult, 59)
#undef QUOR_CELL_TYPE_ID
}  // namespace detail

class Field {
 public:
  Field() noexcept = default;
  // Init(format, storage, source); a block Init allocated is freed when it throws.
  Field(const IFldFormat* format, void* storage, const void* source);
  // A field without a format: the bare id is its type ("поле без имени").
  Field(FieldType type, void* storage, const void* source);
  Field(const Field& source, bool clone, void* storage, const IFldFormat* format);
  Field(const Field&) = delete;
  Field& operator=(const Field&) = delete;
  Field(Field&& other) noexcept;
  Field& operator=(Field&& other) noexcept;
  virtual ~Field();

  void Swap(Field& other) noexcept;
  void Reset() noexcept;
  void SetFormatReference(const IFldFormat* format) noexcept;
  // The format reference standing for a bare type id.
  static const IFldFormat* BareType(FieldType type) noexcept;

  // Object state.
  virtual StringView NameView() const noexcept;
  virtual bool IsNull() const noexcept;
  virtual void Init(const IFldFormat* format, void* storage, const void* source);
  virtual void InitFrom(const Field& source, bool clone, void* storage, const IFldFormat* format);
  virtual bool IsInitialized() const noexcept { return data_ != nullptr; }
  virtual bool OwnsData() const noexcept { return owns_; }
  virtual std::size_t DataSize() const;
  virtual bool EqualsValue(const Field& other) const;
  virtual bool EqualsValueOrNull(const Field& other) const;
  virtual bool EqualsField(const Field& other) const;
  virtual bool IsLess(const Field& other, int mode) const;
  virtual void Assign(const Field& other);
  virtual const IFldFormat& GetFormat() const;
  virtual FieldType GetType() const;
  virtual const std::wstring& GetName() const;
  virtual bool IsNotNullable() const noexcept;
  virtual bool IsReadOnly() const noexcept;
  virtual bool IsUndefined() const noexcept;
  virtual bool HasValue() const noexcept;
  virtual bool HasFormat() const noexcept;
  virtual void SetNull();
  virtual void ClearUndefined();
  virtual void SetUndefined();
  // The cell's own NULL setting, without the NOT NULL and writability tests.
  virtual void ResetToNull();

  // Reads.
  virtual bool GetBool() const;
  virtual signed char GetInt8() const;
  virtual short GetInt16() const;
  virtual int GetInt32() const;
  virtual long GetInt64() const;
  virtual float GetFloat() const;
  virtual double GetDouble() const;
  virtual std::wstring GetString() const;
  // ToString in UTF-8 ("null" for a field without a value).
  virtual EncodedText GetUtf8String() const;
  virtual Decimal GetDecimal() const;
  virtual Date GetDate() const;
  virtual Time GetTime() const;
  virtual DateTime GetDateTime() const;
  virtual TimeInterval GetTimeInterval() const;
  virtual boost::uuids::uuid GetUuid() const;
  virtual OptArray<bool> GetFlags() const;
  virtual std::wstring ToString() const;
  virtual short ToInt16() const;
  virtual int ToInt32() const;
  virtual long ToInt64() const;
  virtual double ToDouble() const;
  ObjectId GetObjectId() const;
  std::wstring ToText() const { return ToString(); }
  bool IsNotNull() const noexcept { return !IsNull(); }
  bool IsEmpty() const noexcept { return !HasValue(); }

  // Writes, converted by the field's type.
  virtual void SetBool(bool value);
  virtual void SetInt8(signed char value);
  virtual void SetInt16(short value);
  virtual void SetInt32(int value);
  virtual void SetInt64(long value);
  virtual void SetFloat(float value);
  virtual void SetDouble(double value);
  virtual void SetString(std::wstring&& text);
  virtual void SetString(const wchar_t* text, std::size_t length);
  void SetString(const wchar_t* text);
  void SetString(StringView text) { SetString(text.data(), text.size()); }
  virtual void SetFromField(const Field& other);
  virtual void SetEnum(const EnumInfo& value);
  virtual void SetFlags(const TriFlags& value);
  virtual void SetFlagsMask(const FlagsMask& value);
  virtual void SetDate(const Date& value);
  virtual void SetTime(const Time& value);
  virtual void SetDateTime(const DateTime& value);
  virtual void SetTimeInterval(const TimeInterval& value);
  virtual void SetDecimal(const Decimal& value);
  virtual void SetDecimal(Decimal&& value);
  virtual void SetUuid(const boost::uuids::uuid& value);
  virtual void SetLink(long link);
  virtual void SetObjectId(const ObjectId& value);

  // Arrays: written with element conversion, read by copy or converted.
  virtual void SetBoolArray(const OptArray<bool>& value);
  virtual void SetBoolArray(OptArray<bool>&& value);
  virtual void SetUuidArray(const OptArray<boost::uuids::uuid>& value);
  virtual void SetUuidArray(OptArray<boost::uuids::uuid>&& value);
  virtual void SetInt16Array(const OptArray<short>& value);
  virtual void SetInt32Array(const OptArray<int>& value);
  virtual void SetInt64Array(const OptArray<long>& value);
  virtual void SetInt64Array(OptArray<long>&& value);
  virtual void SetFloatArray(const OptArray<float>& value);
  virtual void SetDoubleArray(const OptArray<double>& value);
  virtual void SetDoubleArray(OptArray<double>&& value);
  virtual void SetStringArray(const OptArray<std::wstring>& value);
  virtual void SetStringArray(OptArray<std::wstring>&& value);
  virtual void SetDecimalArray(const OptArray<Decimal>& value);
  virtual void SetDecimalArray(OptArray<Decimal>&& value);
  virtual void SetDateArray(const OptArray<Date>& value);
  virtual void SetDateArray(OptArray<Date>&& value);
  virtual void SetTimeArray(const OptArray<Time>& value);
  virtual void SetTimeArray(OptArray<Time>&& value);
  virtual void SetDateTimeArray(const OptArray<DateTime>& value);
  virtual void SetDateTimeArray(OptArray<DateTime>&& value);
  virtual void SetTimeIntervalArray(const OptArray<TimeInterval>& value);
  virtual void SetTimeIntervalArray(OptArray<TimeInterval>&& value);
  virtual void Sort(bool unique);
  virtual OptArray<short> GetInt16Array() const;
  virtual OptArray<int> GetInt32Array() const;
  virtual OptArray<long> GetInt64Array() const;
  virtual OptArray<float> GetFloatArray() const;
  virtual OptArray<double> GetDoubleArray() const;
  virtual OptArray<std::wstring> GetStringArray() const;
  virtual OptArray<Date> GetDateArray() const;
  virtual OptArray<Time> GetTimeArray() const;
  virtual OptArray<DateTime> GetDateTimeArray() const;
  virtual OptArray<TimeInterval> GetTimeIntervalArray() const;
  virtual OptArray<boost::uuids::uuid> GetUuidArray() const;
  virtual OptArray<Decimal> GetDecimalArray() const;
  virtual OptArray<short> ToInt16Array() const;
  virtual OptArray<int> ToInt32Array() const;
  virtual OptArray<long> ToInt64Array() const;
  virtual OptArray<float> ToFloatArray() const;
  virtual OptArray<double> ToDoubleArray() const;

  // Nested records and record sets. The object forms store a new shared copy (or take the
  // moved object's data); the pointer forms share the object, an empty pointer writes NULL.
  virtual void SetRecord(Record&& value);
  virtual void SetRecord(const Record& value);
  virtual void SetRecord(std::shared_ptr<Record> value);
  virtual void SetRecordSet(const RecordSet& value);
  virtual void SetRecordSet(RecordSet&& value);
  virtual void SetRecordSet(std::shared_ptr<RecordSet> value);
  // The held object; "Чтение значения из пустого поля!" when the cell holds a null pointer.
  const Record& GetRecord() const;
  Record& GetMutableRecord();
  const RecordSet& GetRecordSet() const;
  RecordSet& GetMutableRecordSet();
  // A field of the held record, by index or by name.
  const Field& GetNestedField(std::size_t index) const;
  Field& GetNestedMutableField(std::size_t index);
  const Field& GetNestedField(const std::wstring& name) const;
  Field& GetNestedMutableField(const std::wstring& name);
  const Field& GetNestedField(const wchar_t* name) const;
  Field& GetNestedMutableField(const wchar_t* name);

  // JSON objects (a table is an object value, an array an array value), files, sorting lists,
  // navigations and navigation results. A file written into a field of another type is read
  // from the start of its content by that field's byte-stream read.
  virtual void SetAnyValue(const AnyValue& value);
  virtual void SetAnyValue(AnyValue&& value);
  virtual void SetAnyValue(const HashTable& value);
  virtual void SetAnyValue(HashTable&& value);
  virtual void SetAnyValue(const MixedArray& value);
  virtual void SetAnyValue(MixedArray&& value);
  virtual void SetRpcFile(const RpcFile& value);
  virtual void SetRpcFile(RpcFile&& value);
  virtual void SetSortingList(const std::vector<dbi::ColumnSortParameters>& value);
  virtual void SetNavigation(const dbi::Navigation& value);
  virtual void SetNavigationResult(const dbi::NavigationResult& value);
  virtual void SetNavigationResult(dbi::NavigationResult&& value);
  virtual AnyValue GetAnyValue() const;
  RpcFile GetRpcFile() const;
  // Read in place.
  const std::vector<dbi::ColumnSortParameters>& GetSortingList() const;
  const dbi::Navigation& GetNavigation() const;
  dbi::NavigationResult GetNavigationResult() const;

  // Files, bytes, narrow text, streams and other fields' values.
  virtual void SetBlobInfo(const BlobInfo& value);
  virtual void SetBinary(const Binary& value);
  virtual void SetBinary(std::istream& stream, std::size_t count);
  virtual void SetBinary(const std::vector<char>& bytes);
  // Binary fields take the bytes; others decode Windows-1251 text (size_t(-1): up to the NUL).
  virtual void SetString(const char* data, std::size_t length);
  virtual void ReadFrom(std::istream& stream);
  virtual void ReadFrom(std::wistream& stream);
  // The other field's value, read with the getter of this field's type.
  virtual void SetFromView(const Field& view);
  virtual long long WriteTo(std::ostream& stream) const;
  virtual std::size_t CopyBinaryTo(std::vector<char>& out) const;
  virtual std::size_t GetBinarySize() const;
  // The bytes of a Binary value themselves (empty for a value without bytes).
  virtual const std::vector<char>& GetBinaryData() const;
  virtual Binary GetBinary() const;

  // User flags 0..7 (state bits 8..15).
  virtual bool TestUserFlag(int flag) const;
  virtual void SetUserFlag(int flag, bool on);

  // Raw access: the cell pointer, unchecked (null while uninitialised).
  virtual const FieldData* GetData() const noexcept { return data_; }
  virtual FieldData* GetMutableData() noexcept { return data_; }

  // Checks.
  virtual void CheckHasValue() const;
  virtual void CheckNullable() const;
  virtual void CheckNotOwning() const;
  virtual void CheckType(FieldType type) const;
  virtual void CheckTypeEither(FieldType a, FieldType b) const;
  // Ordering: values without a value order after all values.
  virtual bool Less(const Field& other) const;
  bool operator<(const Field& other) const { return Less(other); }

  // Typed access to the cell. The cell forms take only the ids of their own cell class.
  template <class T>
  const FieldValue<T>& GetCell() const {
    CheckCellType(detail::CellTypeId<T>::value);
    return static_cast<const FieldValue<T>&>(*data_);
  }
  template <class T>
  FieldValue<T>& GetMutableCell() {
    CheckCellType(detail::CellTypeId<T>::value);
    return static_cast<FieldValue<T>&>(*data_);
  }
  template <class T>
  const T& GetValue() const {
    CheckHasValue();
    return GetCell<T>().Stored();
  }
  template <class T>
  T& GetMutableValue() {
    CheckHasValue();
    return const_cast<T&>(GetMutableCell<T>().Stored());
  }
  // The cell's value through this field's typed write of T, or SetNull when the cell holds none.
  template <class T>
  void SetFromCell(const FieldValue<T>& cell);

 protected:
  // The cell; InterfaceNotInitializedException without one.
  FieldData& Cell() const;
  const IFldFormat* Format() const noexcept;
  // The format when initialised, else null.
  const IFldFormat* LiveFormat() const noexcept;
  // CheckType, then the exact cell-class test of the cell accessors.
  void CheckCellType(int id) const;
  // The store step: CheckType(id), writable test, then the value replaces the old one.
  template <class T>
  void Store(int id, T&& value);
  // The money rescale to the format's precision after a store.
  void ApplyMoneyPrecision();
  // SetFromField's conversion of another type's value; false when none is known.
  bool SetFromValueOf(const Field& other, int other_type);
  void StoreEnum(int index);
  // SetFloat and SetDouble: the same matrix, the money cell and the refusal text from the
  // value's own type.
  template <class Real>
  void SetReal(Real value);
  [[noreturn]] void RefuseScalar(const std::wstring& value, const wchar_t* type_name) const;
  // Appends " поля <name>" to a failed narrowing's text.
  [[noreturn]] void RethrowWithName() const;
  void FreeCell() noexcept;
  // The array writes' common steps: type check, then the copy or the move.
  template <class T>
  void StoreArray(int id, const OptArray<T>& value);
  template <class T>
  void MoveArray(int id, OptArray<T>&& value);
  void ApplyArrayPrecision();

  // A bare type id (below 60) or the address of a format.
  std::uintptr_t format_ref_ = 0;
  FieldData* data_ = nullptr;
  bool owns_ = false;
  // The cell is another field's (InitFrom without clone): never destroyed here.
  bool borrowed_ = false;
};

template <class T>
void Field::SetFromCell(const FieldValue<T>& cell) {
  if (!cell.HasValue()) {
    SetNull();
    return;
  }
  const T& value = cell.Stored();
  if constexpr (std::is_same_v<T, bool>) SetBool(value);
  else if constexpr (std::is_same_v<T, long>) SetInt64(value);
  else if constexpr (std::is_same_v<T, double>) SetDouble(value);
  else if constexpr (std::is_same_v<T, std::wstring>) SetString(value.data(), value.size());
  else if constexpr (std::is_same_v<T, EnumInfo>) SetEnum(value);
  else if constexpr (std::is_same_v<T, Date>) SetDate(value);
  else if constexpr (std::is_same_v<T, Time>) SetTime(value);
  else if constexpr (std::is_same_v<T, DateTime>) SetDateTime(value);
  else if constexpr (std::is_same_v<T, TimeInterval>) SetTimeInterval(value);
  else if constexpr (std::is_same_v<T, Decimal>) SetDecimal(value);
  else if constexpr (std::is_same_v<T, OptArray<long>>) SetInt64Array(value);
  else if constexpr (std::is_same_v<T, OptArray<std::wstring>>) SetStringArray(value);
  else if constexpr (std::is_same_v<T, OptArray<boost::uuids::uuid>>) SetUuidArray(value);
  else if constexpr (std::is_same_v<T, OptArray<Decimal>>) SetDecimalArray(value);
  else if constexpr (std::is_same_v<T, OptArray<double>>) SetDoubleArray(value);
  else if constexpr (std::is_same_v<T, OptArray<Date>>) SetDateArray(value);
  else if constexpr (std::is_same_v<T, OptArray<Time>>) SetTimeArray(value);
  else if constexpr (std::is_same_v<T, OptArray<DateTime>>) SetDateTimeArray(value);
  else if constexpr (std::is_same_v<T, OptArray<TimeInterval>>) SetTimeIntervalArray(value);
  else if constexpr (std::is_same_v<T, OptArray<bool>>) SetBoolArray(value);
  else static_assert(sizeof(T) == 0, "no typed write takes a cell of this type");
}

}  // namespace quor
