// The rules every cell family shares: the text form in each state, "null" and parsing on
// writable, read-only and NOT NULL cells, Assign's refusals, and strict against value equality.
#include <gtest/gtest.h>

#include "core/text/from_string.h"
#include "data/records/field_exceptions.h"
#include "data/records/tests/cell_support.h"

namespace quor {
namespace {

using testing::CellHolder;
using testing::NameOf;
using testing::Outcome;
using testing::OutcomeOf;

// A text a cell reads, and what the cell prints after it; a null print means the text fails to
// parse.
struct Reading {
  const wchar_t* text;
  const wchar_t* printed;
};

struct Family {
  int id;
  Reading start;         // the value every case starts from
  Reading valid;         // another value
  Reading upper_null;    // "NULL"
  Reading spaced_null;   // " null"
  const wchar_t* invalid;  // a text the parser refuses (null: the cell takes every text)
};

constexpr const wchar_t* kFails = nullptr;

const Family kFamilies[] = {
    {0, {L"0x10", L"0x10"}, {L"0xfe", L"0xfe"}, {L"NULL", kFails}, {L" null", kFails}, L"zz"},
    {1, {L"true", L"true"}, {L"F", L"false"}, {L"NULL", kFails}, {L" null", kFails}, L"yes"},
    {5, {L"7", L"7"}, {L"-12", L"-12"}, {L"NULL", kFails}, {L" null", kFails}, L"1x"},
    {8, {L"1.5", L"1.5"}, {L"2.25e3", L"2250"}, {L"NULL", kFails}, {L" null", kFails}, L"abc"},
    {9, {L"1.5", L"1.50"}, {L"2.345", L"2.35"}, {L"NULL", kFails}, {L" null", kFails}, L"abc"},
    {11, {L"a", L"a"}, {L"b c", L"b c"}, {L"NULL", L"NULL"}, {L" null", L" null"}, nullptr},
    {12,
     {L"++++++++++++++++++++++++++++++++", L"++++++++++++++++++++++++++++++++"},
     {L"-?+?????????????????????????????x", L"-?+?????????????????????????????"},
     {L"NULL", kFails},
     {L" null", kFails},
     L"+++"},
    {13,
     {L"[[3],[true],true]", L"[[3],[true],true]"},
     {L"[[-5],[false],false]", L"[[-5],[false],false]"},
     {L"NULL", kFails},
     {L" null", kFails},
     L"[x]"},
    {14, {L"3", L"3"}, {L"-4", L"-4"}, {L"NULL", kFails}, {L" null", kFails}, L"2147483648"},
    {15,
     {L"2024-01-02", L"2024-01-02"},
     {L"1999-12-31", L"1999-12-31"},
     {L"NULL", kFails},
     {L" null", kFails},
     L"2024-13-01"},
    {16,
     {L"10:20:30", L"10:20:30"},
     {L"01:02:03.5", L"01:02:03.500"},
     {L"NULL", kFails},
     {L" null", kFails},
     L"xx"},
    {17,
     {L"2024-01-02 03:04:05", L"2024-01-02 03:04:05"},
     {L"2000-02-29 23:59:59.25", L"2000-02-29 23:59:59.250"},
     {L"NULL", kFails},
     {L" null", kFails},
     L"nope"},
    {19, {L"x", L"BLOB"}, {L"y", L"BLOB"}, {L"NULL", L"BLOB"}, {L" null", L"BLOB"}, nullptr},
    {23, {L"7", L"7"}, {L"-12", L"-12"}, {L"NULL", kFails}, {L" null", kFails}, L"+"},
    {34,
     {L"01234567-89ab-cdef-0123-456789abcdef", L"01234567-89ab-cdef-0123-456789abcdef"},
     {L"{FEDCBA98-7654-3210-FEDC-BA9876543210}", L"fedcba98-7654-3210-fedc-ba9876543210"},
     {L"NULL", kFails},
     {L" null", kFails},
     L"xyz"},
    {35,
     {L"<a/>", L"<?xml version=\"1.0\" encoding=\"windows-1251\"?><a/>"},
     {L"<?xml version=\"1.0\"?><b/>", L"<?xml version=\"1.0\" encoding=\"windows-1251\"?><b/>"},
     {L"NULL", L"<?xml version=\"1.0\" encoding=\"windows-1251\"?>NULL"},
     {L" null", L"<?xml version=\"1.0\" encoding=\"windows-1251\"?> null"},
     nullptr},
    {36, {L"1,2", L"1,2"}, {L"3,null,-4", L"3,null,-4"}, {L"NULL", L"null"}, {L" null", kFails},
     L"1,,3"},
    {37,
     {L"\"a\"", L"\"a\""},
     {L"\"x y\", null", L"\"x y\",null"},
     {L"NULL", L"null"},
     {L" null", L"null"},
     L"a"},
    {40, {L"true", L"true"}, {L"T,0,null", L"true,false,null"}, {L"NULL", L"null"},
     {L" null", kFails}, L"T,yes"},
    {41, {L"1.5", L"1.50"}, {L"2,null", L"2.00,null"}, {L"NULL", L"null"}, {L" null", kFails},
     L"x"},
    {42,
     {L"01234567-89ab-cdef-0123-456789abcdef", L"01234567-89ab-cdef-0123-456789abcdef"},
     {L" 01234567-89AB-CDEF-0123-456789ABCDEF ,null",
      L"01234567-89ab-cdef-0123-456789abcdef,null"},
     {L"NULL", L"null"},
     {L" null", kFails},
     L"0123"},
    {43, {L"2024-01-02", L"2024-01-02"}, {L"2024-01-03,null", L"2024-01-03,null"},
     {L"NULL", L"null"}, {L" null", kFails}, L"2024-02-30"},
    {44, {L"10:00:00", L"10:00:00"}, {L"null,23:59:59", L"null,23:59:59"}, {L"NULL", L"null"},
     {L" null", kFails}, L"25:99"},
    {45, {L"2024-01-02 03:04:05", L"2024-01-02 03:04:05"},
     {L"null,2024-01-03", L"null,2024-01-03 00:00:00"},
     {L"NULL", L"null"}, {L" null", kFails}, L"2024-01-02 x"},
    {47, {L"1.5", L"1.5"}, {L"1e300,null,-0.25", L"1e+300,null,-0.25"}, {L"NULL", L"null"},
     {L" null", kFails}, L"1.5.5"},
    {48, {L"1,a", L"1,a"}, {L"null,b", L"null,b"}, {L"NULL", kFails}, {L" null", kFails},
     L",abc"},
    {57, {L"PT1H", L"P0DT1H0M0S"}, {L"P2DT3H4M5S", L"P2DT3H4M5S"}, {L"NULL", kFails},
     {L" null", kFails}, L"P1X"},
    {58, {L"PT1H", L"P0DT1H0M0S"}, {L"null,PT1S", L"null,P0DT0H0M1S"}, {L"NULL", L"null"},
     {L" null", kFails}, L"PT1H,x"},
};

// A cell of the family holding its start value, with the state word given (the start is set on a
// writable cell, then the word replaced).
void Start(CellHolder& cell, const Family& f, std::uint32_t flags) {
  cell.Make(f.id, true, false);
  cell->FromString(f.start.text);
  cell->SetFlags(flags);
}

constexpr std::uint32_t kWritable = 0x3EBC0000;
constexpr std::uint32_t kReadOnly = 0x3EBC0004;
constexpr std::uint32_t kNotNull = 0x3EBC0002;

TEST(FieldCells, TextFormInEveryState) {
  for (const Family& f : kFamilies) {
    SCOPED_TRACE(f.id);
    CellHolder cell;
    Start(cell, f, kWritable);
    EXPECT_EQ(cell->ToString(), f.start.printed);
    cell->SetNull();
    EXPECT_EQ(cell->Flags(), 0x3EBC0001u);
    EXPECT_EQ(cell->ToString(), L"null");
    cell.MakeUndefined(f.id);
    EXPECT_EQ(cell->ToString(), L"null");
    cell.Destroy();
    EXPECT_EQ(cell->ToString(), L"null");
    std::ostringstream out;
    EXPECT_EQ(OutcomeOf([&] { cell->WriteTo(out); }).type, NameOf<FieldReadNullException>());
  }
}

// Every text on every kind of cell: the outcome, the state word and the text form after it.
TEST(FieldCells, FromStringOnWritableReadOnlyAndNotNullCells) {
  for (const Family& f : kFamilies) {
    const Reading readings[] = {{L"null", nullptr}, f.upper_null, f.spaced_null, f.valid,
                                {f.invalid, kFails}};
    for (const std::uint32_t flags : {kWritable, kReadOnly, kNotNull}) {
      for (const Reading& r : readings) {
        if (!r.text) continue;
        SCOPED_TRACE(::testing::Message() << "id " << f.id << " flags " << std::hex << flags);
        SCOPED_TRACE(r.text);
        CellHolder cell;
        Start(cell, f, flags);
        const bool is_null = std::wstring(r.text) == L"null";
        // The text cell stores every text, "null" included, after the write check.
        const bool text_cell = f.id == 11;
        const Outcome outcome = OutcomeOf([&] { cell->FromString(r.text); });
        std::string expected = "none";
        if (is_null && !text_cell) {
          if (flags != kWritable) expected = NameOf<FieldNotNullableException>();
        } else if (!is_null && !r.printed) {
          // Money parses with the decimal's own parser and passes its error on as it is.
          expected = f.id == 9 ? NameOf<Exception>() : NameOf<DeStringifyError>();
        } else if (flags == kReadOnly) {
          expected = NameOf<FieldNotWritableException>();
        }
        EXPECT_EQ(outcome.type, expected);
        if (expected != "none") {
          EXPECT_EQ(cell->Flags(), flags);
          EXPECT_EQ(cell->ToString(), f.start.printed);
        } else if (is_null && !text_cell) {
          EXPECT_EQ(cell->Flags(), 0x3EBC0001u);
          EXPECT_EQ(cell->ToString(), L"null");
        } else {
          EXPECT_EQ(cell->Flags(), flags);
          EXPECT_EQ(cell->ToString(), text_cell && is_null ? L"null" : r.printed);
        }
      }
    }
  }
}

TEST(FieldCells, AssignRefusalsAndNullIntoNotNull) {
  for (const Family& f : kFamilies) {
    SCOPED_TRACE(f.id);
    CellHolder target, other;
    Start(target, f, kReadOnly);
    other.MakeNull(f.id);
    other.Destroy();
    // The write check comes first, even against a destroyed cell.
    EXPECT_EQ(OutcomeOf([&] { target->Assign(*other); }),
              (Outcome{NameOf<FieldNotWritableException>(), L"Запрещена запись данных в поле!"}));
    Start(target, f, kWritable);
    EXPECT_EQ(OutcomeOf([&] { target->Assign(*other); }),
              (Outcome{NameOf<FieldDataInvalidException>(),
                       L"Данные поля невалидны! Вероятно поле было уничтожено."}));
    EXPECT_EQ(target->ToString(), f.start.printed);

    // NULL into NOT NULL: the cell becomes NULL, keeps its stored value and takes the user flags.
    Start(target, f, kNotNull | 0x0100);
    other.MakeNull(f.id);
    other->SetFlags(other->Flags() | 0x8000);
    target->Assign(*other);
    EXPECT_EQ(target->Flags(), 0x3EBC8003u);
    CellHolder reference;
    Start(reference, f, kWritable);
    EXPECT_TRUE(target->EqualValues(*reference));
    EXPECT_FALSE(target->Equals(*reference));

    // A value comes across with the other's state; the own NOT NULL and read-only bits stay.
    Start(other, f, kWritable | 0x0200);
    other->FromString(f.valid.text);
    target->Assign(*other);
    EXPECT_EQ(target->Flags(), 0x3EBC0202u);
    EXPECT_EQ(target->ToString(), f.valid.printed);
  }
}

TEST(FieldCells, StrictAgainstValueEquality) {
  for (const Family& f : kFamilies) {
    SCOPED_TRACE(f.id);
    CellHolder a, b;
    Start(a, f, kWritable);
    Start(b, f, kWritable);
    EXPECT_TRUE(a->Equals(*b));
    EXPECT_TRUE(a->EqualValues(*b));
    // NULL keeps the stored value: values still equal, states differ (the flag cell's NULL
    // forgets its flags).
    a->SetNull();
    EXPECT_FALSE(a->Equals(*b));
    EXPECT_EQ(a->EqualValues(*b), f.id != 12);
    // Two NULL cells with one state word are equal whatever they store.
    b->FromString(f.valid.text);
    b->SetNull();
    EXPECT_TRUE(a->Equals(*b));
    EXPECT_TRUE(a->EqualValues(*b));
    // ...unless their user flags differ.
    b->SetFlags(b->Flags() | 0x0100);
    EXPECT_FALSE(a->Equals(*b));
    // A cell of another class.
    CellHolder other;
    other.MakeNull(f.id == 11 ? 1 : 11);
    // The integer family answers false to every other class; the rest cannot compare.
    const bool integer_family = f.id == 5 || f.id == 23 || f.id == 48;
    if (integer_family) {
      EXPECT_FALSE(a->Equals(*other));
      EXPECT_FALSE(a->EqualValues(*other));
    } else {
      EXPECT_EQ(OutcomeOf([&] { a->Equals(*other); }).type, NameOf<std::bad_cast>());
      EXPECT_EQ(OutcomeOf([&] { a->EqualValues(*other); }).type, NameOf<std::bad_cast>());
    }
    EXPECT_EQ(OutcomeOf([&] { a->Assign(*other); }).type, "none");  // other holds no value
    other->FromString(L"1");
    EXPECT_EQ(OutcomeOf([&] { a->Assign(*other); }).type, NameOf<std::bad_cast>());
  }
}

}  // namespace
}  // namespace quor
