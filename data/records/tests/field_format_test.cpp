// Field formats: kinds and their comparisons, dictionaries, the flag word and the default value,
// the fits predicates and the compatibility table, moves and swaps.
#include "data/records/field_format.h"

#include <gtest/gtest.h>

#include <boost/uuid/uuid.hpp>
#include <string>
#include <utility>

#include "data/records/field_exceptions.h"
#include "data/records/tests/cell_support.h"

namespace quor {
namespace {

using testing::FormatOf;
using testing::NameOf;
using testing::Outcome;
using testing::OutcomeOf;

// Compared in full as the details of an Outcome, so a changed wording in the library breaks these
// tests just as a changed exception type does.
const std::wstring kWrongType = L"Неверный тип данных для формата поля!";
const std::wstring kNotInitialized = L"Интерфейс поля используется до инициализации!";

TEST(FieldFormatTest, FreshMoneyFormatsCarryTheirPrecisionAndOthersRefuseIt) {
  EXPECT_EQ(FormatOf(FieldType::Money).GetPrecision(), 2);
  // An array format is answered rather than refused: -1 is the precision it starts with, where a
  // Money format starts with 2.
  EXPECT_EQ(FormatOf(FieldType::MoneyArray).GetPrecision(), -1);
  FldFormat text = FormatOf(FieldType::String);
  EXPECT_EQ(OutcomeOf([&] { text.GetPrecision(); }).type,
            NameOf<FieldFormatInvalidTypeException>());
  EXPECT_EQ(OutcomeOf([&] { text.SetPrecision(3); }).type,
            NameOf<FieldFormatInvalidTypeException>());
}

TEST(FieldFormatTest, InitWithTypeSixtyLeavesTheFormatUninitialised) {
  FldFormat format = FormatOf(FieldType::Int32);
  // The format already holds Int32 data here. The refused Init does not bring that back: the
  // format ends up with no data at all, so a caller cannot go on using the old one after the
  // exception.
  EXPECT_EQ(OutcomeOf([&] { format.Init(L"x", FieldType(60), 0, nullptr, nullptr); }),
            (Outcome{NameOf<FieldFormatInvalidTypeException>(), kWrongType}));
  EXPECT_FALSE(format.IsInitialized());
  // Without data the yes/no questions answer false, while GetName has nothing to return and
  // raises.
  EXPECT_FALSE(format.IsEnum());
  EXPECT_FALSE(format.CanHold(1L));
  EXPECT_EQ(OutcomeOf([&] { format.GetName(); }),
            (Outcome{NameOf<InterfaceNotInitializedException>(), kNotInitialized}));
  // The kind-restricted forms release first, then refuse.
  FldFormat link = FormatOf(FieldType::Int32);
  EXPECT_EQ(OutcomeOf([&] { link.InitLink(L"l", FieldType::String, L"t", 0, nullptr, nullptr); })
                .type,
            NameOf<FieldFormatInvalidTypeException>());
  EXPECT_FALSE(link.IsInitialized());
}

TEST(FieldFormatTest, InitWithAnIdWithoutCellKeepsTheDataAndRaisesWhileBuildingTheDefault) {
  FldFormat format;
  // Unlike type 60 above, this id passes the format's own type check and fails only in the cell
  // factory. The data is in place by then, so the format counts as initialised and knows its type
  // while its default value has no cell.
  EXPECT_EQ(OutcomeOf([&] { format.Init(L"h", FieldType::Hierarchy, 0, nullptr, nullptr); }),
            (Outcome{NameOf<InvalidFieldTypeException>(), L"Неверный идентификатор типа поля!"}));
  EXPECT_TRUE(format.IsInitialized());
  EXPECT_EQ(format.GetType(), FieldType::Hierarchy);
  EXPECT_FALSE(format.DefaultValue().IsInitialized());
  // The constructor form releases everything it built before the error leaves.
  EXPECT_EQ(OutcomeOf([] { FldFormat f(nullptr, L"h", FieldType::Hierarchy, 0, nullptr, nullptr); })
                .type,
            NameOf<InvalidFieldTypeException>());
}

// Each row gives two formats and the expected answers of both comparisons. Where only the flags
// differ, Equals is false and EqualsIgnoringFlags is true; a difference in name, type, precision,
// link target or dictionary makes both false.
TEST(FieldFormatTest, EqualityOfTheFourKinds) {
  struct Case {
    const char* what;
    FldFormat a, b;
    bool equals, ignoring_flags;
  };
  auto money = [](int precision, std::uint32_t flags) {
    FldFormat f = FormatOf(FieldType::Money, flags);
    f.SetPrecision(precision);
    return f;
  };
  auto link = [](const wchar_t* target) {
    FldFormat f;
    f.InitLink(L"f", FieldType::Link, target, 0, nullptr, nullptr);
    return f;
  };
  auto dictionary = [](Dictionary entries, std::uint32_t flags) {
    FldFormat f;
    f.InitDictionary(L"f", FieldType::Enum, std::move(entries), flags, nullptr, nullptr);
    return f;
  };
  Case cases[] = {
      {"base, flags differ", FormatOf(FieldType::Int32, 1), FormatOf(FieldType::Int32, 0), false,
       true},
      {"base, names differ", FormatOf(FieldType::Int32, 0, L"a"),
       FormatOf(FieldType::Int32, 0, L"ab"), false, false},
      {"base, types differ", FormatOf(FieldType::Int32), FormatOf(FieldType::Int64), false, false},
      {"decimal, same", money(3, 0), money(3, 0), true, true},
      {"decimal, precision", money(3, 0), money(4, 0), false, false},
      {"decimal, flags", money(3, 0), money(3, 1), false, true},
      {"link, same target", link(L"t"), link(L"t"), true, true},
      {"link, other target", link(L"t"), link(L"u"), false, false},
      {"dictionary, same", dictionary({{1, L"a"}, {2, L"b"}}, 0),
       dictionary({{1, L"a"}, {2, L"b"}}, 0), true, true},
      {"dictionary, order", dictionary({{1, L"a"}, {2, L"b"}}, 0),
       dictionary({{2, L"b"}, {1, L"a"}}, 0), false, false},
      {"dictionary, flags", dictionary({{1, L"a"}}, 0), dictionary({{1, L"a"}}, 1), false, true},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.a.Equals(c.b), c.equals);
    EXPECT_EQ(c.a.EqualsIgnoringFlags(c.b), c.ignoring_flags);
    // Equality has to be symmetric, so the strict comparison is repeated with the sides exchanged.
    EXPECT_EQ(c.b.Equals(c.a), c.equals);
  }
  // Nested formats are not compared (the kinds directly: Record cells come with the records).
  const std::shared_ptr<RecordFormat> inner(reinterpret_cast<RecordFormat*>(8), [](auto*) {});
  // The inner pointer is a made-up non-null address with a deleter that does nothing. That works
  // only as long as Equals never follows it; a comparison that looked inside nested formats would
  // read address 8.
  EXPECT_TRUE(NestedFormat<20>(L"f", 0, inner).Equals(NestedFormat<20>(L"f", 0)));
  EXPECT_FALSE(NestedFormat<20>(L"f", 0).Equals(NestedFormat<20>(L"f", 1)));
  EXPECT_TRUE(NestedFormat<21>(L"f", 0).EqualsIgnoringFlags(NestedFormat<21>(L"f", 1)));
  FldFormat none, other;
  FldFormat some = FormatOf(FieldType::Int32);
  // Two formats without data are equal, but one without data never equals one that has it,
  // whichever side it stands on.
  EXPECT_TRUE(none.Equals(other));
  EXPECT_FALSE(none.Equals(some));
  EXPECT_FALSE(some.EqualsIgnoringFlags(none));
  FldFormat shared;
  shared.ShareData(some);
  EXPECT_TRUE(shared.Equals(some));
}

// Entries go in as 5, 1, 3 and are kept sorted by index. An entry whose index or name is already
// present is dropped without an exception, and the one stored first stays: index 3 keeps "c", not
// "x".
TEST(FieldFormatTest, DictionaryKeepsIndexOrderAndRefusesRepeats) {
  FldFormat format = FormatOf(FieldType::Enum, 0, L"цвет");
  format.AddDictionaryEntry(5, L"b");
  format.AddDictionaryEntry(1, L"a");
  format.AddDictionaryEntry(3, L"c");
  format.AddDictionaryEntry(3, L"x");  // index repeats
  format.AddDictionaryEntry(7, L"a");  // name repeats
  format.AddDictionaryEntry(0, L"");
  format.AddDictionaryEntry(9, L"");  // the empty name repeats
  EXPECT_EQ(format.GetDictionary(),
            (Dictionary{{0, L""}, {1, L"a"}, {3, L"c"}, {5, L"b"}}));
  EXPECT_EQ(format.GetDictionaryName(3), L"c");
  EXPECT_EQ(format.GetDictionaryIndex(L"b"), 5);
  EXPECT_TRUE(format.HasDictionaryName(L"a"));
  EXPECT_FALSE(format.HasDictionaryIndex(2));
  // Index 9 was offered above, but its empty name already belonged to index 0, so nothing was
  // stored under 9 and the lookup raises. The message quotes the field's name and the index asked
  // for.
  EXPECT_EQ(OutcomeOf([&] { format.GetDictionaryName(9); }),
            (Outcome{NameOf<ValueIsOutOfRangeException>(),
                     L"В поле \"цвет\" индексу \"9\" не соответствует ни одно имя из словаря "
                     L"флагов/перечисляемого."}));
  EXPECT_EQ(OutcomeOf([&] { format.GetDictionaryIndex(L"z"); }),
            (Outcome{NameOf<ValueIsOutOfRangeException>(),
                     L"В поле \"цвет\" имени \"z\" не соответствует ни один индекс из словаря "
                     L"флагов/перечисляемого."}));
  // A dictionary moved in is taken unchanged, repeats and order included.
  format.SetDictionary({{4, L"d"}, {2, L"d"}});
  EXPECT_EQ(format.GetDictionarySize(), 2u);
  // Both entries are named "d"; the lookup gives 4, the index of the first one in the order
  // supplied, not the lowest index.
  EXPECT_EQ(format.GetDictionaryIndex(L"d"), 4);
  FldFormat text = FormatOf(FieldType::String);
  EXPECT_EQ(OutcomeOf([&] { text.AddDictionaryEntry(1, L"a"); }).type,
            NameOf<FieldFormatInvalidTypeException>());
}

// Every id from 0 to 60 is offered to each format. The accepted ids are collected in rising order,
// so each expected list must be written in rising order too.
TEST(FieldFormatTest, CompatibleTypes) {
  struct Row {
    FieldType format;
    std::vector<int> accepts;
  };
  // Shared by the Int32 and Link rows: a link accepts exactly the ids an Int32 format accepts.
  const std::vector<int> numeric = {1, 2, 3, 4, 5, 6, 7, 8, 9, 14, 23};
  const Row rows[] = {
      {FieldType::Int32, numeric},
      {FieldType::Link, numeric},
      {FieldType::Date, {15, 16, 17, 57}},
      {FieldType::TimeInterval, {15, 16, 17, 57}},
      {FieldType::Flags, {0, 11, 12, 40}},
      {FieldType::File, {3, 4, 5, 6, 19}},
      {FieldType::Int64Array, {36, 38, 39}},
      {FieldType::Int32Array, {38, 39}},
      {FieldType::Int16Array, {38}},
      {FieldType::BooleanArray, {12, 40}},
      {FieldType::ObjectId, {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 14, 23, 48}},
      {FieldType::String, {11}},
  };
  for (const Row& row : rows) {
    FldFormat format = FormatOf(row.format);
    std::vector<int> accepted;
    for (int id = 0; id <= 60; ++id) {
      if (format.IsCompatibleType(id)) accepted.push_back(id);
    }
    EXPECT_EQ(accepted, row.accepts) << "format type " << row.format.id;
  }
}

// Checks sit on both sides of a limit where they can, since an off-by-one or a rounded bound shows
// only there.
TEST(FieldFormatTest, FitsPredicatesAtTheirBounds) {
  // 128 is one above the signed 8-bit maximum of 127, while a 16-bit field has room for it.
  EXPECT_FALSE(FormatOf(FieldType::Int8).CanHold(128L));
  EXPECT_TRUE(FormatOf(FieldType::Int16).CanHold(128L));
  // 16777216 is 2^24. A float has 24 significant bits, so 2^24 + 1 is the first whole number it
  // cannot represent.
  EXPECT_FALSE(FormatOf(FieldType::Float).CanHold(16777217));
  EXPECT_TRUE(FormatOf(FieldType::Float).CanHold(16777216));
  EXPECT_FALSE(FormatOf(FieldType::Int32).CanHold(2147483648.0));
  EXPECT_TRUE(FormatOf(FieldType::Int32).CanHold(2147483647.0));
  // This is 2^63, exact as a float and one above the largest Int64. The bound has to be strict:
  // that maximum itself rounds up to 2^63 when turned into a float.
  EXPECT_FALSE(FormatOf(FieldType::Int64).CanHold(9223372036854775808.0f));
  EXPECT_FALSE(FormatOf(FieldType::Enum).CanHold(static_cast<signed char>(-1)));
  EXPECT_FALSE(FormatOf(FieldType::Money).CanHold(true));
  EXPECT_FALSE(FormatOf(FieldType::Link).CanHold(true));
  // A Boolean format accepts even NaN, whereas an integer format has no value for it.
  EXPECT_TRUE(FormatOf(FieldType::Boolean).CanHold(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_FALSE(FormatOf(FieldType::Int64).CanHold(std::numeric_limits<double>::quiet_NaN()));
  // The range check on a double also turns infinity away, because it lies beyond the largest
  // finite float.
  EXPECT_FALSE(FormatOf(FieldType::Float).CanHold(std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(FormatOf(FieldType::Date).CanHold(1L));
}

TEST(FieldFormatTest, CanHoldOfATextAnswersWithoutThrowing) {
  EXPECT_TRUE(FormatOf(FieldType::Int32).CanHold(std::wstring(L"42")));
  EXPECT_FALSE(FormatOf(FieldType::Int32).CanHold(std::wstring(L"4x")));
  EXPECT_FALSE(FormatOf(FieldType::Int8).CanHold(L"300"));
  // A null text is empty, which no integer parse accepts.
  EXPECT_FALSE(FormatOf(FieldType::Int8).CanHold(static_cast<const wchar_t*>(nullptr)));
  EXPECT_TRUE(FormatOf(FieldType::String).CanHold(static_cast<const wchar_t*>(nullptr)));
  EXPECT_FALSE(FormatOf(FieldType::Money).CanHold(L""));
  EXPECT_FALSE(FldFormat().CanHold(L"1"));
  // For an Enum the text is looked up among the dictionary names, so the answer depends on the
  // entries and not on the type alone.
  FldFormat enumeration = FormatOf(FieldType::Enum);
  enumeration.AddDictionaryEntry(1, L"one");
  EXPECT_TRUE(enumeration.CanHold(L"one"));
  EXPECT_FALSE(enumeration.CanHold(L"two"));
}

TEST(FieldFormatTest, FlagBitsAndTheInvertedOption) {
  FldFormat format = FormatOf(FieldType::Int32);
  EXPECT_TRUE(format.GetOption7());  // bit 7 clear
  // The option is stored inverted: switching it off sets bit 7, giving 0x80, and a fresh flag word
  // of 0 means it is on.
  format.SetOption7(false);
  EXPECT_EQ(format.GetFlags(), 0x80u);
  format.SetPrimaryKey(true);
  format.SetOption10(true);
  format.SetOption1(true);
  // Bits 7, 2, 10 and 1 together make 0x486. Each setter must leave the bits of the others alone.
  EXPECT_EQ(format.GetFlags(), 0x80u | 0x4 | 0x400 | 0x2);
  // 66 modulo 64 is 2, the primary key bit set above.
  EXPECT_TRUE(format.GetFlag(64 + 2));  // taken modulo 64
  // Only bit 0 decides this, so a primary key alone does not make the format NOT NULL.
  EXPECT_TRUE(format.IsNullable());
  format.SetNotNull(true);
  EXPECT_FALSE(format.IsNullable());
  EXPECT_FALSE(FldFormat().IsNullable());
}

TEST(FieldFormatTest, SetFlagRebuildsTheDefaultAndDropsOneSetBefore) {
  FldFormat format = FormatOf(FieldType::Boolean);
  EXPECT_TRUE(format.DefaultValue().IsNull());
  Field source(FieldType::Boolean, nullptr, nullptr);
  source.SetBool(true);
  format.SetDefaultValue(source, true, nullptr);
  EXPECT_EQ(format.DefaultValue().ToString(), L"true");
  // Bit 0 is NOT NULL. Changing it builds the default cell anew, so the stored true is lost and
  // the type's own NOT NULL default, false, takes its place. Code that needs both must set the
  // flag first and the default afterwards.
  format.SetFlag(0, true);
  EXPECT_TRUE(format.DefaultValue().HasValue());
  EXPECT_EQ(format.DefaultValue().ToString(), L"false");
  EXPECT_TRUE(format.DefaultValue().IsNotNullable());
}

TEST(FieldFormatTest, DefaultsOfTheCurrentTimeAndOfANewUuid) {
  FldFormat stamp = FormatOf(FieldType::DateTime, 1u << 6);
  EXPECT_TRUE(stamp.HasDefaultValue());
  const DateTime before = DateTime::Now();
  // The time is taken when the field is created, not when the format is, so it must fall between
  // the two clock readings around this call.
  std::unique_ptr<Field> field = stamp.CreateField(nullptr);
  const DateTime after = DateTime::Now();
  ASSERT_TRUE(field->HasValue());
  EXPECT_LE(before.Ticks(), field->GetDateTime().Ticks());
  EXPECT_LE(field->GetDateTime().Ticks(), after.Ticks());

  // The flag on a String format writes nothing, not even the stored default.
  FldFormat text = FormatOf(FieldType::String, 1u << 6);
  Field value(FieldType::String, nullptr, nullptr);
  value.SetString(L"x");
  text.SetDefaultValue(value, true, nullptr);
  EXPECT_FALSE(text.HasDefaultValue());
  Field target(FieldType::String, nullptr, nullptr);
  text.ApplyDefault(target);
  EXPECT_TRUE(target.IsNull());

  // Bit 8 asks for a new uuid per field, so two fields made from the same format must differ.
  FldFormat id = FormatOf(FieldType::Uuid, 1u << 8);
  EXPECT_TRUE(id.HasDefaultValue());
  const boost::uuids::uuid a = id.CreateField(nullptr)->GetUuid();
  const boost::uuids::uuid b = id.CreateField(nullptr)->GetUuid();
  EXPECT_NE(a, b);
  // The high four bits of byte 6 hold a uuid's version.
  EXPECT_EQ(a.data[6] >> 4, 7);  // version 7
  EXPECT_EQ(a.variant(), boost::uuids::uuid::variant_rfc_4122);
}

TEST(FieldFormatTest, ANullDefaultClearsATargetThatHoldsAValue) {
  FldFormat format = FormatOf(FieldType::Int32);
  EXPECT_FALSE(format.HasDefaultValue());
  Field target(&format, nullptr, nullptr);
  target.SetInt32(5);
  // A null default is written like any other: the 5 is replaced by null instead of being left in
  // place.
  format.ApplyDefault(target);
  EXPECT_TRUE(target.IsNull());
}

TEST(FieldFormatTest, SetPrecisionRescalesTheDefault) {
  FldFormat format = FormatOf(FieldType::Money, 1);  // NOT NULL: the default holds 0.00
  format.SetPrecision(4);
  EXPECT_EQ(format.DefaultValue().ToString(), L"0.0000");
  FldFormat four = FormatOf(FieldType::Money);
  four.SetPrecision(4);
  Field source(&four, nullptr, nullptr);
  source.SetString(L"1.23456");
  EXPECT_EQ(source.ToString(), L"1.2346");
  format.SetDefaultValue(source, true, nullptr);
  // The stored default is rescaled along with the format: 1.2346 at four places becomes 1.235 at
  // three.
  format.SetPrecision(3);
  EXPECT_EQ(format.GetPrecision(), 3);
  EXPECT_EQ(format.DefaultValue().ToString(), L"1.235");
  // A rescale error leaves the precision as it was.
  EXPECT_NE(OutcomeOf([&] { format.SetPrecision(1025); }).type, "none");
  EXPECT_EQ(format.GetPrecision(), 3);
}

TEST(FieldFormatTest, SwapsAndMovesKeepEachDefaultBoundToItsFormat) {
  FldFormat a = FormatOf(FieldType::Int32, 1, L"a");
  FldFormat b = FormatOf(FieldType::String, 1, L"b");
  // The contents change places but the two objects stay where they are. Each default refers back
  // to its format by address, so after the swap it must point at the object that now holds it.
  a.Swap(b);
  EXPECT_EQ(a.GetName(), L"b");
  EXPECT_EQ(&a.DefaultValue().GetFormat(), &a);
  EXPECT_EQ(&b.DefaultValue().GetFormat(), &b);
  EXPECT_EQ(a.DefaultValue().GetType(), FieldType::String);

  FldFormat moved(std::move(a));
  // The source of a move is left without data, and asking it so is allowed.
  EXPECT_FALSE(a.IsInitialized());
  EXPECT_EQ(&moved.DefaultValue().GetFormat(), &moved);
  EXPECT_EQ(moved.DefaultValue().GetName(), L"b");

  FldFormat assigned = FormatOf(FieldType::Money, 0, L"m");
  assigned = std::move(moved);
  EXPECT_EQ(&assigned.DefaultValue().GetFormat(), &assigned);
  EXPECT_EQ(assigned.GetType(), FieldType::String);
  // Many moves through a vector keep every default bound (and clean under the sanitizers).
  std::vector<FldFormat> formats;
  // Growing the vector moves the formats to new addresses, and a default still pointing at the old
  // element would dangle.
  for (int i = 0; i < 40; ++i) formats.push_back(FormatOf(FieldType::Money, 1, L"m"));
  for (const FldFormat& f : formats) EXPECT_EQ(&f.DefaultValue().GetFormat(), &f);
}

TEST(FieldFormatTest, CopiesClonesAndSharedData) {
  FldFormat source = FormatOf(FieldType::Enum, 0, L"src");
  source.AddDictionaryEntry(2, L"two");
  // The flag after the source chooses between copying the data and sharing it: true gives equal
  // data at another address, false the same pointer.
  FldFormat deep(nullptr, source, true, nullptr, true, nullptr);
  EXPECT_TRUE(deep.Equals(source));
  EXPECT_NE(deep.Data(), source.Data());
  FldFormat shallow(nullptr, source, false, nullptr, true, nullptr);
  EXPECT_EQ(shallow.Data(), source.Data());
  std::unique_ptr<IFldFormat> clone = source.Clone(nullptr, nullptr);
  EXPECT_TRUE(clone->Equals(source));
  FldFormat renamed;
  // The name comes from the argument and the dictionary from the source. The name takes part in
  // equality, so the two formats differ even with flags ignored.
  renamed.InitFrom(L"other", source, nullptr, nullptr);
  EXPECT_EQ(renamed.GetName(), L"other");
  EXPECT_FALSE(renamed.EqualsIgnoringFlags(source));
  EXPECT_EQ(renamed.GetDictionary(), source.GetDictionary());
  FldFormat shared;
  shared.ShareData(source);
  // Sharing takes over the data only; no default cell is built for the sharing format.
  EXPECT_FALSE(shared.DefaultValue().IsInitialized());
  EXPECT_EQ(shared.GetName(), L"src");
  EXPECT_EQ(OutcomeOf([] { FldFormat().Clone(nullptr, nullptr); }).type,
            NameOf<InterfaceNotInitializedException>());
}

// A format whose data lives in storage the caller supplies (as a record format does).
TEST(FieldFormatTest, SuppliedStorageHoldsTheDataAndTheDefault) {
  alignas(kFldFmtDataAlignment) unsigned char data[256];
  alignas(kFieldDataAlignment) unsigned char cell[256];
  ASSERT_LE(FldFmtDataSize(FieldType::Money), sizeof data);
  {
    // With both buffers supplied, the data and the default cell are built inside them, and the
    // default reports that it does not own its storage. The inner block destroys the format while
    // the buffers still exist, as they must outlive it.
    FldFormat format(nullptr, L"m", FieldType::Money, 1, data, cell);
    EXPECT_EQ(static_cast<const void*>(format.Data()), static_cast<void*>(data));
    EXPECT_EQ(static_cast<const void*>(format.DefaultValue().GetData()),
              static_cast<void*>(cell));
    EXPECT_FALSE(format.DefaultValue().OwnsData());
  }
}

}  // namespace
}  // namespace quor
