// The field type ids of the table model: a plain int with named values.
//   FieldType t = FieldType::Int32;  int id = t;  // 5
#pragma once

namespace quor {

template <class C>
class Allocator;

struct FieldType {
  enum Id : int {
    Void = 0,
    Boolean = 1,
    Int8 = 3,
    Int16 = 4,
    Int32 = 5,
    Int64 = 6,
    Float = 7,
    Double = 8,
    Money = 9,
    String = 11,
    Flags = 12,
    FlagsMask = 13,
    Enum = 14,
    Date = 15,
    Time = 16,
    DateTime = 17,
    Binary = 18,
    File = 19,
    Record = 20,
    RecordSet = 21,
    Hierarchy = 22,
    Link = 23,
    Uuid = 34,
    Xml = 35,
    Int64Array = 36,
    StringArray = 37,
    Int16Array = 38,
    Int32Array = 39,
    BooleanArray = 40,
    MoneyArray = 41,
    UuidArray = 42,
    DateArray = 43,
    TimeArray = 44,
    DateTimeArray = 45,
    FloatArray = 46,
    DoubleArray = 47,
    ObjectId = 48,
    RpcFile = 51,
    Sorting = 52,
    Navigation = 53,
    JsonObject = 56,
    TimeInterval = 57,
    TimeIntervalArray = 58,
    NavigationResult = 59,
  };

  constexpr FieldType(int value = Void) noexcept : id(value) {}
  constexpr operator int() const noexcept { return id; }

  int id;
};

// Its decimal number, for the positional formatter.
void ToString(FieldType type, Allocator<wchar_t>& out);

}  // namespace quor
