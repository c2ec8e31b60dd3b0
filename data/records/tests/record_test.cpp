// Records and record sets: text forms, every failure as one table, the record-set and cursor
// cases, and the nested values of fields.
#include "data/records/record.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/text/error_context.h"
#include "core/text/format.h"
#include "data/records/field_exceptions.h"
#include "data/records/field_format.h"
#include "data/records/record_set.h"
#include "data/records/tests/cell_support.h"

namespace quor {
namespace {

using testing::LogCapture;
using testing::NameOf;

// Checks records, record sets, fields and cursors on small fixed cases whose expected results are
// written out. The two Text helpers turn an object into its printed form, and most comparisons of
// content go through them, so one string covers names, order, values and nulls at once. FormatOf
// builds the shared formats the cases start from. Failures are run from one table that checks the
// exception, the log and the unchanged object together; the remaining tests cover copying,
// nesting, equality, positions and cursors.
std::wstring Text(const Record& record) { return Format(L"%1%", record); }
std::wstring Text(const RecordSet& set) { return Format(L"%1%", set); }

// Adds the fields in the order given and returns a new format object on each call, so two calls
// with the same list give equal formats that are not the same object. Pass one result around to
// make records share it.
std::shared_ptr<RecordFormat> FormatOf(
    std::initializer_list<std::pair<const wchar_t*, int>> fields) {
  auto format = std::make_shared<RecordFormat>();
  for (const auto& [name, type] : fields) format->AddField(name, type, 0);
  return format;
}

TEST(RecordTextTest, FormsOfEveryKindOfValue) {
  EXPECT_EQ(Text(Record()), L"{}");
  EXPECT_EQ(Text(RecordSet()), L"[]");

  Record record;
  // In the output the quote gets a backslash before it, while the backslash in the value is not
  // doubled.
  record.AddField(L"s", FieldType::String, 0).SetString(L"a\"b\\c");
  record.AddField(L"n", FieldType::Int64, 0);
  // The same third is written to both types: Float prints seven digits and Double fifteen.
  record.AddField(L"f", FieldType::Float, 0).SetDouble(1.0 / 3);
  record.AddField(L"d", FieldType::Double, 0).SetDouble(1.0 / 3);
  // The printed XML starts with a declaration the input did not have, and its quotes are escaped
  // as in a string.
  record.AddField(L"x", FieldType::Xml, 0).SetString(L"<a q=\"1\"/>");
  // Array fields are set from comma-separated text without brackets; the brackets appear only when
  // the record prints.
  record.AddField(L"i", FieldType::Int64Array, 0).SetString(L"1,null");
  record.AddField(L"t", FieldType::StringArray, 0).SetString(L"\"q\"");
  record.AddField(L"b", FieldType::Boolean, 0).SetBool(true);
  EXPECT_EQ(Text(record),
            L"{s: \"a\\\"b\\c\", n: null, f: 0.3333333, d: 0.333333333333333, "
            L"x: \"<?xml version=\\\"1.0\\\" encoding=\\\"windows-1251\\\"?><a q=\\\"1\\\"/>\", i: "
            L"[1,null], t: [\"q\"], b: true}");

  RecordSet set(FormatOf({{L"a", FieldType::Int32}}));
  set.AppendRow().GetMutableField(0).SetInt32(1);
  set.GetMetadataRecord().AddField(L"m", FieldType::Int32, 0).SetInt32(2);
  EXPECT_EQ(Text(set), L"[{a: 1}]__METADATA__:{m: 2}");

  Record outer;
  outer.AddField(L"child", FieldType::Record, 0).SetRecord(set.GetRow(0));
  outer.AddField(L"rows", FieldType::RecordSet, 0).SetRecordSet(set);
  // A Record field that was never set prints null, not {}, which is the form of a record without
  // fields.
  outer.AddField(L"none", FieldType::Record, 0);
  EXPECT_EQ(Text(outer), L"{child: {a: 1}, rows: [{a: 1}]__METADATA__:{m: 2}, none: null}");

  // The narrow stream form is Windows-1251.
  auto shared = std::make_shared<Record>();
  shared->AddField(L"имя", FieldType::String, 0).SetString(L"Да");
  std::ostringstream stream;
  // Streaming goes through the shared pointers: a null pointer prints the word null, and any other
  // prints the object it points to.
  stream << shared << ' ' << std::shared_ptr<Record>() << ' ' << std::make_shared<RecordSet>(set)
         << ' ' << std::shared_ptr<RecordSet>();
  // Each Cyrillic letter takes one byte: three for the field name and two for its value.
  EXPECT_EQ(stream.str(), "{\xE8\xEC\xFF: \"\xC4\xE0\"} null [{a: 1}]__METADATA__:{m: 2} null");
}

// One failure: what raises it, and the object whose text must not change.
struct FailureRow {
  const char* what;
  std::function<void()> call;
  // A function and not a stored string, because it is called once before and once after the
  // failing call.
  std::function<std::wstring()> state;
  // Compared with the typeid name of the caught object, so a class derived from the expected one
  // does not pass.
  std::string type;
  int code;
  std::wstring details;
  // How many log records the call may leave: the refusals for a missing own format and the
  // metadata lookups expect none, the others one.
  std::size_t logged;
};

TEST(RecordFailureTest, EveryFailureLeavesItsObjectAsItWas) {
  // The table below holds lambdas that refer to these objects, so they must be declared before it
  // and outlive it.
  Record empty;
  Record owner;
  owner.AddField(L"a", FieldType::Int32, 0).SetInt32(1);
  owner.AddField(L"b", FieldType::String, 0);
  RecordSet set(FormatOf({{L"a", FieldType::Int32}, {L"b", FieldType::String}}));
  set.AppendRow().GetMutableField(0).SetInt32(7);
  set.AppendRow();
  Record row = set.GetRow(0);  // shares the set's format
  RecordSet lonely;
  Record stranger;
  stranger.AddField(L"x", FieldType::Int32, 0);
  // One column against the two of the set, so copying a row into it has to be refused.
  Record other_shape(FormatOf({{L"a", FieldType::Int32}}));
  Field null_record(FieldType::Record, nullptr, nullptr);
  std::wistringstream nothing(L"");
  null_record.ReadFrom(nothing);  // holds a value: a null pointer
  // Has one field more than owner, so replacing the format fails on the count before types matter.
  auto three =
      FormatOf({{L"a", FieldType::Int32}, {L"b", FieldType::String}, {L"c", FieldType::Int32}});
  // Matches owner in count and in its first type; the second field is Int64 where owner has
  // String, so the refusal names B.
  auto retyped = FormatOf({{L"a", FieldType::Int32}, {L"B", FieldType::Int64}});
  auto cursor = set.NewCursor();

  // The returned lambda keeps a reference to the caller's record, not a copy, so it prints the
  // record as it is at the moment of the call.
  auto of = [](const Record& r) { return [&r] { return Format(L"%1%", r); }; };
  auto of_set = [](const RecordSet& s) {
    // The row count is added to the text as a second view of the same state, which must not change
    // either.
    return [&s] { return Format(L"%1%", s) + Format(L" %1%", s.GetRowCount()); };
  };
  // For cases without a record or set to compare; the check before and after is then trivially
  // equal.
  auto none = [] { return std::wstring(); };
  const std::wstring must_own = L"Запись должна иметь собственный формат для добавления записей!";
  // The rows run in order on the same objects, so each case depends on the earlier ones having
  // changed nothing. Error codes are -1 for most, 0 for bounds failures and 1 for a row copied
  // into another shape.
  const FailureRow rows[] = {
      {"index of an empty record", [&] { empty.GetField(0); }, of(empty), NameOf<Exception>(), -1,
       L"Произошла попытка обратится к полю по индексу 0 превышающему общее количество полей: 0",
       1},
      {"mutable index", [&] { owner.GetMutableField(2); }, of(owner), NameOf<Exception>(), -1,
       L"Произошла попытка обратится к полю по индексу 2 превышающему общее количество полей: 2",
       1},
      {"absent name", [&] { owner.GetField(L"zz"); }, of(owner),
       NameOf<FieldNameNotFoundException>(), -1,
       L"Ошибка! Имя поля \"zz\" не найдено в формате записи!", 1},
      {"add to a row", [&] { row.AddField(L"c", FieldType::Int32, 0); }, of(row),
       NameOf<RecordMustOwnFormatException>(), -1, must_own, 0},
      {"remove from a row", [&] { row.RemoveFields({0}); }, of(row),
       NameOf<RecordMustOwnFormatException>(), -1, must_own, 0},
      {"duplicate add", [&] { owner.AddField(L"a", FieldType::Int64, 0); }, of(owner),
       NameOf<Exception>(), -1, L"Ошибка! Поле с именем \"a\" уже входит в формат записи!", 1},
      {"type 60", [&] { owner.AddField(L"c", 60, 0); }, of(owner),
       NameOf<FieldFormatInvalidTypeException>(), -1, L"Неверный тип данных для формата поля!", 1},
      {"removal past the end",
       [&] {
         // Index 1 is valid and 5 is not. The text must stay the same, so no field may be removed
         // before the whole list has been checked.
         owner.RemoveFields({1, 5});
       },
       of(owner), NameOf<ValueIsOutOfRangeException>(), -1,
       L"Индекс 5 выходит за пределы количества полей записи: 2", 1},
      {"replace by three fields", [&] { owner.ReplaceFormat(three); }, of(owner),
       NameOf<Exception>(), -1,
       L"Подмена формата записи невозможна по причине расхождения количества полей.", 1},
      {"replace by another type", [&] { owner.ReplaceFormat(retyped); }, of(owner),
       NameOf<Exception>(), -1,
       L"Подмена формата записи невозможна по причине расхождения типов для поля \"B\"", 1},
      {"row past the end", [&] { set.GetRow(2); }, of_set(set), NameOf<CheckBoundsException>(), 0,
       L"Выход за границы набора данных. Запрошена строка 2, всего строк 2", 1},
      {"insert past the end", [&] { set.InsertRow(3, set.GetRow(0)); }, of_set(set),
       NameOf<CheckBoundsException>(), 0,
       L"Выход за границы набора данных. Запрошена строка 2, всего строк 2", 1},
      {"insert a stranger", [&] { set.InsertRow(0, stranger); }, of_set(set), NameOf<Exception>(),
       -1,
       L"Поле \"x\" отсутствует в RecordSet'е! В RecordSet можно добавлять только записи, имеющие "
       L"тот же формат, что и RecordSet.",
       1},
      {"copy a row into another shape", [&] { set.CopyRowTo(0, other_shape); }, of(other_shape),
       NameOf<Exception>(), 1, L"Форматы записей не совпадают", 1},
      {"copy a row past the end", [&] { set.CopyRowTo(5, other_shape); }, of(other_shape),
       NameOf<CheckBoundsException>(), 0,
       L"Выход за границы набора данных. Запрошена строка 5, всего строк 2", 1},
      {"empty metadata key", [&] { set.GetMetadata(L""); }, of_set(set), NameOf<Exception>(), -1,
       L"Передан пустой ключ метаданных", 0},
      {"absent metadata key", [&] { set.GetMetadata(L"k"); }, of_set(set), NameOf<Exception>(), -1,
       L"Метаданные с ключом \"k\" не заданы", 0},
      {"current of an empty set", [&] { lonely.Current(); }, of_set(lonely), NameOf<Exception>(),
       -1, L"Курсор не содержит данных!", 1},
      {"current before a cursor's first advance", [&] { cursor->Current(); }, none,
       NameOf<Exception>(), -1, L"Курсор не содержит данных!", 1},
      {"current record of an empty set", [&] { lonely.GetCurrentRecord(); }, of_set(lonely),
       NameOf<CheckBoundsException>(), 0,
       L"Выход за границы набора данных. Запрошена строка 0, всего строк 0", 1},
      {"rename to a present name", [&] { set.RenameField(L"a", L"b"); }, of_set(set),
       NameOf<Exception>(), -1, L"Ошибка! Поле с именем \"b\" уже присутствует в формате записи!",
       1},
      {"rename an absent name", [&] { set.RenameField(L"q", L"r"); }, of_set(set),
       NameOf<FieldNameNotFoundException>(), -1,
       L"Ошибка! Имя поля \"q\" не найдено в формате записи!", 1},
      {"record of a null pointer", [&] { null_record.GetRecord(); }, none,
       NameOf<FieldReadNullException>(), -1, L"Чтение значения из пустого поля!", 1},
      {"record cell text", [&] { null_record.SetString(L"{}"); }, none, NameOf<Exception>(), -1,
       L"Метод FieldValue<Record>::FromString запрещен.", 1},
      {"record cell byte stream",
       [&] {
         std::istringstream in("{}");
         // The narrow stream has to be refused with the same error as SetString.
         null_record.ReadFrom(in);
       },
       none, NameOf<Exception>(), -1, L"Метод FieldValue<Record>::FromString запрещен.", 1},
  };
  for (const FailureRow& row_case : rows) {
    SCOPED_TRACE(row_case.what);
    const std::wstring before = row_case.state();
    // A new capture for each row, made after the state was read, so that only the call itself is
    // counted.
    LogCapture log;
    try {
      row_case.call();
      // Not fatal, so the log and state are still checked and the remaining rows still run.
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      // Catching by reference keeps the real type of the exception; typeid then names the derived
      // class and not Exception.
      EXPECT_EQ(typeid(e).name(), row_case.type);
      EXPECT_EQ(e.ErrorCode(), row_case.code);
      EXPECT_EQ(e.Details(), row_case.details);
    }
    EXPECT_EQ(log.records().size(), row_case.logged);
    EXPECT_EQ(row_case.state(), before);
  }
  // Reads the name from the set's own format, which the refused renames must have left alone.
  EXPECT_EQ(set.GetFormat()->GetFieldFormat(0).GetName(), L"a");
  // The check-bounds class names itself in its type chain.
  try {
    set.GetRow(9);
  } catch (const CheckBoundsException& e) {
    // Fatal on purpose: the next line reads element 1 and needs two entries.
    ASSERT_EQ(e.TypeHierarchy().size(), 2u);
    // Both sides are dereferenced type objects, so types are compared and not addresses.
    EXPECT_EQ(*e.TypeHierarchy()[1], typeid(CheckBoundsException));
  }
}

// Appends its words to the text it is given and ignores the second argument, which is null in the
// entry below.
void DescribeImport(std::wstring& text, const void*) { text += L"импорт строк"; }

TEST(RecordFailureTest, TheMustOwnFormatRefusalCarriesTheActions) {
  static const ActionEntry kImport{&DescribeImport, nullptr};
  // Stays active until the end of the test, so the action is in force both when the exception is
  // thrown and when the handler builds the expected text.
  ScopedAction action(kImport);
  RecordSet set(FormatOf({{L"a", FieldType::Int32}}));
  Record& row = set.AppendRow();
  LogCapture log;
  try {
    row.AddField(L"b", FieldType::Int32, 0);
    ADD_FAILURE();
  } catch (const RecordMustOwnFormatException& e) {
    EXPECT_EQ(e.Details(),
              DescribeActions(L"Запись должна иметь собственный формат для добавления записей!"));
    // The comparison above would also hold if both texts lacked the action; this line proves that
    // it is there.
    EXPECT_NE(e.Details().find(L"импорт строк"), std::wstring::npos);
  }
  // The refusal reaches the caller only as an exception and leaves no log record.
  EXPECT_TRUE(log.records().empty());
}

TEST(RecordTest, AccessCopiesAndShapes) {
  Record record;
  EXPECT_EQ(record.GetFieldCount(), 0u);
  // A record made without a format starts as an owner, which is why fields can be added at once.
  EXPECT_TRUE(record.OwnsFormat());
  record.AddField(L"a", FieldType::Int32, 0).SetInt32(1);
  record.AddField(L"b", FieldType::String, 0).SetString(L"x");
  // A failed search by FindField gives a null pointer, where GetField throws for the same name.
  EXPECT_EQ(record.FindField(L"zz"), nullptr);
  EXPECT_EQ(record.FindFieldIndex(L"b"), std::optional<std::size_t>(1));
  EXPECT_EQ(record.GetField(L"b", 1).GetString(), L"x");

  // A copy shares the data until it changes; then it owns a private copy of the format.
  Record copy = record;
  // This first write separates the copy from its source, so the next calls work on data that only
  // the copy holds.
  copy.GetMutableField(L"a").SetInt32(2);
  copy.AddField(L"c", FieldType::Int32, 0);
  EXPECT_EQ(Text(record), L"{a: 1, b: \"x\"}");
  EXPECT_EQ(Text(copy), L"{a: 2, b: \"x\", c: null}");
  EXPECT_NE(copy.GetFormat(), record.GetFormat());

  // Unshared data changes in place.
  const Field* before = &record.GetField(0);
  record.GetMutableField(0).SetInt32(5);
  // The copy took its own data when it was written, so record is the sole holder again; the same
  // address shows that nothing was copied.
  EXPECT_EQ(&record.GetField(0), before);

  // Removing {0, 2} of four fields keeps the others' values; a nested field moves with them.
  Record four;
  four.AddField(L"p", FieldType::Int32, 0).SetInt32(0);
  four.AddField(L"q", FieldType::Int32, 0).SetInt32(1);
  four.AddField(L"r", FieldType::Int32, 0).SetInt32(2);
  Record inner;
  inner.AddField(L"v", FieldType::Int32, 0).SetInt32(9);
  four.AddField(L"s", FieldType::Record, 0).SetRecord(inner);
  // The indexes come unsorted and refer to the fields before removal: p and r go, q moves from 1
  // to 0 and s from 3 to 1.
  four.RemoveFields({2, 0});
  EXPECT_EQ(Text(four), L"{q: 1, s: {v: 9}}");
  EXPECT_EQ(four.GetField(1).GetRecord().GetField(0).GetInt32(), 9);
  // The nested field is reached by name through the outer field, without fetching the inner record
  // first.
  EXPECT_EQ(four.GetField(1).GetNestedField(L"v").GetInt32(), 9);

  // A RecordSet field added to an empty record makes the nested part; removing it drops it.
  Record holder;
  holder.AddField(L"rows", FieldType::RecordSet, 0);
  EXPECT_EQ(holder.GetField(0).GetType(), FieldType::RecordSet);
  // Removing the last field must leave a record that counts zero fields and prints like a new one.
  holder.RemoveFields({0});
  EXPECT_EQ(holder.GetFieldCount(), 0u);
  EXPECT_EQ(Text(holder), L"{}");

  // Records over equal formats with equal values are equal, owned or shared.
  auto shape = FormatOf({{L"a", FieldType::Int32}});
  // Without the second argument the record only shares the format; with true it becomes an owner.
  Record shared(shape);
  Record owned(shape, true);
  shared.GetMutableField(0).SetInt32(3);
  owned.GetMutableField(0).SetInt32(3);
  EXPECT_FALSE(shared.OwnsFormat());
  EXPECT_TRUE(owned.OwnsFormat());
  // Ownership plays no part in equality; a null against 3 does, as the next change shows.
  EXPECT_TRUE(shared.Equals(owned));
  owned.GetMutableField(0).SetNull();
  EXPECT_FALSE(shared.Equals(owned));

  // A moved-from record behaves as an empty one.
  Record moved = std::move(shared);
  // Reading a moved-from record is intended here: the class has to leave it usable and empty.
  EXPECT_EQ(shared.GetFieldCount(), 0u);
  EXPECT_EQ(moved.GetField(0).GetInt32(), 3);

  // ReplaceFormat keeps the values and shares the new format.
  auto renamed = FormatOf({{L"z", FieldType::Int32}});
  // Only the number and types of fields have to match, the names may differ: the value 3 of a is
  // now found under z.
  moved.ReplaceFormat(renamed);
  EXPECT_EQ(Text(moved), L"{z: 3}");
  EXPECT_EQ(moved.GetFormat(), renamed);
  EXPECT_FALSE(moved.OwnsFormat());
}

TEST(RecordTest, ACopyOfTheOuterRecordHasItsOwnInnerRecords) {
  Record outer;
  Record inner;
  inner.AddField(L"v", FieldType::Int32, 0).SetInt32(1);
  outer.AddField(L"child", FieldType::Record, 0).SetRecord(inner);
  RecordSet rows(FormatOf({{L"a", FieldType::Int32}}));
  rows.AppendRow().GetMutableField(0).SetInt32(1);
  outer.AddField(L"rows", FieldType::RecordSet, 0).SetRecordSet(rows);

  Record copy = outer;
  // The write goes through two levels, so both the outer copy and the record inside it have to
  // separate from the source.
  copy.GetMutableField(0).GetNestedMutableField(L"v").SetInt32(2);
  copy.GetMutableField(1).GetMutableRecordSet().GetMutableRow(0).GetMutableField(0).SetInt32(2);
  // Adds a row only to the copy's nested set, which ends with two rows while the source keeps one.
  copy.GetMutableField(1).GetMutableRecordSet().AppendRow();
  EXPECT_EQ(Text(outer), L"{child: {v: 1}, rows: [{a: 1}]}");
  EXPECT_EQ(Text(copy), L"{child: {v: 2}, rows: [{a: 2}, {a: null}]}");
  // SetRecord took the value of inner, so neither outer nor copy can change it.
  EXPECT_EQ(Text(inner), L"{v: 1}");

  // The pointer form shares the object: later changes through it are seen.
  auto shared = std::make_shared<Record>(inner);
  outer.GetMutableField(0).SetRecord(shared);
  shared->GetMutableField(0).SetInt32(7);
  EXPECT_EQ(outer.GetField(0).GetRecord().GetField(0).GetInt32(), 7);
  // A null pointer makes the field null, and does not leave it holding an empty record.
  outer.GetMutableField(0).SetRecord(std::shared_ptr<Record>());
  EXPECT_TRUE(outer.GetField(0).IsNull());
  // Writing a field's own record back is no change.
  outer.GetMutableField(0).SetRecord(shared);
  // The argument lives inside the field being written, so the field must not release it first. The
  // same address afterwards shows that the object was kept and not copied.
  outer.GetMutableField(0).SetRecord(outer.GetField(0).GetRecord());
  EXPECT_EQ(&outer.GetField(0).GetRecord(), shared.get());
  // A record set write into a field of another type is refused by its type, the guard first.
  Field number(FieldType::Int32, nullptr, nullptr);
  // The type is checked before anything is stored, so an Int32 field refuses both nested kinds.
  EXPECT_THROW(number.SetRecordSet(rows), FieldTypeMismatchException);
  EXPECT_THROW(number.SetRecord(inner), FieldTypeMismatchException);
}

TEST(RecordTest, NestedCellsCompareObjectsAsValuesAndContentsAsCells) {
  Record inner;
  inner.AddField(L"v", FieldType::Int32, 0).SetInt32(1);
  // Two separate objects with equal contents, needed to tell the two comparisons below apart.
  auto one = std::make_shared<Record>(inner, true, true);
  auto same = std::make_shared<Record>(inner, true, true);
  Field a(FieldType::Record, nullptr, nullptr);
  Field b(FieldType::Record, nullptr, nullptr);
  a.SetRecord(one);
  b.SetRecord(one);
  // EqualValues asks whether both cells hold the same object, Equals whether the contents match.
  // With one object in both cells the first is true; with one and same only the second is.
  EXPECT_TRUE(a.GetData()->EqualValues(*b.GetData()));
  b.SetRecord(same);
  EXPECT_FALSE(a.GetData()->EqualValues(*b.GetData()));
  EXPECT_TRUE(a.GetData()->Equals(*b.GetData()));
  // The cell holds the object itself, so this change through the pointer is seen by the next
  // comparison.
  same->GetMutableField(0).SetInt32(2);
  EXPECT_FALSE(a.GetData()->Equals(*b.GetData()));
  // Nested records have no order, so asking for one throws.
  EXPECT_THROW(a.GetData()->Less(*b.GetData()), Exception);
  // A cell copy shares the object.
  Field copy(a, true, nullptr, nullptr);
  EXPECT_EQ(&copy.GetRecord(), one.get());

  RecordSet rows;
  Field c(FieldType::RecordSet, nullptr, nullptr);
  Field d(FieldType::RecordSet, nullptr, nullptr);
  c.SetRecordSet(rows);
  // Passing the set itself, not a pointer, gives each field an object of its own: equal contents,
  // different objects.
  d.SetRecordSet(rows);
  EXPECT_TRUE(c.GetData()->Equals(*d.GetData()));
  EXPECT_FALSE(c.GetData()->EqualValues(*d.GetData()));
  EXPECT_EQ(c.ToString(), L"[]");
  // The field now prints null, where an empty set printed [] one line earlier.
  c.SetRecordSet(std::shared_ptr<RecordSet>());
  EXPECT_EQ(c.ToString(), L"null");
}

TEST(RecordSetTest, RowsPositionsAndCursors) {
  RecordSet empty;
  EXPECT_TRUE(empty.IsEmpty());
  // An empty set has no first row to move to, so even the first advance fails.
  EXPECT_FALSE(empty.Next());

  auto format = FormatOf({{L"a", FieldType::Int32}, {L"b", FieldType::String}});
  RecordSet set(format);
  set.AppendRow().GetMutableField(0).SetInt32(0);
  set.AppendRow().GetMutableField(0).SetInt32(1);
  EXPECT_EQ(set.GetCurrentRecord()->GetField(0).GetInt32(), 0);  // row 0 before any advance
  // The first advance lands on row 0, which was already current, and the second on row 1. The
  // third fails and leaves row 1 current.
  EXPECT_TRUE(set.Next());
  EXPECT_TRUE(set.Next());
  EXPECT_EQ(set.Current().GetField(0).GetInt32(), 1);
  EXPECT_FALSE(set.Next());
  EXPECT_EQ(set.Current().GetField(0).GetInt32(), 1);

  // A copy keeps the position; advancing it leaves the source where it was.
  RecordSet walk(format);
  for (int i = 0; i < 3; ++i) walk.AppendRow().GetMutableField(0).SetInt32(i);
  walk.Advance();
  walk.Advance();
  // Two advances put walk on row 1, and the copy starts from there, not from the beginning.
  RecordSet copy = walk;
  EXPECT_EQ(copy.Current().GetField(0).GetInt32(), 1);
  EXPECT_TRUE(copy.Advance());
  EXPECT_EQ(copy.Current().GetField(0).GetInt32(), 2);
  EXPECT_EQ(walk.Current().GetField(0).GetInt32(), 1);
  RecordSet stays = walk;  // on row 1 while the set it came from moves on
  walk.Advance();
  EXPECT_EQ(walk.Current().GetField(0).GetInt32(), 2);
  EXPECT_EQ(stays.Current().GetField(0).GetInt32(), 1);

  // InsertRow: by position, by name from another format, missing fields at their defaults.
  Record partial;
  partial.AddField(L"b", FieldType::String, 0).SetString(L"by name");
  set.InsertRow(0, partial);
  // An index equal to the row count is allowed and appends, here as the fourth row.
  set.InsertRow(set.GetRowCount(), set.GetRow(0));
  EXPECT_EQ(Text(set),
            L"[{a: null, b: \"by name\"}, {a: 0, b: null}, {a: 1, b: null}, "
            L"{a: null, b: \"by name\"}]");
  RecordSet first(format);
  first.InsertRow(0, Record(format));
  EXPECT_EQ(first.GetRowCount(), 1u);
  // The inserted record shared the set's format, and the row stored from it must not own one.
  EXPECT_FALSE(first.GetRow(0).OwnsFormat());

  // RenameField keeps the values; rows find the field by its new name only.
  set.RenameField(L"b", L"text");
  EXPECT_EQ(set.GetRow(0).GetField(L"text").GetString(), L"by name");
  EXPECT_FALSE(set.GetRow(0).FindField(L"b"));
  // Renaming gives the set another format object, so other sets over the old one, such as walk,
  // keep b.
  EXPECT_EQ(format->GetFieldFormat(1).GetName(), L"b");  // the old format is not touched

  // A cursor walks the rows the set had when it was made; its records are its own.
  auto cursor = walk.NewCursor();
  walk.AppendRow().GetMutableField(0).SetInt32(3);
  // The fourth row was appended after the cursor was made, so the cursor still counts three.
  EXPECT_EQ(cursor->GetRowCount(), 3u);
  // Before its first advance a cursor gives a null pointer, whereas a set with rows gives row 0.
  EXPECT_EQ(cursor->GetCurrentRecord(), nullptr);
  std::vector<int> seen;
  while (cursor->Next()) {
    seen.push_back(cursor->Current().GetField(0).GetInt32());
    // Current returns a const reference, and the cast writes through it on purpose. It comes after
    // the read, so seen gets the original values.
    const_cast<Record&>(cursor->Current()).GetMutableField(0).SetInt32(-1);
  }
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(cursor->Current().GetField(0).GetInt32(), -1);  // the last stays current
  // The cursor wrote -1 into its own row 2, and the set still holds 2.
  EXPECT_EQ(walk.GetRow(2).GetField(0).GetInt32(), 2);
  EXPECT_EQ(walk.NewCursor()->GetRowCount(), 4u);
  auto again = cursor->NewCursor();
  ASSERT_TRUE(again->Next());
  // The new cursor starts again at the first row and reads 0, not -1, so what the first cursor
  // wrote stayed with it, although both refer to the same record set.
  EXPECT_EQ(again->Current().GetField(0).GetInt32(), 0);
  EXPECT_EQ(&again->GetRecordSet(), &cursor->GetRecordSet());
  // Compares the formats by content, so it does not require one shared object.
  EXPECT_EQ(*cursor->GetFormat(), *format);

  // Rows of a set copied into a record of an equal format.
  Record target(format);
  walk.CopyRowTo(1, target);
  EXPECT_EQ(target.GetField(0).GetInt32(), 1);

  // Metadata entries are fields of the metadata record; equality ignores them and the position.
  RecordSet other = walk;
  other.GetMetadataRecord().AddField(L"__PATH__", FieldType::String, 0).SetString(L"/");
  // Moves only the copy, so the equality below is tested with both metadata and position
  // different.
  other.Advance();
  EXPECT_EQ(other.GetMetadata(L"__PATH__").GetString(), L"/");
  EXPECT_TRUE(other == walk);
  // The metadata was added to the copy and must not show in the set it came from.
  EXPECT_EQ(walk.GetMetadataRecord().GetFieldCount(), 0u);
  other.GetMutableRow(0).GetMutableField(0).SetInt32(42);
  EXPECT_FALSE(other == walk);
  // Two empty sets over separate format objects are equal, because formats are compared by
  // content.
  EXPECT_TRUE(RecordSet(format) == RecordSet(RecordFormat::Clone(*format)));

  std::vector<int> iterated;
  // Iteration starts at row 0 whatever the position is; walk stands on row 2 here and still yields
  // all four rows.
  for (const Record& row : walk) iterated.push_back(row.GetField(0).GetInt32());
  EXPECT_EQ(iterated, (std::vector<int>{0, 1, 2, 3}));
}

}  // namespace
}  // namespace quor
