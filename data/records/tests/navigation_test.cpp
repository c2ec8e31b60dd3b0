// List navigations: built from navigation records (every accepted form and every refusal with its
// text), their record and record-set forms, the properties each kind has, and the text forms of
// navigations, sorting lists and navigation results.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/text/format.h"
#include "data/records/field_exceptions.h"
#include "data/records/navigation.h"
#include "data/records/navigation_result.h"
#include "data/records/record.h"
#include "data/records/record_set.h"
#include "data/records/tests/cell_support.h"

namespace quor {
namespace {

using dbi::Navigation;
using dbi::NavigationResult;
using testing::ExpectInternalError;

// One attribute of a navigation record: name, type and value text; no text leaves the field NULL.
// A "Position" of type Record takes "keys" for the record {id: 7} and "empty" for one without
// fields.
struct NavAttr {
  const wchar_t* name;
  int type;
  const wchar_t* value;
};

// Fields are added in the order given, so cases can vary it. An attribute without text is still
// added and stays NULL: a "Position" with no value is present, which selects the position form,
// whereas one left out of the list does not.
Record NavRecordOf(const std::vector<NavAttr>& attrs) {
  Record record;
  for (const NavAttr& a : attrs) {
    Field& field = record.AddField(StringView(a.name), a.type, 0);
    if (!a.value) continue;
    if (a.type == FieldType::Record) {
      Record keys;
      // Any other text leaves the record without fields, which is how the "empty" case gets its
      // empty key list.
      if (std::wstring(a.value) == L"keys") keys.AddField(StringView(L"id"), FieldType::Int64, 0).SetInt64(7);
      field.SetRecord(keys);
    } else {
      // The text is converted to the field's own type, so L"20" becomes a number, and both
      // L"false" and L"0" serve as a false flag.
      field.SetString(a.value);
    }
  }
  return record;
}

constexpr int kB = FieldType::Boolean;
constexpr int kI32 = FieldType::Int32;
constexpr int kI64 = FieldType::Int64;
constexpr int kStr = FieldType::String;
constexpr int kRec = FieldType::Record;

// One text answers for a missing page size and for a negative one. The two spaces after "записи"
// belong to the expected text.
const wchar_t kE1[] =
    L"Не найден обязательный атрибут записи  \"Навигация\" \"РазмерСтраницы\", который отвечает за "
    L"количество записей на странице и должен быть неотрицательным!";
// Used by both the position and the offset form when "Limit" is missing; kE3 below is for a limit
// that is present but zero or negative.
const wchar_t kE2[] = L"Не найден обязательный атрибут записи \"Навигация\" \"Limit\"!";
const wchar_t kE3[] =
    L"Атрибут записи \"Навигация\" \"Limit\", который отвечает за количество запрашиваемых записей, "
    L"должен быть положительным!";
const wchar_t kE4[] = L"В поле \"Position\" должен быть указан непустой список ключевых полей!";
const wchar_t kE6[] = L"Не найден обязательный атрибут записи \"Навигация\" \"Direction\"!";
// Also the answer for a record that fits none of the forms. An empty record, or one with only
// "Limit" and a flag, is reported as lacking its page number.
const wchar_t kE8[] =
    L"Не найден обязательный атрибут записи \"Навигация\" \"Страница\", который отвечает за номер "
    L"выводимой страницы!";

// The refused word is quoted as the caller wrote it, so the expected text needs the original
// spelling.
std::wstring E5(const wchar_t* text) {
  return Format(L"Атрибут записи \"Навигация\" \"Order\" имееет некорректное значение \"%1%\"!", text);
}
std::wstring E7(const wchar_t* text) {
  return Format(L"Атрибут записи \"Навигация\" \"Direction\" имееет некорректное значение \"%1%\"!",
                text);
}

struct FromRecordCase {
  std::vector<NavAttr> attrs;
  std::wstring text;   // the navigation's text form, or empty when the record is refused
  std::wstring error;  // the internal error's text
};

TEST(NavigationFromRecord, AcceptedFormsAndRefusals) {
  const std::wstring none;
  // The lower bounds differ by form: a page size may be 0, while "Limit" must be at least 1. The
  // two order attributes have separate vocabularies. "Order" takes asc or after, desc or before,
  // and both; "Direction" takes forward, backward and bothways. That is why "forward" is refused
  // under "Order".
  const FromRecordCase cases[] = {
      // Pages: the has-more flag is true unless one of its three names says otherwise.
      {{{L"Страница", kI32, L"3"}, {L"РазмерСтраницы", kI64, L"20"}},
       L"{ РазмерСтраницы: 20, Страница: 3, ЕстьЕще: true }", none},
      {{{L"Страница", kI32, L"5"}, {L"РазмерСтраницы", kI64, L"0"}, {L"ЕстьЕще", kB, L"false"}},
       L"{ РазмерСтраницы: 0, Страница: 5, ЕстьЕще: false }", none},
      {{{L"HaveMore", kB, L"false"}, {L"Страница", kI32, L"1"}, {L"РазмерСтраницы", kI64, L"2"}},
       L"{ РазмерСтраницы: 2, Страница: 1, ЕстьЕще: false }", none},
      {{{L"HasMore", kB, L"false"}, {L"Страница", kI32, L"1"}, {L"РазмерСтраницы", kI64, L"2"}},
       L"{ РазмерСтраницы: 2, Страница: 1, ЕстьЕще: false }", none},
      // "ЕстьЕще" is looked at first, whatever the record's order.
      {{{L"HasMore", kB, L"false"}, {L"ЕстьЕще", kB, L"true"}, {L"Страница", kI32, L"1"},
        {L"РазмерСтраницы", kI64, L"2"}},
       L"{ РазмерСтраницы: 2, Страница: 1, ЕстьЕще: true }", none},
      // A page wins over a position.
      {{{L"Position", kRec, nullptr}, {L"Страница", kI32, L"2"}, {L"РазмерСтраницы", kI64, L"25"}},
       L"{ РазмерСтраницы: 25, Страница: 2, ЕстьЕще: true }", none},
      {{{L"Страница", kI32, L"1"}}, none, kE1},
      {{{L"Страница", kI32, L"1"}, {L"РазмерСтраницы", kI64, L"-1"}}, none, kE1},
      // Positions: "Order" ignoring case, else "Direction"; "Order" wins over it.
      {{{L"Position", kRec, nullptr}, {L"Order", kStr, L"DESC"}, {L"Limit", kI64, L"10"}},
       L"{ Position: null, Limit: 10, Order: \"before\", HaveMore: true }", none},
      {{{L"Position", kRec, nullptr}, {L"Order", kStr, L"Asc"}, {L"Limit", kI64, L"1"}},
       L"{ Position: null, Limit: 1, Order: \"after\", HaveMore: true }", none},
      {{{L"Position", kRec, nullptr}, {L"Order", kStr, L"aFTer"}, {L"Limit", kI64, L"1"}},
       L"{ Position: null, Limit: 1, Order: \"after\", HaveMore: true }", none},
      {{{L"Position", kRec, nullptr}, {L"Order", kStr, L"Before"}, {L"Limit", kI64, L"1"}},
       L"{ Position: null, Limit: 1, Order: \"before\", HaveMore: true }", none},
      {{{L"Position", kRec, nullptr}, {L"Order", kStr, L"BOTH"}, {L"Limit", kI64, L"1"},
        {L"HaveMore", kB, L"false"}},
       L"{ Position: null, Limit: 1, Order: \"both\", HaveMore: false }", none},
      {{{L"Position", kRec, nullptr}, {L"Order", kStr, L"desc"}, {L"Direction", kStr, L"nonsense"},
        {L"Limit", kI64, L"3"}},
       L"{ Position: null, Limit: 3, Order: \"before\", HaveMore: true }", none},
      {{{L"Position", kRec, nullptr}, {L"Direction", kStr, L"Forward"}, {L"Limit", kI64, L"3"}},
       L"{ Position: null, Limit: 3, Order: \"after\", HaveMore: true }", none},
      {{{L"Position", kRec, nullptr}, {L"Direction", kStr, L"BACKWARD"}, {L"Limit", kI64, L"3"}},
       L"{ Position: null, Limit: 3, Order: \"before\", HaveMore: true }", none},
      {{{L"Position", kRec, nullptr}, {L"Direction", kStr, L"BothWays"}, {L"Limit", kI64, L"3"}},
       L"{ Position: null, Limit: 3, Order: \"both\", HaveMore: true }", none},
      {{{L"Position", kRec, L"keys"}, {L"Order", kStr, L"after"}, {L"Limit", kI64, L"5"}},
       L"{ Position: {id: 7}, Limit: 5, Order: \"after\", HaveMore: true }", none},
      {{{L"Position", kRec, nullptr}, {L"Order", kStr, L"sideways"}, {L"Limit", kI64, L"3"}}, none,
       E5(L"sideways")},
      {{{L"Position", kRec, nullptr}, {L"Order", kStr, L"forward"}, {L"Limit", kI64, L"3"}}, none,
       E5(L"forward")},
      {{{L"Position", kRec, nullptr}, {L"Limit", kI64, L"3"}}, none, kE6},
      {{{L"Position", kRec, nullptr}, {L"Direction", kStr, L"up"}, {L"Limit", kI64, L"3"}}, none,
       E7(L"up")},
      // The order is checked before the limit.
      {{{L"Position", kRec, nullptr}, {L"Direction", kStr, L"up"}}, none, E7(L"up")},
      {{{L"Position", kRec, nullptr}, {L"Order", kStr, L"after"}}, none, kE2},
      {{{L"Position", kRec, nullptr}, {L"Order", kStr, L"after"}, {L"Limit", kI64, L"0"}}, none,
       kE3},
      {{{L"Position", kRec, L"keys"}, {L"Order", kStr, L"after"}, {L"Limit", kI64, L"-4"}}, none,
       kE3},
      // An empty key list is refused before the limit is looked at.
      {{{L"Position", kRec, L"empty"}, {L"Order", kStr, L"after"}}, none, kE4},
      // Offset windows.
      {{{L"Offset", kI32, L"40"}, {L"Limit", kI64, L"10"}}, L"{ Limit: 10, Offset: 40, ЕстьЕще: true }",
       none},
      {{{L"Offset", kI32, L"-3"}, {L"Limit", kI64, L"1"}, {L"HasMore", kB, L"0"}},
       L"{ Limit: 1, Offset: -3, ЕстьЕще: false }", none},
      {{{L"Offset", kI32, L"40"}}, none, kE2},
      {{{L"Offset", kI32, L"40"}, {L"Limit", kI64, L"0"}}, none, kE3},
      {{}, none, kE8},
      {{{L"Limit", kI64, L"10"}, {L"ЕстьЕще", kB, L"true"}}, none, kE8},
  };
  for (const FromRecordCase& c : cases) {
    const Record record = NavRecordOf(c.attrs);
    // Prints the whole record on failure, since the cases carry no names.
    SCOPED_TRACE(Format(L"%1%", record));
    if (!c.error.empty()) {
      // The braces matter. Navigation(record); as a statement would declare a new variable called
      // record, and the refusal would never be exercised.
      ExpectInternalError([&] { Navigation{record}; }, c.error);
      continue;
    }
    const Navigation navigation(record);
    EXPECT_EQ(Format(L"%1%", navigation), c.text);
  }
}

TEST(NavigationFromRecord, PageOffsetIsSizeTimesNumberWithinThirtyTwoBits) {
  const Navigation page(
      NavRecordOf({{L"Страница", kI32, L"3"}, {L"РазмерСтраницы", kI64, L"20"}}));
  EXPECT_EQ(page.GetType(), dbi::ntPAGE);
  // The offset is page number times page size, 3 * 20 = 60, with nothing subtracted from the
  // number. Page 0 is therefore the one that starts at offset 0.
  EXPECT_EQ(page.GetOffset(), 60);
  EXPECT_TRUE(page.IsNext());
  const Navigation largest(
      NavRecordOf({{L"Страница", kI32, L"-1"}, {L"РазмерСтраницы", kI64, L"2147483648"}}));
  // -1 * 2147483648 is -2^31, the smallest 32-bit value, and is still accepted. The page size
  // alone is beyond 32 bits, so the limit applies to the product and not to the size. The value is
  // written as a subtraction because 2147483648 does not fit an int literal.
  EXPECT_EQ(largest.GetOffset(), -2147483647 - 1);

  // 2^20 pages of 2^11 rows reach 2^31: an overflow, never a wrapped offset.
  const Record beyond =
      NavRecordOf({{L"Страница", kI32, L"1048576"}, {L"РазмерСтраницы", kI64, L"2048"}});
  // 1048576 * 2048 = 2147483648 is one more than the largest 32-bit value. The exception is
  // compared by its type and by its text, which quotes the product.
  const testing::Outcome overflow = testing::OutcomeOf([&] { Navigation{beyond}; });
  EXPECT_EQ(overflow,
            (testing::Outcome{testing::NameOf<Exception>(),
                              L"Выход за пределы допустимых значений! При конвертации значения "
                              L"2147483648, произошло переполнение"}));
  // A product beyond 64 bits too.
  const Record far = NavRecordOf(
      {{L"Страница", kI32, L"2147483647"}, {L"РазмерСтраницы", kI64, L"9223372036854775807"}});
  // Here the product does not even fit 64 bits, so multiplying first and checking the range
  // afterwards would not be enough.
  const testing::Outcome far_outcome = testing::OutcomeOf([&] { Navigation{far}; });
  EXPECT_EQ(far_outcome.type, testing::NameOf<Exception>());
  // A search from the end limited to position 0 is a prefix test. The number that follows is left
  // open, because the product has no 64-bit value to quote.
  EXPECT_EQ(far_outcome.details.rfind(L"Выход за пределы допустимых значений!", 0), 0u)
      << testing::Utf8Of(far_outcome.details);

  // A page number beyond 32 bits fails in the field's own read.
  Record wide = NavRecordOf({{L"Страница", kI64, L"4294967296"}, {L"РазмерСтраницы", kI64, L"1"}});
  // 4294967296 is 2^32. Cut down to 32 bits it would turn into page 0 and look valid, so the read
  // has to throw.
  EXPECT_EQ(testing::OutcomeOf([&] { Navigation{wide}; }).type, testing::NameOf<Exception>());
}

// The record form in field order with its types, and the navigation it gives back.
TEST(NavigationRecordForm, RoundTripsPageOffsetAndPosition) {
  struct Case {
    Navigation navigation;
    std::wstring record_text;
    std::vector<int> types;
  };
  auto keys = std::make_shared<Record>();
  keys->AddField(StringView(L"Код"), FieldType::String, 0).SetString(L"A-1");
  // The members of Page are the has-more flag, size, offset and number. The record form leaves the
  // offset out, and reading it back computes it again, so the literal must agree with itself: 25 *
  // 2 = 50. An offset that is not size times number would not survive the round trip.
  const Case cases[] = {
      {Navigation(Navigation::Page{true, 25, 50, 2}),
       L"{РазмерСтраницы: 25, Страница: 2, ЕстьЕще: true}",
       {FieldType::Int64, FieldType::Int64, FieldType::Boolean}},
      {Navigation(Navigation::Offset{false, 10, 40}), L"{Limit: 10, Offset: 40, ЕстьЕще: false}",
       {FieldType::Int64, FieldType::Int64, FieldType::Boolean}},
      {Navigation(Navigation::Position{true, 5, keys, dbi::before}),
       L"{Position: {Код: \"A-1\"}, Limit: 5, Order: \"before\", HaveMore: true}",
       {FieldType::Record, FieldType::Int64, FieldType::String, FieldType::Boolean}},
      {Navigation(Navigation::Position{false, 1, nullptr, dbi::both}),
       L"{Position: null, Limit: 1, Order: \"both\", HaveMore: false}",
       {FieldType::Record, FieldType::Int64, FieldType::String, FieldType::Boolean}},
      {Navigation(Navigation::Position{true, 2, nullptr, dbi::after}),
       L"{Position: null, Limit: 2, Order: \"after\", HaveMore: true}",
       {FieldType::Record, FieldType::Int64, FieldType::String, FieldType::Boolean}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record_text);
    const Record record = c.navigation.ToRecord();
    EXPECT_EQ(Format(L"%1%", record), c.record_text);
    std::vector<int> types;
    // Checks the types in field order, which the text form cannot show: Int32 and Int64 print
    // alike. The page number is written as Int64, though reading it back still requires a value
    // within 32 bits.
    record.ForEachField([&](const Field& f) { types.push_back(f.GetType()); });
    EXPECT_EQ(types, c.types);
    // The record form must be accepted by the reading constructor, so the attribute names and
    // order words it writes have to stay among those that constructor knows.
    const Navigation back(record);
    EXPECT_EQ(back, c.navigation);
    EXPECT_EQ(Format(L"%1%", back), Format(L"%1%", c.navigation));
  }
  // The position record is shared by the record form, not copied.
  const Record shared = cases[2].navigation.ToRecord();
  // Compared by address. A later change made through keys would therefore show in the navigation
  // and in this record form alike.
  EXPECT_EQ(&shared.GetField(StringView(L"Position")).GetRecord(), keys.get());
}

TEST(NavigationRecordForm, UnwritableOrdersAndKinds) {
  // The constructor takes the order as it comes. An unknown one is noticed only on writing, and
  // the record form and the text form refuse it with the same message.
  const Navigation odd(Navigation::Position{true, 5, nullptr, static_cast<dbi::NavigationOrder>(7)});
  const std::wstring e9 = L"Сериализация неожидаемого типа порядка навигации: 7";
  ExpectInternalError([&] { odd.ToRecord(); }, e9);
  ExpectInternalError([&] { Format(L"%1%", odd); }, e9);
  // The numbers in these messages are the kinds themselves, 3 for ntNULL and 4 for ntMULTI_ROOT.
  // Only the record form refuses them; as text both kinds print empty braces.
  ExpectInternalError([] { Navigation().ToRecord(); },
                      L"Сериализация неподдерживаемого типа навигации: 3");
  ExpectInternalError([] { Navigation(RecordSet()).ToRecord(); },
                      L"Сериализация неподдерживаемого типа навигации: 4");
}

// Roots over "id", a column that is not copied, "nav" and another column.
RecordSet RootsOf(const std::vector<Navigation>& navigations) {
  // The column order is relied on below: "nav" sits at index 2 here and at index 3 after the
  // conversion to a record set. An empty list gives a set with these columns and no rows.
  auto format = std::make_shared<RecordFormat>();
  format->AddField(StringView(L"id"), FieldType::Int64, 0);
  format->AddField(StringView(L"name"), FieldType::String, 0);
  format->AddField(StringView(L"nav"), FieldType::Navigation, 0);
  format->AddField(StringView(L"depth"), FieldType::Int32, 0);
  RecordSet roots(format);
  // Ids count up from 1, so tests can expect 1 for the first root.
  long id = 1;
  for (const Navigation& navigation : navigations) {
    Record& row = roots.AppendRow();
    row.GetMutableField(StringView(L"id")).SetInt64(id++);
    row.GetMutableField(StringView(L"name")).SetString(L"root");
    row.GetMutableField(StringView(L"nav")).SetNavigation(navigation);
    row.GetMutableField(StringView(L"depth")).SetInt32(3);
  }
  return roots;
}

TEST(NavigationRecordForm, RootsRecordSetCopiesOnlyIdAndNav) {
  const Navigation multi(RootsOf({Navigation(Navigation::Page{true, 10, 0, 0}),
                                  Navigation(Navigation::Offset{false, 5, 15})}));
  // The result has a format of its own in which "nav" is a Record column and comes last, after
  // "depth". Each navigation is written in its record form.
  const RecordSet set = multi.RootsToRecordSet();
  // "name" and "depth" are null although the rows hold "root" and 3, because the columns are kept
  // but their values are not carried over.
  EXPECT_EQ(Format(L"%1%", set),
            L"[{id: 1, name: null, depth: null, nav: {РазмерСтраницы: 10, Страница: 0, ЕстьЕще: "
            L"true}}, {id: 2, name: null, depth: null, nav: {Limit: 5, Offset: 15, ЕстьЕще: false}}]");
  EXPECT_EQ(set.GetFormat()->GetFieldFormat(3).GetType(), FieldType::Record);
  // The roots themselves are untouched.
  EXPECT_EQ(multi.GetRootsRecordSet().GetFormat()->GetFieldFormat(2).GetType(),
            FieldType::Navigation);

  auto format = std::make_shared<RecordFormat>();
  format->AddField(StringView(L"id"), FieldType::Int64, 0);
  RecordSet without_nav(format);
  without_nav.AppendRow().GetMutableField(StringView(L"id")).SetInt64(1);
  // Building the navigation and converting it run in one lambda, so the test pins the exception
  // for a missing "nav" column but not which of the two steps throws it.
  EXPECT_EQ(testing::OutcomeOf([&] { Navigation(without_nav).RootsToRecordSet(); }).type,
            testing::NameOf<FieldNameNotFoundException>());
  // The refusal names the property, RootsRecordSet, and not the method that was called.
  ExpectInternalError([] { Navigation().RootsToRecordSet(); },
                      L"Свойство RootsRecordSet недоступно для навигации с типом ntNULL");
}

// Every property of every kind: its value, or the refusal naming property and kind.
TEST(NavigationProperties, AvailabilityByKind) {
  auto keys = std::make_shared<Record>();
  // Listed in the order of the kinds' numbers, because the loop below uses one index for the kind,
  // its name and its expected value. A new kind has to be put at its own number in both arrays and
  // in each by_kind row.
  const Navigation kinds[] = {
      Navigation(Navigation::Page{true, 25, 50, 2}),
      Navigation(Navigation::Offset{false, 10, 40}),
      Navigation(Navigation::Position{true, 7, keys, dbi::both}),
      Navigation(),
      Navigation(RecordSet()),
  };
  const wchar_t* names[] = {L"ntPAGE", L"ntOFFSET", L"ntPOSITION", L"ntNULL", L"ntMULTI_ROOT"};
  using Read = std::wstring (*)(const Navigation&);
  struct Property {
    const wchar_t* name;
    Read read;
    const wchar_t* by_kind[5];  // null: refused
  };
  // The null kind is not refused throughout: it answers 0 for Limit, RecsOnPage and Page and false
  // for IsNext, but refuses the rest. A multi-root navigation answers only RootsRecordSet. Limit
  // on a page gives the page size, 25, while RecsOnPage is refused for offsets and positions,
  // which have a limit but no page. The order both reads as 2.
  const Property properties[] = {
      {L"Limit", [](const Navigation& n) { return std::to_wstring(n.GetLimit()); },
       {L"25", L"10", L"7", L"0", nullptr}},
      {L"RecsOnPage", [](const Navigation& n) { return std::to_wstring(n.GetRecsOnPage()); },
       {L"25", nullptr, nullptr, L"0", nullptr}},
      {L"Page", [](const Navigation& n) { return std::to_wstring(n.GetPage()); },
       {L"2", nullptr, nullptr, L"0", nullptr}},
      {L"Offset", [](const Navigation& n) { return std::to_wstring(n.GetOffset()); },
       {L"50", L"40", nullptr, nullptr, nullptr}},
      {L"IsNext", [](const Navigation& n) { return std::wstring(n.IsNext() ? L"true" : L"false"); },
       {L"true", L"false", L"true", L"false", nullptr}},
      {L"Position",
       [](const Navigation& n) { return std::wstring(n.GetPosition() ? L"record" : L"empty"); },
       {nullptr, nullptr, L"record", nullptr, nullptr}},
      {L"Order", [](const Navigation& n) { return std::to_wstring(n.GetOrder()); },
       {nullptr, nullptr, L"2", nullptr, nullptr}},
      {L"RootsRecordSet",
       [](const Navigation& n) { return std::to_wstring(n.GetRootsRecordSet().GetRowCount()); },
       {nullptr, nullptr, nullptr, nullptr, L"0"}},
  };
  // Eight properties against five kinds, so adding a property without deciding its answer for each
  // kind leaves a null, which is tested as a refusal.
  for (const Property& p : properties) {
    for (int kind = 0; kind < 5; ++kind) {
      SCOPED_TRACE(Format(L"%1% of %2%", p.name, names[kind]));
      EXPECT_EQ(kinds[kind].GetType(), kind);
      EXPECT_EQ(Navigation::TypeName(kinds[kind].GetType()), std::wstring(names[kind]));
      if (p.by_kind[kind]) {
        EXPECT_EQ(p.read(kinds[kind]), p.by_kind[kind]);
      } else {
        ExpectInternalError([&] { p.read(kinds[kind]); },
                            Format(L"Свойство %1% недоступно для навигации с типом %2%", p.name,
                                   names[kind]));
      }
    }
  }
  // A number outside the kinds gets a fallback name instead of an exception.
  EXPECT_EQ(Navigation::TypeName(static_cast<dbi::NavigationType>(9)), std::wstring(L"unknown"));
  EXPECT_TRUE(Navigation().IsNull());
  EXPECT_FALSE(kinds[0].IsNull());
}

TEST(NavigationValues, CopiesShareThePositionAndEqualityLooksAtEveryPart) {
  auto keys = std::make_shared<Record>();
  keys->AddField(StringView(L"id"), FieldType::Int64, 0).SetInt64(1);
  const Navigation position(Navigation::Position{true, 3, keys, dbi::after});
  Navigation copy = position;
  // Copying a navigation copies the pointer to the key record, not the record.
  EXPECT_EQ(copy.GetPosition().get(), keys.get());
  copy = copy;  // NOLINT: assigning to itself changes nothing
  EXPECT_EQ(copy.GetPosition().get(), keys.get());
  // Assignment may change the kind as well as the values: the copy was a position and is now a
  // page.
  copy = Navigation(Navigation::Page{true, 1, 0, 0});
  EXPECT_EQ(copy.GetType(), dbi::ntPAGE);

  // A separate record with the same content. That position equals equal below shows that keys are
  // compared by value and not by address.
  auto same_keys = std::make_shared<Record>(*keys, true, true);
  const Navigation equal(Navigation::Position{true, 3, same_keys, dbi::after});
  const Navigation empty_a(Navigation::Position{true, 3, nullptr, dbi::after});
  const Navigation empty_b(Navigation::Position{true, 3, nullptr, dbi::after});
  EXPECT_EQ(position, equal);
  EXPECT_NE(position, empty_a);
  EXPECT_EQ(empty_a, empty_b);
  // This line and the two after it each differ from empty_a in one part: the order, the has-more
  // flag, then the limit.
  EXPECT_NE(empty_a, Navigation(Navigation::Position{true, 3, nullptr, dbi::before}));
  EXPECT_NE(empty_a, Navigation(Navigation::Position{false, 3, nullptr, dbi::after}));
  EXPECT_NE(empty_a, Navigation(Navigation::Position{true, 4, nullptr, dbi::after}));
  EXPECT_EQ(Navigation(), Navigation());
  // The kind takes part in equality, so a null navigation is not equal to a page with default
  // members.
  EXPECT_NE(Navigation(), Navigation(Navigation::Page{}));
  // Only the page number differs. The offset is given as 0 in both, and a Page built directly
  // keeps what it was given.
  EXPECT_NE(Navigation(Navigation::Page{true, 1, 0, 0}), Navigation(Navigation::Page{true, 1, 0, 1}));
  EXPECT_NE(Navigation(Navigation::Offset{true, 1, 0}), Navigation(Navigation::Offset{true, 1, 2}));
  // The two root sets are built separately, so they are equal by their rows and not by identity.
  EXPECT_EQ(Navigation(RootsOf({Navigation()})), Navigation(RootsOf({Navigation()})));
  EXPECT_NE(Navigation(RootsOf({Navigation()})), Navigation(RootsOf({})));
}

TEST(NavigationTexts, NavigationsSortingListsAndResults) {
  auto keys = std::make_shared<Record>();
  keys->AddField(StringView(L"id"), FieldType::Int64, 0).SetInt64(7);
  keys->AddField(StringView(L"name"), FieldType::String, 0).SetString(L"a \"b\"");
  // The limit of -1 is printed as it stands: the rule that it must be positive is applied when
  // reading a record, not when an Offset is built directly. Null and multi-root navigations share
  // the text of empty braces with two spaces, so the text does not identify the kind.
  const std::pair<Navigation, std::wstring> navigations[] = {
      {Navigation(Navigation::Page{true, 25, 50, 2}),
       L"{ РазмерСтраницы: 25, Страница: 2, ЕстьЕще: true }"},
      {Navigation(Navigation::Offset{false, -1, 3}), L"{ Limit: -1, Offset: 3, ЕстьЕще: false }"},
      {Navigation(Navigation::Position{false, 4, keys, dbi::both}),
       L"{ Position: {id: 7, name: \"a \\\"b\\\"\"}, Limit: 4, Order: \"both\", HaveMore: false }"},
      {Navigation(Navigation::Position{true, 10, nullptr, dbi::before}),
       L"{ Position: null, Limit: 10, Order: \"before\", HaveMore: true }"},
      {Navigation(), L"{  }"},
      {Navigation(RootsOf({Navigation()})), L"{  }"},
  };
  for (const auto& [navigation, text] : navigations) EXPECT_EQ(Format(L"%1%", navigation), text);

  using List = std::vector<dbi::ColumnSortParameters>;
  // Both flags are numbers printed as booleans, and any value other than zero is true. The second
  // member gives o and the third gives l, so 0 and -5 print as o:false and l:true, and 2 and 1 as
  // true for both.
  const std::pair<List, std::wstring> lists[] = {
      {{}, L"[]"},
      {{{L"Дата", 1, 0}}, L"[{ l:false, n:\"Дата\", o:true }]"},
      {{{L"a\"b", 0, -5}, {L"", 2, 1}}, L"[{ l:true, n:\"a\"b\", o:false }, { l:true, n:\"\", o:true }]"},
  };
  for (const auto& [list, text] : lists) EXPECT_EQ(Format(L"%1%", list), text);

  // The argument type selects the kind: one bool gives IsNext, an integer a record count, two
  // bools the data on either side, a record set the roots. Passing 1 where true is meant would
  // thus produce a count.
  const std::pair<NavigationResult, std::wstring> results[] = {
      {NavigationResult(), L"None"},
      {NavigationResult(true), L"IsNext: true"},
      {NavigationResult(false), L"IsNext: false"},
      {NavigationResult(-1), L"RecCount: -1"},
      {NavigationResult(9223372036854775807L), L"RecCount: 9223372036854775807"},
      {NavigationResult(true, false), L"HaveDataBefore: true HaveDataAfter: false"},
      {NavigationResult(false, true), L"HaveDataBefore: false HaveDataAfter: true"},
      {NavigationResult(RecordSet()), L"MultiRoot: []"},
      {NavigationResult(RootsOf({Navigation()})),
       L"MultiRoot: [{id: 1, name: \"root\", nav: {  }, depth: 3}]"},
  };
  for (const auto& [result, text] : results) {
    EXPECT_EQ(Format(L"%1%", result), text);
    // The narrow stream must give the same text in UTF-8, so the two output forms are checked
    // against one expected string.
    std::ostringstream utf8;
    utf8 << result;
    EXPECT_EQ(utf8.str(), testing::Utf8Of(text));
  }
}

TEST(NavigationResults, GettersAnswerOnlyForTheirKind) {
  // Ordered by kind number like the names below, since the loop uses the kind as index into both
  // arrays.
  const NavigationResult results[] = {NavigationResult(), NavigationResult(true),
                                      NavigationResult(42), NavigationResult(true, false),
                                      NavigationResult(RootsOf({Navigation()}))};
  const wchar_t* names[] = {L"nrNONE", L"nrIS_NEXT", L"nrREC_COUNT", L"nrHAVE_DATA",
                            L"nrMULTI_ROOT"};
  struct Getter {
    const wchar_t* name;
    int kind;
    std::wstring (*read)(const NavigationResult&);
    const wchar_t* value;
  };
  // The names are those the refusals quote. std::to_wstring turns a bool into an int, so the
  // expected values are "1" and "0" and not words.
  const Getter getters[] = {
      {L"GetIsNext", 1, [](const NavigationResult& r) { return std::to_wstring(r.GetIsNext()); },
       L"1"},
      {L"GetRecCount", 2,
       [](const NavigationResult& r) { return std::to_wstring(r.GetRecCount()); }, L"42"},
      {L"HaveDataBefore", 3,
       [](const NavigationResult& r) { return std::to_wstring(r.HaveDataBefore()); }, L"1"},
      {L"HaveDataAfter", 3,
       [](const NavigationResult& r) { return std::to_wstring(r.HaveDataAfter()); }, L"0"},
      {L"RootsRecordSet", 4,
       [](const NavigationResult& r) { return std::to_wstring(r.RootsRecordSet().GetRowCount()); },
       L"1"},
  };
  for (int kind = 0; kind < 5; ++kind) {
    EXPECT_EQ(results[kind].GetType(), kind);
    EXPECT_EQ(NavigationResult::TypeName(results[kind].GetType()), names[kind]);
    // Each getter belongs to one kind, which makes 5 answers and 20 refusals. HaveDataBefore and
    // HaveDataAfter share kind 3 and must not answer for nrIS_NEXT, although that kind holds a
    // bool too.
    for (const Getter& g : getters) {
      SCOPED_TRACE(Format(L"%1% of %2%", g.name, names[kind]));
      if (g.kind == kind) {
        EXPECT_EQ(g.read(results[kind]), g.value);
        continue;
      }
      // The message gives the method, the kind it needs and the kind it met, in that order.
      // GetIsNext on a record count names nrIS_NEXT first and nrREC_COUNT second.
      ExpectInternalError([&] { g.read(results[kind]); },
                          Format(L"Чтение результата навигации неподходящего типа. Метод \"%1%\" "
                                 L"доступен только для NavigationResult типа \"%2%\", а был вызван "
                                 L"для типа \"%3%\"",
                                 g.name, names[g.kind], names[kind]));
    }
  }
  // Unlike Navigation::TypeName, which falls back to "unknown", this fallback includes the number.
  EXPECT_EQ(NavigationResult::TypeName(static_cast<dbi::NavigationResultType>(7)),
            L"Результат навигации типа 7");
}

TEST(NavigationResults, EqualityCopiesAndMoves) {
  EXPECT_EQ(NavigationResult(), NavigationResult());
  EXPECT_NE(NavigationResult(5), NavigationResult(6));
  // An int and a long both become a record count, so the literal's type makes no difference.
  EXPECT_EQ(NavigationResult(5), NavigationResult(5L));
  // A default result stores false, yet it is not an nrIS_NEXT false.
  EXPECT_NE(NavigationResult(), NavigationResult(false));
  // Together with the next line this covers each half of the pair: first only the data after
  // differs, then only the data before.
  EXPECT_NE(NavigationResult(true, false), NavigationResult(true, true));
  EXPECT_NE(NavigationResult(true, false), NavigationResult(false, false));
  EXPECT_EQ(NavigationResult(RootsOf({Navigation()})), NavigationResult(RootsOf({Navigation()})));
  // Sets with one row and with none differ even though both results are of the multi-root kind.
  EXPECT_NE(NavigationResult(RootsOf({Navigation()})), NavigationResult(RecordSet()));

  NavigationResult roots(RootsOf({Navigation(), Navigation()}));
  NavigationResult copy = roots;
  EXPECT_EQ(copy, roots);
  // The copy has roots of its own: changing them leaves the original alone.
  const_cast<RecordSet&>(copy.RootsRecordSet())
      .GetMutableRow(0)
      .GetMutableField(StringView(L"id"))
      .SetInt64(99);
  // The write above must show in the copy, otherwise the next check on the original would prove
  // nothing.
  EXPECT_NE(copy, roots);
  EXPECT_EQ(roots.RootsRecordSet().GetRow(0).GetField(StringView(L"id")).GetInt64(), 1);
  // The moved-to result keeps both rows. copy is not read again after this line, and the test says
  // nothing about its state.
  const NavigationResult moved = std::move(copy);
  EXPECT_EQ(moved.RootsRecordSet().GetRowCount(), 2u);
}

}  // namespace
}  // namespace quor
