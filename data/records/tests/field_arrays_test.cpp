// The array writes and reads of a field: element conversions, copy or move by exact type, the
// text-array parse table, the money precision step and the converting reads' ranges.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/text/from_string.h"
#include "data/records/field.h"
#include "data/records/field_exceptions.h"
#include "data/records/field_format.h"
#include "data/records/tests/cell_support.h"

namespace quor {
namespace {

using testing::FormatOf;
using testing::NameOf;
using testing::Outcome;
using testing::OutcomeOf;

// Writes arrays into fields and reads them back, following each element through storage,
// conversion and range tests. Integer elements are kept as long and floating ones as double, so a
// narrow array type may hold a value that is refused later, when it is read in a narrower type.
// Text arrays are parsed for the target type, and money arrays are rescaled to the precision of
// the format. Absent elements pass through as nulls. The error comparisons depend on the exact
// message text, which Overflow builds here.
constexpr auto kNone = std::nullopt;

// The value must be spelled as the message prints it, such as 9.3e+18 for the input 9.3e18.
std::wstring Overflow(const wchar_t* value) {
  return std::wstring(L"Выход за пределы допустимых значений! При конвертации значения ") + value +
         L", произошло переполнение";
}

TEST(FieldArraysTest, ElementsKeepTheirAbsenceAndWidenToTheCell) {
  Field dates(FieldType::DateArray, nullptr, nullptr);
  dates.SetDateArray(OptArray<Date>{kNone, Date::CheckedCreate(2024, 1, 1)});
  EXPECT_EQ(dates.ToString(), L"null,2024-01-01");

  Field ints(FieldType::Int32Array, nullptr, nullptr);
  ints.SetInt16Array(OptArray<short>{-1, kNone});
  // An Int32Array stores its elements as long: the short -1 widens to -1L, and the absent element
  // stays absent. ToInt16Array then narrows them back.
  EXPECT_EQ(ints.GetCell<OptArray<long>>().Stored(), (OptArray<long>{-1L, kNone}));
  EXPECT_EQ(ints.ToInt16Array(), (OptArray<short>{short{-1}, kNone}));

  Field floats(FieldType::FloatArray, nullptr, nullptr);
  floats.SetFloatArray(OptArray<float>{0.1f});
  // Widening keeps the float's rounding error, so the expected value is 0.1f converted to double
  // and not the literal 0.1.
  EXPECT_EQ(floats.GetCell<OptArray<double>>().Stored()[0], static_cast<double>(0.1f));

  Field flags(FieldType::Flags, nullptr, nullptr);
  flags.SetBoolArray(OptArray<bool>{true, kNone, false});
  // Each element takes two bits, the first element lowest: 10 for true, 00 for absent and 01 for
  // false.
  EXPECT_EQ(flags.GetValue<TriFlags>().bits, 0b01'00'10u);
  OptArray<bool> read = flags.GetFlags();
  // Three elements were written, but the read returns one for each of the 32 positions. The fatal
  // assertion guards the indexing below.
  ASSERT_EQ(read.size(), 32u);
  EXPECT_EQ(read[0], true);
  EXPECT_EQ(read[1], kNone);
  EXPECT_EQ(read[2], false);
}

TEST(FieldArraysTest, TheMovingFormMovesOnlyIntoItsExactType) {
  Field exact(FieldType::Int64Array, nullptr, nullptr);
  OptArray<long> moved{1L, 2L};
  exact.SetInt64Array(std::move(moved));
  // The field's type matches the array's element type exactly, so the storage is taken over and
  // the source is left empty.
  EXPECT_TRUE(moved.empty());
  Field grouped(FieldType::Int16Array, nullptr, nullptr);
  OptArray<long> copied{1L, 2L};
  grouped.SetInt64Array(std::move(copied));
  // An Int16Array accepts the same long elements, but its type is not the exact one, so they are
  // copied and the source keeps both.
  EXPECT_EQ(copied.size(), 2u);
  EXPECT_EQ(grouped.ToString(), L"1,2");

  Field strings(FieldType::StringArray, nullptr, nullptr);
  OptArray<std::wstring> texts{L"x"};
  strings.SetStringArray(std::move(texts));
  EXPECT_TRUE(texts.empty());
  Field parsed(FieldType::Int64Array, nullptr, nullptr);
  OptArray<std::wstring> numbers{L"7"};
  parsed.SetStringArray(std::move(numbers));
  // Parsing builds new elements, so the source texts stay in place even though they were passed
  // for moving.
  EXPECT_EQ(numbers.size(), 1u);
  EXPECT_EQ(parsed.ToString(), L"7");

  Field other(FieldType::DateArray, nullptr, nullptr);
  // A DateArray does not take integers at all; no conversion is attempted.
  EXPECT_EQ(OutcomeOf([&] { other.SetInt64Array(OptArray<long>{1L}); }).type,
            NameOf<FieldTypeMismatchException>());
}

// One bad element refuses the whole array: in "12", null, "x" the valid 12 is not stored either.
// Spaces and empty text are not tolerated, and 2024-02-30 fails while the leap day 2024-02-29
// passes. A TimeIntervalArray is refused by type before its text matters.
TEST(FieldArraysTest, TextArraysParseForTheTargetType) {
  struct Row {
    FieldType type;
    OptArray<std::wstring> texts;
    std::string outcome;  // "none" or the exception's class
    // Compared in successful rows; a refused row is compared with the value the field held before
    // the call.
    std::wstring stored;  // the cell's text afterwards
  };
  const std::string parse_error = NameOf<DeStringifyError>();
  const Row rows[] = {
      {FieldType::Int64Array, {L"12", kNone}, "none", L"12,null"},
      {FieldType::Int64Array, {L"12", kNone, L"x"}, parse_error, L"5"},
      {FieldType::Int16Array, {L"70000"}, "none", L"70000"},  // no narrowing when stored
      {FieldType::Int64Array, {L" 1"}, parse_error, L"5"},
      {FieldType::BooleanArray, {L"t", L"0", L"F"}, "none", L"true,false,false"},
      {FieldType::BooleanArray, {L""}, parse_error, L"5"},
      {FieldType::DoubleArray, {L"1.5", kNone}, "none", L"1.5,null"},
      {FieldType::UuidArray, {L"not a uuid"}, parse_error, L"5"},
      {FieldType::DateArray, {L"2024-02-30"}, parse_error, L"5"},
      {FieldType::DateArray, {L"2024-02-29"}, "none", L"2024-02-29"},
      {FieldType::TimeIntervalArray, {L"P1D"}, NameOf<FieldTypeMismatchException>(), L"5"},
      {FieldType::StringArray, {L"a", kNone}, "none", L"\"a\",null"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "type " << row.type.id);
    Field field(row.type, nullptr, nullptr);
    // A starting value to see that a failed parse leaves the cell as it was.
    if (row.type == FieldType::BooleanArray || row.type == FieldType::UuidArray ||
        row.type == FieldType::DateArray || row.type == FieldType::TimeIntervalArray ||
        row.type == FieldType::StringArray) {
      // These types start from null, while the numeric arrays below can start from the parsed text
      // "5".
      field.SetNull();
    } else {
      field.SetStringArray(OptArray<std::wstring>{L"5"});
    }
    const std::wstring before = field.ToString();
    const Outcome outcome = OutcomeOf([&] { field.SetStringArray(row.texts); });
    EXPECT_EQ(outcome.type, row.outcome);
    if (row.outcome == "none") {
      EXPECT_EQ(field.ToString(), row.stored);
    } else {
      EXPECT_EQ(field.ToString(), before);
    }
  }
}

// Text passes through two precisions: "1.2345" becomes 1.23 and then 1.230 at precision 3, so the
// third digit is already lost.
TEST(FieldArraysTest, MoneyArraysTakeTheFormatPrecision) {
  FldFormat format = FormatOf(FieldType::MoneyArray);
  format.SetPrecision(3);
  Field field(&format, nullptr, nullptr);
  field.SetStringArray(OptArray<std::wstring>{L"1.2345", kNone});
  // Each text is read at precision 2 first, then rescaled.
  EXPECT_EQ(field.ToString(), L"1.230,null");
  Decimal half(4);
  half.FromString(L"0.0005");
  // Decimal elements skip the step through precision 2. At precision 3 the half in 0.0005 rounds
  // up to 0.001.
  field.SetDecimalArray(OptArray<Decimal>{half});
  EXPECT_EQ(field.ToString(), L"0.001");
}

TEST(FieldArraysTest, APrecisionAbove1024LeavesTheCopiedElements) {
  FldFormat format = FormatOf(FieldType::MoneyArray);
  Field field(&format, nullptr, nullptr);
  // A NULL default is not rescaled, so the format takes any precision.
  format.SetPrecision(1025);
  EXPECT_EQ(format.GetPrecision(), 1025);
  OptArray<Decimal> value{Decimal(StringView(L"1.25"))};
  // The elements are stored before they are rescaled, so this failing write still changes the
  // field, unlike a failed parse of a text array.
  EXPECT_NE(OutcomeOf([&] { field.SetDecimalArray(value); }).type, "none");
  EXPECT_EQ(field.ToString(), L"1.25");
  // Without a present element nothing is rescaled and nothing fails.
  EXPECT_EQ(OutcomeOf([&] { field.SetDecimalArray(OptArray<Decimal>{kNone}); }).type, "none");
}

TEST(FieldArraysTest, ConvertingReadsAndTheirRanges) {
  struct Row {
    FieldType type;
    const wchar_t* value;
    // Names the converting read to call; each row uses one.
    const char* read;
    std::wstring result;  // the array's text, or the details of the error
  };
  // Fractions are cut toward zero, so -2.9 reads as -2. The refused values lie just past a limit
  // or well beyond it: 16777217 is 2^24 + 1 for float, 9007199254740993 is 2^53 + 1 for double,
  // and 1e39 exceeds the largest float. The Int32Array row stores 2147483648 without complaint and
  // fails on the 32-bit read. Text is not parsed by these reads, even when it looks like a number.
  const Row rows[] = {
      {FieldType::DoubleArray, L"1.9,-40000", "16", Overflow(L"-40000")},
      {FieldType::DoubleArray, L"1.9,null", "16", L"1,null"},
      {FieldType::DoubleArray, L"-2.9", "32", L"-2"},
      {FieldType::DoubleArray, L"9.3e18", "64", Overflow(L"9.3e+18")},
      {FieldType::DoubleArray, L"1e39", "float", Overflow(L"1e+39")},
      {FieldType::Int64Array, L"16777217", "float", Overflow(L"16777217")},
      {FieldType::Int64Array, L"16777216", "float", L"16777216"},
      {FieldType::Int64Array, L"9007199254740993", "double", Overflow(L"9007199254740993")},
      {FieldType::Int32Array, L"2147483648", "32", Overflow(L"2147483648")},
      {FieldType::Int16Array, L"5,null", "64", L"5,null"},
      {FieldType::StringArray, L"\"1\"", "double",
       L"Нельзя привести значение поля \"поле без имени\" с типом Массив текста к типу Массив "
       L"вещественных чисел двойной точности"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "type " << row.type.id << " read " << row.read);
    Field field(row.type, nullptr, nullptr);
    field.SetString(row.value);
    std::wstring result;
    auto text = [](const auto& array) {
      std::wstring out;
      for (const auto& item : array) {
        if (!out.empty()) out += L",";
        // Elements of all widths are printed through double, giving one format for the comparison;
        // an absent element prints as null.
        out += item ? Format(L"%1%", static_cast<double>(*item)) : L"null";
      }
      return out;
    };
    try {
      const std::string read = row.read;
      // A name that matches none of these leaves the result empty, and the row then fails.
      if (read == "16") result = text(field.ToInt16Array());
      if (read == "32") result = text(field.ToInt32Array());
      if (read == "64") result = text(field.ToInt64Array());
      if (read == "float") result = text(field.ToFloatArray());
      if (read == "double") result = text(field.ToDoubleArray());
    } catch (const Exception& e) {
      result = e.Details();
    }
    EXPECT_EQ(result, row.result);
  }
  Field null(FieldType::Int64Array, nullptr, nullptr);
  // A null field is an error for the array reads, not an empty array.
  EXPECT_EQ(OutcomeOf([&] { null.ToInt16Array(); }),
            (Outcome{NameOf<FieldReadNullException>(), L"Чтение значения из пустого поля!"}));
  Field narrow(FieldType::Int64Array, nullptr, nullptr);
  narrow.SetString(L"5,null,70000");
  // GetInt16Array appends the field to the overflow text, here the wording for a field without a
  // name; ToInt16Array above reports the bare text.
  EXPECT_EQ(OutcomeOf([&] { narrow.GetInt16Array(); }),
            (Outcome{NameOf<Exception>(), Overflow(L"70000") + L" поля поле без имени"}));
}

TEST(FieldArraysTest, SortOfAFieldWithoutCellDoesNothing) {
  Field none;
  // A field without a type has no cell to sort, and the call must return quietly.
  EXPECT_NO_THROW(none.Sort(true));
  Field field(FieldType::Int64Array, nullptr, nullptr);
  field.SetString(L"3,1,3,null");
  field.Sort(true);
  // Three of the four elements remain after the sort; the test looks at the count and not at the
  // order.
  EXPECT_EQ(field.GetInt64Array().size(), 3u);
}

}  // namespace
}  // namespace quor
