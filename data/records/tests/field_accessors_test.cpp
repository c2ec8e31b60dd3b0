// The whole-cell write (SetFromCell), the byte vector of a Binary value and the UTF-8 text read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text/encoding.h"
#include "data/records/field.h"
#include "data/records/field_exceptions.h"
#include "data/records/field_format.h"
#include "data/records/tests/cell_support.h"

namespace quor {
namespace {

using testing::NameOf;
using testing::OutcomeOf;
using testing::Utf8Of;

// Copies whole cells between fields of different types and checks the converted text or the class
// of the refusal. The main test fills a source field from text, passes its typed cell to
// SetFromCell and reads the target back; a refused write must leave the target unchanged. The
// other tests cover a source without a value, a read-only target, direct access to binary bytes
// and the UTF-8 read. OutcomeOf runs a call and reports the exception's class and text for
// comparison.
TEST(FieldAccessorsTest, SetFromCellWritesThroughTheTargetsTypedWrite) {
  // Each row: the source's type and text ("?" undefined), the target's type, the target's text
  // after the write (or the refusal's class).
  struct Row {
    FieldType source;
    const wchar_t* value;
    FieldType target;
    // Text and class names share one column, because NameOf yields the same string as
    // typeid(e).name() in the handler.
    std::string result;
  };
  // Values convert by the target's rules: 2.75 becomes 2 in Int32, 300 is out of range for Int8,
  // and a date becomes midnight of that day. A time alone cannot become a DateTime, and Money is
  // not written to String. Arrays convert element by element and keep their nulls. Both a null and
  // an undefined source end as null.
  const Row rows[] = {
      {FieldType::Boolean, L"true", FieldType::Int16, "1"},
      {FieldType::Int64, L"300", FieldType::String, "300"},
      {FieldType::Int64, L"300", FieldType::Int8, NameOf<Exception>()},
      {FieldType::Double, L"2.75", FieldType::Int32, "2"},
      {FieldType::Double, L"2.75", FieldType::Boolean, NameOf<InvalidFieldTypeException>()},
      {FieldType::String, L"12", FieldType::Int64, "12"},
      {FieldType::String, L"x", FieldType::Int64, NameOf<DeStringifyError>()},
      {FieldType::Date, L"2000-01-01", FieldType::DateTime, "2000-01-01 00:00:00"},
      {FieldType::Time, L"01:00:00", FieldType::DateTime, NameOf<InvalidCastFieldException>()},
      {FieldType::Money, L"1.25", FieldType::Money, "1.25"},
      {FieldType::Money, L"1.25", FieldType::String, NameOf<FieldTypeMismatchException>()},
      {FieldType::Int64Array, L"1,null", FieldType::Int16Array, "1,null"},
      {FieldType::StringArray, L"\"7\",null", FieldType::Int64Array, "7,null"},
      {FieldType::BooleanArray, L"1,null,0", FieldType::BooleanArray, "true,null,false"},
      {FieldType::Int64, L"null", FieldType::String, "null"},
      {FieldType::Int64, L"?", FieldType::String, "null"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.source.id << " -> " << row.target.id);
    Field source(row.source, nullptr, nullptr);
    // Wrapped in a wstring so that the characters are compared; == on two pointers would compare
    // addresses.
    if (std::wstring(row.value) == L"?")
      source.SetUndefined();
    else
      source.SetString(row.value);
    Field target(row.target, nullptr, nullptr);
    // Starts String targets with a value, so the rows that expect "null" prove that the write
    // cleared it.
    if (row.target == FieldType::String) target.SetString(L"old");
    const std::wstring before = target.ToString();
    std::string result;
    try {
      // GetCell needs its type at compile time, so the source's field type selects the call. The
      // cell type may differ in name from the field type: Money is read as Decimal.
      switch (row.source) {
        case FieldType::Boolean:
          target.SetFromCell(source.GetCell<bool>());
          break;
        case FieldType::Int64:
          target.SetFromCell(source.GetCell<long>());
          break;
        case FieldType::Double:
          target.SetFromCell(source.GetCell<double>());
          break;
        case FieldType::String:
          target.SetFromCell(source.GetCell<std::wstring>());
          break;
        case FieldType::Date:
          target.SetFromCell(source.GetCell<Date>());
          break;
        case FieldType::Time:
          target.SetFromCell(source.GetCell<Time>());
          break;
        case FieldType::Money:
          target.SetFromCell(source.GetCell<Decimal>());
          break;
        case FieldType::Int64Array:
          target.SetFromCell(source.GetCell<OptArray<long>>());
          break;
        case FieldType::StringArray:
          target.SetFromCell(source.GetCell<OptArray<std::wstring>>());
          break;
        case FieldType::BooleanArray:
          target.SetFromCell(source.GetCell<OptArray<bool>>());
          break;
        default:
          // FAIL leaves the test at once, so a row with a new source type needs its own case
          // above.
          FAIL();
      }
      result = Utf8Of(target.ToString());
    } catch (const Exception& e) {
      // The dynamic type is recorded, so a more derived exception than the row names counts as a
      // mismatch.
      result = typeid(e).name();
      EXPECT_EQ(target.ToString(), before);  // a refused write leaves the value
    }
    EXPECT_EQ(result, row.result);
  }
}

TEST(FieldAccessorsTest, SetFromCellWithoutAValueIsSetNull) {
  // This source is never written, so its cell carries no value.
  Field empty(FieldType::Int32, nullptr, nullptr);
  FldFormat not_null(nullptr, L"n", FieldType::Int32, kFormatNotNull, nullptr, nullptr);
  Field target(&not_null, nullptr, nullptr);
  target.SetInt32(5);
  EXPECT_EQ(OutcomeOf([&] { target.SetFromCell(empty.GetCell<long>()); }).type,
            NameOf<FieldNotNullableException>());
  // The refused null has not erased the 5 written before.
  EXPECT_EQ(target.GetInt32(), 5);

  FldFormat read_only(nullptr, L"r", FieldType::Int32, kFormatReadOnly, nullptr, nullptr);
  Field fixed(&read_only, nullptr, nullptr);
  Field one(FieldType::Int32, nullptr, nullptr);
  // The source holds a real value here, so the refusal comes from the read-only format and not
  // from a missing value.
  one.SetInt32(1);
  EXPECT_EQ(OutcomeOf([&] { fixed.SetFromCell(one.GetCell<long>()); }).type,
            NameOf<FieldNotWritableException>());
}

TEST(FieldAccessorsTest, BinaryDataIsTheValuesOwnBytes) {
  Field bytes(FieldType::Binary, nullptr, nullptr);
  // A Binary field that was never written is null, and reading it throws. An empty vector, written
  // next, is a value and reads back as empty.
  EXPECT_EQ(
      OutcomeOf([&] { bytes.GetBinaryData(); }),
      (testing::Outcome{NameOf<FieldReadNullException>(), L"Чтение значения из пустого поля!"}));
  bytes.SetBinary(std::vector<char>{});
  EXPECT_TRUE(bytes.GetBinaryData().empty());
  // A zero byte and a byte above 127 must survive, so the length cannot come from a terminator.
  const std::vector<char> data = {'\0', 'a', '\xff'};
  bytes.SetBinary(data);
  EXPECT_EQ(bytes.GetBinaryData(), data);
  // The vector is the value's: the same bytes the byte pointer of the value shows.
  EXPECT_EQ(bytes.GetBinaryData().data(), bytes.GetValue<Binary>().GetData());
  Field text(FieldType::String, nullptr, nullptr);
  // This field is also null, yet the type mismatch is what is reported, so the type is tested
  // before the value.
  EXPECT_EQ(OutcomeOf([&] { text.GetBinaryData(); }).type, NameOf<FieldTypeMismatchException>());
  // A field built without a type reports that it is not initialized, ahead of any type or null
  // error.
  Field none;
  EXPECT_EQ(OutcomeOf([&] { none.GetBinaryData(); }).type,
            NameOf<InterfaceNotInitializedException>());
}

TEST(FieldAccessorsTest, Utf8TextCarriesItsEncoding) {
  Field text(FieldType::String, nullptr, nullptr);
  text.SetString(L"Ёж \U0001F600");
  const EncodedText utf8 = text.GetUtf8String();
  // The two Cyrillic letters take two bytes each, the space one and the emoji four, nine bytes in
  // all.
  EXPECT_EQ(utf8.bytes, "\xD0\x81\xD0\xB6 \xF0\x9F\x98\x80");
  EXPECT_FALSE(utf8.flag);
  EXPECT_EQ(utf8.encoding, Encoding::Utf8);
  Field none;
  // The text read of a field without a type fails in the same way as the binary read.
  EXPECT_EQ(OutcomeOf([&] { none.GetUtf8String(); }).type,
            NameOf<InterfaceNotInitializedException>());
}

}  // namespace
}  // namespace quor
