// The field object: construction, state answers, checks, equality, ordering, assignment, user
// flags and the integer group's accessors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/records/field.h"
#include "data/records/field_exceptions.h"
#include "data/records/field_format.h"
#include "data/records/tests/cell_support.h"

namespace quor {
namespace {

using testing::LogCapture;
using testing::NameOf;
using testing::Outcome;
using testing::OutcomeOf;

// Shared by the nine refused calls of the first test, which are compared on the exception's type
// and on its whole message. One changed character in this text fails all of them.
const std::wstring kStateNotInitialized = L"Интерфейс поля используется до инициализации!";

// Returns the format by value. The tests keep it in a local declared before the fields that take
// its address, so it is destroyed after them; keep that order when adding cases. The default name
// "f" turns up again in expected messages, such as the one for reading a field without a value.
FldFormat MakeStateFormat(FieldType type, std::uint32_t flags = 0, const wchar_t* name = L"f") {
  return FldFormat(nullptr, name, type, flags, nullptr, nullptr);
}

TEST(FieldStateTest, AnUninitialisedFieldAnswersWithoutACell) {
  Field field;
  // Without a cell the state answers are not opposites of one another: the field is undefined, yet
  // IsNull and HasValue are both false and IsNotNull is true. Code about to read should ask
  // HasValue, since a true IsNotNull does not promise a value.
  EXPECT_FALSE(field.IsNull());
  EXPECT_FALSE(field.HasValue());
  EXPECT_TRUE(field.IsUndefined());
  EXPECT_FALSE(field.IsNotNullable());
  EXPECT_FALSE(field.IsReadOnly());
  EXPECT_FALSE(field.IsInitialized());
  EXPECT_TRUE(field.IsNotNull());
  EXPECT_TRUE(field.IsEmpty());
  EXPECT_EQ(field.GetData(), nullptr);
  const Outcome refused{NameOf<InterfaceNotInitializedException>(), kStateNotInitialized};
  // From here on the calls throw instead of answering. The setters and ClearUndefined are refused
  // too, so none of these writes creates a cell on demand.
  EXPECT_EQ(OutcomeOf([&] { field.GetType(); }), refused);
  EXPECT_EQ(OutcomeOf([&] { field.GetName(); }), refused);
  EXPECT_EQ(OutcomeOf([&] { field.GetFormat(); }), refused);
  EXPECT_EQ(OutcomeOf([&] { field.DataSize(); }), refused);
  EXPECT_EQ(OutcomeOf([&] { field.SetNull(); }), refused);
  EXPECT_EQ(OutcomeOf([&] { field.ClearUndefined(); }), refused);
  EXPECT_EQ(OutcomeOf([&] { field.SetInt32(1); }), refused);
  EXPECT_EQ(OutcomeOf([&] { field.ToString(); }), refused);
  EXPECT_EQ(OutcomeOf([&] { field.GetBool(); }), refused);
}

TEST(FieldStateTest, AFieldWithoutFormatIsUnnamed) {
  // Only the type is given, so there is a cell but no format to take a name from. Both name
  // accessors fall back to the same placeholder, and the refusals below quote it.
  Field a(FieldType::Int32, nullptr, nullptr);
  Field b(FieldType::Int32, nullptr, nullptr);
  EXPECT_EQ(a.GetName(), L"поле без имени");
  EXPECT_EQ(std::wstring(a.NameView().data(), a.NameView().size()), L"поле без имени");
  EXPECT_FALSE(a.HasFormat());
  const Outcome no_format{NameOf<Exception>(), L"Field \"поле без имени\" has no field format"};
  EXPECT_EQ(OutcomeOf([&] { a.GetFormat(); }), no_format);
  // EqualsField needs a format, so two NULL fields of one type are refused here and not reported
  // as equal. DataSize below manages with the type alone.
  EXPECT_EQ(OutcomeOf([&] { a.EqualsField(b); }), no_format);
  EXPECT_EQ(a.DataSize(), FieldDataSize(FieldType::Int32));
}

TEST(FieldStateTest, CheckTypeGroupsAndTheTwoTypeCheck) {
  // Int8, Link and ObjectId all pass a check for Int64, because CheckType treats them as one
  // group. Passing says nothing about the cell class: GetCell<long> on a link or identifier field
  // still throws in the integer group test.
  for (FieldType type : {FieldType::Int8, FieldType::Link, FieldType::ObjectId}) {
    Field field(type, nullptr, nullptr);
    EXPECT_NO_THROW(field.CheckType(FieldType::Int64));
  }
  FldFormat format = MakeStateFormat(FieldType::Int64, 0, L"n");
  Field field(&format, nullptr, nullptr);
  EXPECT_EQ(OutcomeOf([&] { field.CheckType(FieldType::Double); }),
            (Outcome{NameOf<FieldTypeMismatchException>(),
                     L"Ошибка! Поле \"n\" имеет тип число целое 64 бит отличный от число "
                     L"вещественное двойной точности! Вы пытаетесь работать с неправильным типом "
                     L"поля!"}));
  // The two-type check goes by exact type and does not widen to the group. An Int64 field is
  // refused for Int32 and Link, and passes in the last line because Int64 itself is one of the
  // two.
  EXPECT_EQ(OutcomeOf([&] { field.CheckTypeEither(FieldType::Int32, FieldType::Link); }),
            (Outcome{NameOf<FieldTypeMismatchException>(),
                     L"Ошибка! Поле \"n\" имеет тип число целое 64 бит отличный от типа \"число "
                     L"целое 32 бит\" и типа \"связь N к 1\"! Вы пытаетесь работать с "
                     L"неправильным типом поля!"}));
  EXPECT_NO_THROW(field.CheckTypeEither(FieldType::Int32, FieldType::Int64));
}

TEST(FieldStateTest, NullAndUndefinedAreTwoStates) {
  // The flag decides how a new field starts: undefined with it, NULL without it. An undefined
  // field also answers true to IsNull, so IsUndefined is the call that tells the two states apart.
  FldFormat undefined_format = MakeStateFormat(FieldType::Int32, kFormatUndefinedByDefault);
  Field undefined(&undefined_format, nullptr, nullptr);
  Field null(FieldType::Int32, nullptr, nullptr);
  EXPECT_TRUE(undefined.IsUndefined());
  EXPECT_TRUE(undefined.IsNull());
  EXPECT_FALSE(null.IsUndefined());
  EXPECT_TRUE(null.IsNull());
  // EqualsValueOrNull puts both states without a value together, while EqualsValue keeps NULL and
  // undefined different.
  EXPECT_TRUE(null.EqualsValueOrNull(undefined));
  EXPECT_FALSE(null.EqualsValue(undefined));
  const std::wstring read_null =
      L"Ошибка! Произошла попытка доступа к данным поля содержащего неопределённое либо "
      L"NULL-значение! Поле: \"f\" содержит NULL либо не инициализировано!";
  EXPECT_EQ(OutcomeOf([&] { undefined.GetInt32(); }),
            (Outcome{NameOf<FieldReadNullException>(), read_null}));
  // Clearing the undefined state does not lead to NULL. The field now counts as having a value, so
  // callers that mean NULL have to set it themselves.
  undefined.ClearUndefined();
  EXPECT_FALSE(undefined.IsUndefined());
  EXPECT_TRUE(undefined.HasValue());  // the zero value, never written
  undefined.SetUndefined();
  EXPECT_TRUE(undefined.IsUndefined());
  // A text read of a NULL field answers the word "null", where GetInt32 above threw for the
  // undefined one.
  EXPECT_EQ(null.GetString(), L"null");
}

TEST(FieldStateTest, SetNullRefusals) {
  FldFormat not_null = MakeStateFormat(FieldType::Int32, kFormatNotNull, L"nn");
  Field a(&not_null, nullptr, nullptr);
  EXPECT_EQ(OutcomeOf([&] { a.SetNull(); }),
            (Outcome{NameOf<FieldNotNullableException>(),
                     L"Ошибка! Произошла попытка присвоить NULL-значение полю \"nn\"! Данному "
                     L"полю запрещено присваивать NULL!"}));
  EXPECT_EQ(OutcomeOf([&] { a.CheckNullable(); }).type, NameOf<FieldNotNullableException>());
  FldFormat read_only = MakeStateFormat(FieldType::Int32, kFormatReadOnly);
  Field b(&read_only, nullptr, nullptr);
  // A read-only field refuses NULL with the same exception type as a NOT NULL one, but with
  // another text that does not name the field. Catching by type alone cannot tell the two reasons
  // apart; an ordinary write below throws a different type.
  EXPECT_EQ(OutcomeOf([&] { b.SetNull(); }),
            (Outcome{NameOf<FieldNotNullableException>(), L"Поле нельзя задать NULL-значением!"}));
  EXPECT_EQ(OutcomeOf([&] { b.SetInt32(1); }),
            (Outcome{NameOf<FieldNotWritableException>(), L"Запрещена запись данных в поле!"}));
  b.ResetToNull();  // no checks
  EXPECT_TRUE(b.IsNull());
}

TEST(FieldStateTest, UserFlagsOnAReadOnlyNullField) {
  FldFormat read_only = MakeStateFormat(FieldType::String, kFormatReadOnly);
  Field field(&read_only, nullptr, nullptr);
  // User flags are not part of the value, so a read-only field accepts them and stays NULL.
  field.SetUserFlag(3, true);
  EXPECT_TRUE(field.TestUserFlag(3));
  EXPECT_FALSE(field.TestUserFlag(2));
  // User flags take bits 8 to 15 of the cell's flags, hence the mask 0xFF00. Flag 3 is bit 8 + 3 =
  // 11, and index 8 is refused below because it would land on bit 16, outside the mask.
  EXPECT_EQ(field.GetData()->Flags() & 0xFF00u, 1u << 11);
  EXPECT_TRUE(field.IsNull());
  EXPECT_TRUE(field.IsReadOnly());
  EXPECT_EQ(OutcomeOf([&] { field.TestUserFlag(8); }),
            (Outcome{NameOf<InvalidFieldFlagException>(),
                     L"Недопустимый пользовательский флаг поля (8)!"}));
  field.SetUserFlag(3, false);
  EXPECT_FALSE(field.TestUserFlag(3));
}

// Less and the strict ordering: values without a value order last in one and first in the other.
TEST(FieldStateTest, OrderingTable) {
  enum Result { kFalse, kTrue, kThrows };
  struct Row {
    FieldType left_type;
    const wchar_t* left;  // nullptr: NULL
    FieldType right_type;
    const wchar_t* right;
    // The column less is the answer for mode 1, strict the answer for mode 0.
    Result less, strict;
  };
  // Mode 1 compares Int32 with Int64 and Float with Double, and puts NULL last: NULL against 5 is
  // false, 5 against NULL is true. Mode 0 wants identical types and puts NULL first, so the same
  // two rows swap answers. Two NULLs are false in both modes, as an ordering needs for equal
  // elements.
  const Row rows[] = {
      {FieldType::Int32, L"3", FieldType::Int64, L"5", kTrue, kThrows},
      {FieldType::Int64, L"5", FieldType::Int32, L"3", kFalse, kThrows},
      {FieldType::Int64, L"5", FieldType::Double, L"6", kThrows, kThrows},
      {FieldType::Int32, nullptr, FieldType::Int32, L"5", kFalse, kTrue},
      {FieldType::Int32, L"5", FieldType::Int32, nullptr, kTrue, kFalse},
      {FieldType::Int32, nullptr, FieldType::Int32, nullptr, kFalse, kFalse},
      {FieldType::Int32, L"4", FieldType::Int32, L"5", kTrue, kTrue},
      {FieldType::String, L"b", FieldType::String, L"a", kFalse, kFalse},
      {FieldType::Float, L"1.5", FieldType::Double, L"2", kTrue, kThrows},
  };
  for (const Row& row : rows) {
    Field left(row.left_type, nullptr, nullptr);
    Field right(row.right_type, nullptr, nullptr);
    if (row.left) left.SetString(row.left);
    if (row.right) right.SetString(row.right);
    // Folds the exception into the result, so one table column can hold all three outcomes. The
    // text check makes sure that a throw is the type refusal and not some other failure.
    auto run = [&](int mode) -> Result {
      try {
        return left.IsLess(right, mode) ? kTrue : kFalse;
      } catch (const Exception& e) {
        EXPECT_EQ(e.Details(), L"Different types cannot be compared using operator<");
        return kThrows;
      }
    };
    SCOPED_TRACE(::testing::Message() << row.left_type.id << " vs " << row.right_type.id);
    EXPECT_EQ(run(1), row.less);
    EXPECT_EQ(run(0), row.strict);
  }
}

TEST(FieldStateTest, InitAndInitFromStorage) {
  FldFormat format = MakeStateFormat(FieldType::Int64);
  Field field(&format, nullptr, nullptr);
  EXPECT_TRUE(field.OwnsData());
  // The value makes the next check meaningful: had Init kept the old block, the field would still
  // hold 7 and would not be NULL.
  field.SetInt64(7);
  // The block the field owns counts as absent: a fresh one is allocated.
  field.Init(&format, field.GetMutableData(), nullptr);
  EXPECT_TRUE(field.OwnsData());
  EXPECT_TRUE(field.IsNull());

  Field source(&format, nullptr, nullptr);
  source.SetInt64(9);
  FldFormat other = MakeStateFormat(FieldType::Int64, 0, L"other");
  // With false as the second argument the new field borrows the source's cell, as the equal data
  // pointers below show.
  Field borrowed(source, false, nullptr, &other);
  EXPECT_FALSE(borrowed.OwnsData());
  EXPECT_EQ(borrowed.GetData(), source.GetData());
  EXPECT_EQ(borrowed.GetName(), L"f");  // the format argument is not used
  EXPECT_EQ(OutcomeOf([&] { source.CheckNotOwning(); }).type,
            NameOf<InterfaceNoncopiableException>());
  EXPECT_NO_THROW(borrowed.CheckNotOwning());
  borrowed.Reset();
  EXPECT_EQ(source.GetInt64(), 9);  // the borrower leaves the owner's cell alive

  // With true the field gets a cell of its own holding the source's value, and this time the
  // format argument counts, so the name is "other". An uninitialised source cannot be cloned.
  Field clone(source, true, nullptr, &other);
  EXPECT_TRUE(clone.OwnsData());
  EXPECT_EQ(clone.GetName(), L"other");
  EXPECT_EQ(clone.GetInt64(), 9);
  EXPECT_EQ(OutcomeOf([] { Field(Field(), true, nullptr, nullptr); }).type,
            NameOf<InterfaceNotInitializedException>());

  // Moving empties the source: clone is uninitialised afterwards, while the value lives on in
  // moved.
  Field moved(std::move(clone));
  EXPECT_FALSE(clone.IsInitialized());
  EXPECT_EQ(moved.GetInt64(), 9);
}

TEST(FieldStateTest, AReadOnlyNullableMoneyFieldIsBuiltWithItsPrecision) {
  FldFormat format = MakeStateFormat(FieldType::Money, kFormatReadOnly);
  format.SetPrecision(4);
  // The constructor has to get the precision into the cell although the field is read-only and
  // stays NULL.
  Field field(&format, nullptr, nullptr);
  EXPECT_TRUE(field.IsNull());
  EXPECT_EQ(field.GetCell<Decimal>().Stored().GetPrecision(), 4);
  FldFormat array = MakeStateFormat(FieldType::MoneyArray, kFormatReadOnly);
  EXPECT_NO_THROW(Field(&array, nullptr, nullptr));
}

TEST(FieldStateTest, AssignCopiesBetweenEqualFormatsAndConvertsBetweenOthers) {
  FldFormat a_format = MakeStateFormat(FieldType::Int32, 0, L"x");
  FldFormat b_format = MakeStateFormat(FieldType::Int32, kFormatNotNull, L"x");
  FldFormat text_format = MakeStateFormat(FieldType::String, 0, L"x");
  Field a(&a_format, nullptr, nullptr);
  Field b(&b_format, nullptr, nullptr);
  Field text(&text_format, nullptr, nullptr);
  a.SetInt32(12);
  a.SetUserFlag(1, true);
  // The target's NOT NULL flag belongs to its own format and survives the copy, while user flag 1
  // travels with the cell. The converting Assign below carries over the value only.
  b.Assign(a);  // equal apart from flags: the cell copies state and value
  EXPECT_EQ(b.GetInt32(), 12);
  EXPECT_TRUE(b.TestUserFlag(1));
  EXPECT_TRUE(b.IsNotNullable());
  text.Assign(a);  // converts
  EXPECT_EQ(text.GetString(), L"12");
  EXPECT_FALSE(text.TestUserFlag(1));
  EXPECT_TRUE(a.EqualsField(b));   // equal names and values
  EXPECT_FALSE(a.EqualsValue(b));  // the NOT NULL bit differs
}

TEST(FieldStateTest, TheIntegerGroupNeverReinterpretsACell) {
  Field link(FieldType::Link, nullptr, nullptr);
  Field id(FieldType::ObjectId, nullptr, nullptr);
  Field small(FieldType::Int16, nullptr, nullptr);
  link.SetLink(77);
  id.SetObjectId(ObjectId(5, L"n"));
  small.SetInt16(3);
  // Cell accessors take only their own cell class.
  EXPECT_EQ(OutcomeOf([&] { link.GetCell<long>(); }).type, NameOf<FieldTypeMismatchException>());
  EXPECT_EQ(OutcomeOf([&] { id.GetCell<long>(); }).type, NameOf<FieldTypeMismatchException>());
  EXPECT_EQ(OutcomeOf([&] { small.GetCell<LinkInfo>(); }).type,
            NameOf<FieldTypeMismatchException>());
  EXPECT_EQ(OutcomeOf([&] { link.GetValue<ObjectId>(); }).type,
            NameOf<FieldTypeMismatchException>());
  // An Int16 field keeps its number in a long cell, so this is its own class and no conversion
  // takes place.
  EXPECT_EQ(small.GetCell<long>().Stored(), 3);
  EXPECT_EQ(link.GetCell<LinkInfo>().Stored().link, 77);
  // Copying reads convert.
  EXPECT_EQ(link.GetInt8(), 77);
  EXPECT_EQ(id.GetInt8(), 5);
  EXPECT_EQ(link.GetObjectId(), ObjectId(77, L""));
  Field keyless(FieldType::ObjectId, nullptr, nullptr);
  // An identifier with a name but no number has nothing to convert. The numeric read throws
  // instead of answering 0.
  keyless.SetObjectId(ObjectId(std::nullopt, L"k"));
  EXPECT_EQ(OutcomeOf([&] { keyless.GetInt8(); }).type, NameOf<FieldUndefinedException>());
  // Writes that would change a value's kind are refused.
  EXPECT_EQ(OutcomeOf([&] { id.SetLink(1); }).type, NameOf<FieldTypeMismatchException>());
  EXPECT_EQ(OutcomeOf([&] { small.SetObjectId(ObjectId(1, L"")); }).type,
            NameOf<FieldTypeMismatchException>());
  EXPECT_EQ(OutcomeOf([&] { link.SetObjectId(ObjectId(1, L"")); }).type,
            NameOf<FieldTypeMismatchException>());
  // The refused SetLink left the identifier as it was, number and name.
  EXPECT_EQ(id.GetObjectId(), ObjectId(5, L"n"));
}

TEST(FieldStateTest, AnEnumOutsideTheDictionaryIsLoggedOnceAndStored) {
  FldFormat format = MakeStateFormat(FieldType::Enum, 0, L"вид");
  format.AddDictionaryEntry(1, L"one");
  Field field(&format, nullptr, nullptr);
  LogCapture log;
  // 5 is not in the dictionary, which holds only 1. The write is logged but does not throw, and
  // writing 1 afterwards logs nothing, so exactly one record is expected.
  field.SetInt32(5);
  field.SetInt32(1);
  ASSERT_EQ(log.records().size(), 1u);
  EXPECT_EQ(log.records()[0].second,
            L"Обнаружена запись в поле \"вид\" типа Enum значения \"5\", не входящего в формат");
  EXPECT_EQ(field.GetInt32(), 1);
}

}  // namespace
}  // namespace quor
