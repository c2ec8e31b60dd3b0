// What the scalar cells do beyond the common rules: floating equality, money precision, the
// flag cell's NULL, the refusals, the file and XML cells, and the byte and wide streams.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "core/text/encoding.h"
#include "core/text/flags.h"
#include "core/values/decimal.h"
#include "core/values/time_of_day.h"
#include "data/records/field_exceptions.h"
#include "data/records/field_value.h"
#include "data/records/field_value_types.h"
#include "data/records/tests/cell_support.h"

namespace quor {
namespace {

using testing::CellHolder;
using testing::Holding;
using testing::NameOf;
using testing::Outcome;
using testing::OutcomeOf;

// A double cell holding ±inf or NaN equals its copy, so a record with one equals its copy.
TEST(ScalarCells, FloatingValuesEqualTheirCopies) {
  // Infinity minus infinity is NaN, so a comparison built on a difference would fail for the
  // infinities as well as for NaN. The last two values are the ordinary cases.
  const double values[] = {std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN(), 0.0, -1.5};
  for (const double value : values) {
    CellHolder a, b;
    a.Make(FieldType::Double, false, false, &value);
    // The copy goes through CopyFieldData, not through a second Make with the same number, so it
    // is the copying of a cell that is tested here.
    b.Build([&](void* s) { return CopyFieldData(s, FieldType::Double, a.get()); });
    EXPECT_TRUE(a->Equals(*b)) << value;
    EXPECT_TRUE(a->EqualValues(*b)) << value;
    EXPECT_FALSE(a->Less(*b)) << value;
  }
  CellHolder zero, negative_zero, nan;
  const double z = 0.0, nz = -0.0, n = std::nan("");
  zero.Make(FieldType::Double, false, false, &z);
  negative_zero.Make(FieldType::Double, false, false, &nz);
  nan.Make(FieldType::Double, false, false, &n);
  // The two zeros differ in their sign bit, so equality cannot be a comparison of raw bytes, even
  // though that would make a NaN equal to its copy.
  EXPECT_TRUE(zero->Equals(*negative_zero));
  EXPECT_FALSE(nan->Equals(*zero));
  // NaN and zero are unequal, yet neither is less than the other. Code that sorts cells must not
  // conclude from two false answers of Less that the cells are equal.
  EXPECT_FALSE(nan->Less(*zero));
  EXPECT_FALSE(zero->Less(*nan));
}

TEST(ScalarCells, MoneyKeepsThePrecisionOfItsDecimal) {
  const Decimal one_digit(1);
  CellHolder cell;
  // The cell takes its precision from the Decimal given here, and FromString then rounds to it:
  // one digit after the point.
  cell.Make(FieldType::Money, false, false, &one_digit);
  cell->FromString(L"1.55");
  EXPECT_EQ(cell->ToString(), L"1.6");
  // A tie rounds away from zero: -1.25 becomes -1.3. Rounding half to even would give -1.2, a
  // difference that 1.55 above does not show, since both rules turn it into 1.6.
  cell->FromString(L"-1.25");
  EXPECT_EQ(cell->ToString(), L"-1.3");
  // 1.50 at precision 2 equals 1.5 at precision 1.
  CellHolder two_digits;
  Holding(two_digits, FieldType::Money, L"1.5");
  cell->FromString(L"1.5");
  // The money cell made by Holding has two digits after the point, so 1.5 prints as 1.50.
  EXPECT_EQ(two_digits->ToString(), L"1.50");
  EXPECT_TRUE(two_digits->Equals(*cell));
  EXPECT_FALSE(two_digits->Less(*cell));
  // A wide stream keeps the precision; a byte stream gives precision 2.
  std::wistringstream wide(L"2.25");
  cell->ReadFromWide(wide);
  EXPECT_EQ(cell->ToString(), L"2.3");
  std::istringstream narrow("2.25");
  cell->ReadFrom(narrow);
  EXPECT_EQ(cell->ToString(), L"2.25");
  // A text that is no number leaves a NULL cell NULL and its decimal as it was.
  cell->SetNull();
  const Outcome outcome = OutcomeOf([&] { cell->FromString(L"abc"); });
  EXPECT_EQ(outcome.type, NameOf<Exception>());
  EXPECT_EQ(outcome.details, L"Decimal: Failed to parse from string \"abc\"");
  EXPECT_EQ(cell->Flags(), 0x3EBC0001u);
  // Stored reads the value whether or not the cell is NULL. The static_cast is not checked at run
  // time, so its type has to match the FieldType the cell was made with.
  EXPECT_EQ(static_cast<FieldValue<Decimal>*>(cell.get())->Stored().ToString(), L"2.25");
}

// For a text cell the word "null" is an ordinary four-letter value: it clears the NULL mark, the
// low bit of Flags, where a flag cell would set it.
TEST(ScalarCells, TextCellTakesNullAsText) {
  CellHolder cell;
  cell.MakeNull(FieldType::String);
  cell->FromString(L"null");
  EXPECT_EQ(cell->Flags(), 0x3EBC0000u);
  EXPECT_EQ(static_cast<FieldValue<std::wstring>*>(cell.get())->GetValue(), L"null");
  cell->FromString(L"");
  EXPECT_EQ(cell->ToString(), L"");
  // The second argument makes the cell read-only, and then even the text "null" is refused.
  cell.MakeNull(FieldType::String, true);
  EXPECT_EQ(OutcomeOf([&] { cell->FromString(L"null"); }).type,
            NameOf<FieldNotWritableException>());
}

TEST(ScalarCells, FlagCell) {
  CellHolder cell;
  // Only the first 32 characters are taken, one for each flag; the tail " and more" is ignored
  // without an error.
  Holding(cell, FieldType::Flags, L"++++++++++++++++++++++++++++++++ and more");
  EXPECT_EQ(cell->ToString(), std::wstring(32, L'+'));
  // "null" really makes it NULL, and forgets the flags.
  cell->FromString(L"null");
  EXPECT_EQ(cell->Flags(), 0x3EBC0001u);
  EXPECT_EQ(cell->ToString(), L"null");
  EXPECT_EQ(static_cast<FieldValue<TriFlags>*>(cell.get())->Stored().bits, 0u);
  // One character short of the 32 needed, so the length check answers.
  const Outcome short_text = OutcomeOf([&] { cell->FromString(std::wstring(31, L'+')); });
  EXPECT_EQ(short_text, (Outcome{NameOf<DeStringifyError>(),
                                 L"Строка недостаточной длины для преобразования в массив флагов!"}));
  // With "*" added the text is 32 characters long and passes the length check, so this error comes
  // from the last character.
  const Outcome bad_char = OutcomeOf([&] { cell->FromString(std::wstring(31, L'+') + L"*"); });
  EXPECT_EQ(bad_char, (Outcome{NameOf<DeStringifyError>(),
                               L"Недопустимый формат символа для преобразования во флаг!"}));
  // A word holding the invalid state 3 cannot be printed.
  const TriFlags invalid{3};
  // Make takes the word as it is, without checking its states; the error is raised when the cell
  // is printed.
  cell.Make(FieldType::Flags, false, false, &invalid);
  EXPECT_EQ(OutcomeOf([&] { cell->ToString(); }).details, L"Недопустимое значение флага!");
  // Flags order by their word.
  CellHolder other;
  // The texts differ in the first flag alone, so the order comes from the state of that flag: "-"
  // gives a smaller word than "+".
  Holding(other, FieldType::Flags, L"-???????????????????????????????");
  Holding(cell, FieldType::Flags, L"+???????????????????????????????");
  EXPECT_TRUE(other->Less(*cell));
  EXPECT_FALSE(cell->Less(*other));
}

TEST(ScalarCells, RefusalsAndTypesWithoutOrder) {
  CellHolder cell;
  cell.MakeNull(FieldType::Binary);
  // The refusal does not depend on the text: "null" and the empty string, which other cells
  // accept, fail in the same way as "abc".
  for (const wchar_t* text : {L"null", L"", L"abc"}) {
    const Outcome outcome = OutcomeOf([&] { cell->FromString(text); });
    EXPECT_EQ(outcome, (Outcome{NameOf<Exception>(),
                                L"Метод FieldValue<Binary>::FromString запрещен."}));
  }
  // Both cells are NULL, so these types refuse the comparison even when there are no values to
  // compare.
  for (int id : {FieldType::Xml, FieldType::FlagsMask, FieldType::Binary, FieldType::File,
                 FieldType::Void}) {
    CellHolder a, b;
    a.MakeNull(id);
    b.MakeNull(id);
    // Caught by hand because the code and the message are checked along with the details.
    try {
      a->Less(*b);
      // Without this line a Less that simply returned would pass the test unnoticed.
      ADD_FAILURE() << id;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Details(), L"No comparison supported for this field type") << id;
      EXPECT_EQ(e.ErrorCode(), -1);
      EXPECT_EQ(e.Message(), L"An internal server error occurred.\nPlease try again later.");
    }
  }
  // Less checks the other's class.
  CellHolder a, b;
  a.MakeNull(FieldType::Date);
  b.MakeNull(FieldType::Time);
  // Both cells are NULL here too, so the class of the other cell matters even when neither has a
  // value. The error is the one that a dynamic_cast to a reference throws.
  EXPECT_EQ(OutcomeOf([&] { a->Less(*b); }).type, NameOf<std::bad_cast>());
}

TEST(ScalarCells, FileAndBinaryValues) {
  CellHolder file;
  const BlobInfo blob{L"a.txt", L"text/plain", 12, L"id", L"url"};
  file.Make(FieldType::File, false, false, &blob);
  std::ostringstream out;
  // A file cell writes the fixed word BLOB, four bytes, and nothing of its description, so its
  // byte form cannot restore the value.
  EXPECT_EQ(file->WriteTo(out), 4);
  EXPECT_EQ(out.str(), "BLOB");
  // A byte-stream read leaves an empty description without reading; a wide one keeps it.
  std::wistringstream wide(L"ignored");
  file->ReadFromWide(wide);
  EXPECT_EQ(static_cast<FieldValue<BlobInfo>*>(file.get())->Stored(), blob);
  std::istringstream narrow("ignored");
  file->ReadFrom(narrow);
  EXPECT_EQ(static_cast<FieldValue<BlobInfo>*>(file.get())->Stored(), BlobInfo{});
  // tellg gives -1 on a failed stream, so 0 shows both that no byte was taken and that the stream
  // is still usable.
  EXPECT_EQ(narrow.tellg(), 0);

  CellHolder binary;
  binary.MakeNull(FieldType::Binary);
  // The length is passed because a std::string built from the bare literal would end at the zero
  // byte and hold only "a".
  std::istringstream bytes(std::string("a\0b", 3));
  binary->ReadFrom(bytes);
  EXPECT_EQ(binary->ToString(), L"Двоичные данные, 3 байт");
  std::ostringstream written;
  // ToString tells only the size, so the content, with its zero byte, is checked through WriteTo.
  EXPECT_EQ(binary->WriteTo(written), 3);
  EXPECT_EQ(written.str(), std::string("a\0b", 3));
  std::wistringstream ascii(L"xyz");
  binary->ReadFromWide(ascii);
  EXPECT_EQ(binary->ToString(), L"Двоичные данные, 3 байт");
  CellHolder copy;
  copy.Build([&](void* s) { return CopyFieldData(s, FieldType::Binary, binary.get()); });
  EXPECT_TRUE(copy->Equals(*binary));
}

TEST(ScalarCells, XmlDeclarationIsCompletedOnEveryStore) {
  const std::wstring declaration = L"<?xml version=\"1.0\" encoding=\"windows-1251\"?>";
  // Text without a declaration gets the whole default one; empty text, a named encoding and an
  // unclosed declaration stay as they are. A missing encoding goes in right after the version,
  // ahead of standalone, as XML requires. It is windows-1251, but utf-8 when the text begins with
  // the three characters EF BB BF, the UTF-8 byte order mark.
  const struct {
    std::wstring text;
    std::wstring stored;
  } cases[] = {
      {L"<a/>", declaration + L"<a/>"},
      {L"", L""},
      {L"<?xml version=\"1.0\" encoding=\"utf-8\"?><a/>",
       L"<?xml version=\"1.0\" encoding=\"utf-8\"?><a/>"},
      {L"<?XML version=\"1.0\"?><a/>", L"<?XML version=\"1.0\" encoding=\"windows-1251\"?><a/>"},
      {L"<?xml version=\"1.0\"", L"<?xml version=\"1.0\""},
      {L"\u00EF\u00BB\u00BF<?xml version=\"1.0\" standalone=\"yes\"?><a/>",
       L"\u00EF\u00BB\u00BF<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?><a/>"},
  };
  for (const auto& c : cases) {
    CellHolder cell;
    cell.MakeNull(FieldType::Xml);
    cell->FromString(c.text);
    EXPECT_EQ(cell->ToString(), c.stored);
    std::wistringstream wide(c.text);
    // Starting again from NULL keeps the result of FromString from passing for the result of the
    // wide read.
    cell.MakeNull(FieldType::Xml);
    cell->ReadFromWide(wide);
    EXPECT_EQ(cell->ToString(), c.stored);
  }
  CellHolder cell;
  cell.MakeNull(FieldType::Xml);
  std::istringstream narrow("<\xC4\xE0/>");  // "<Да/>" in Windows-1251
  // The bytes are decoded as Windows-1251 before the declaration is added: C4 E0 become "Да".
  cell->ReadFrom(narrow);
  EXPECT_EQ(cell->ToString(), declaration + L"<Да/>");
}

// Each cell's byte and wide stream forms: what WriteTo writes (and its count), and the value
// read back from those bytes and from the text form.
TEST(ScalarCells, StreamRoundTrips) {
  // The text fills the cell and the bytes are what it must write. They differ where the stream
  // form has its own rules: true is written as 1, -12.5 as -12.50, and Russian letters as one
  // Windows-1251 byte each, so "Да, нет" takes 7 bytes.
  const struct {
    int id;
    const wchar_t* text;
    std::string bytes;
  } cases[] = {
      {FieldType::Boolean, L"true", "1"},
      {FieldType::Int64, L"-9223372036854775808", "-9223372036854775808"},
      {FieldType::Double, L"0.25", "0.25"},
      {FieldType::Money, L"-12.5", "-12.50"},
      {FieldType::String, L"Да, нет", "\xC4\xE0, \xED\xE5\xF2"},
      {FieldType::Flags, L"+-??????????????????????????????", "+-??????????????????????????????"},
      {FieldType::Enum, L"-3", "-3"},
      {FieldType::Date, L"2024-02-29", "2024-02-29"},
      {FieldType::Time, L"23:59:59.000001", "23:59:59.000001"},
      {FieldType::DateTime, L"1999-12-31 23:59:59", "1999-12-31 23:59:59"},
      {FieldType::Link, L"77", "77"},
      {FieldType::Uuid, L"01234567-89ab-cdef-0123-456789abcdef",
       "01234567-89ab-cdef-0123-456789abcdef"},
      {FieldType::ObjectId, L"5,name", "5,name"},
      {FieldType::TimeInterval, L"P1DT2H3M4S", "P1DT2H3M4S"},
      {FieldType::Int64Array, L"1,null,-2", "1,null,-2"},
      {FieldType::StringArray, L"\"Да\",null", "\"\xC4\xE0\",null"},
      {FieldType::MoneyArray, L"1.50,null", "1.50,null"},
      {FieldType::TimeArray, L"null,10:00:00", "null,10:00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    CellHolder cell;
    Holding(cell, c.id, c.text);
    std::ostringstream out;
    // The stream is not empty beforehand, so WriteTo must count its own bytes and not report the
    // stream position: for true the stream holds "x1" and the count is 1.
    out << "x";
    EXPECT_EQ(cell->WriteTo(out), static_cast<long long>(c.bytes.size()));
    EXPECT_EQ(out.str(), "x" + c.bytes);

    CellHolder back;
    back.MakeNull(c.id);
    std::istringstream in(c.bytes);
    back->ReadFrom(in);
    // The cell was NULL before the read, so the cleared low bit shows that the read stored a
    // value.
    EXPECT_EQ(back->Flags(), 0x3EBC0000u);
    EXPECT_EQ(back->ToString(), cell->ToString());

    CellHolder wide_back;
    wide_back.MakeNull(c.id);
    std::wistringstream wide(cell->ToString());
    // A Boolean cell prints as a word, but its stream form is a digit, so the text is replaced
    // before the read.
    if (c.id == FieldType::Boolean) wide.str(L"1");
    wide_back->ReadFromWide(wide);
    EXPECT_EQ(wide_back->ToString(), cell->ToString());
  }
}

TEST(ScalarCells, FailedReadsLeaveTheCell) {
  // A number that cannot be extracted: the cell stays, the stream keeps its fail state.
  for (int id : {FieldType::Int64, FieldType::Double, FieldType::Boolean, FieldType::Enum,
                 FieldType::Link, FieldType::Uuid, FieldType::Void}) {
    SCOPED_TRACE(id);
    CellHolder cell;
    cell.MakeNull(id);
    std::istringstream narrow("zz");
    // No exception is expected from these types: the stream state is the only sign of failure, and
    // a caller has to check it.
    cell->ReadFrom(narrow);
    EXPECT_TRUE(narrow.fail());
    EXPECT_EQ(cell->Flags(), 0x3EBC0001u);
    std::wistringstream wide(L"zz");
    cell->ReadFromWide(wide);
    EXPECT_TRUE(wide.fail());
    EXPECT_EQ(cell->Flags(), 0x3EBC0001u);
  }
  // A wide text that does not parse: the error, and the cell as it was.
  for (int id : {FieldType::Date, FieldType::Time, FieldType::Money, FieldType::ObjectId,
                 FieldType::Int64Array, FieldType::TimeInterval, FieldType::Flags}) {
    SCOPED_TRACE(id);
    CellHolder cell;
    cell.MakeNull(id);
    std::wistringstream wide(L",x");
    // These types report bad text by throwing; "none" is the outcome when nothing was thrown.
    EXPECT_NE(OutcomeOf([&] { cell->ReadFromWide(wide); }).type, "none");
    EXPECT_EQ(cell->Flags(), 0x3EBC0001u);
    std::istringstream narrow(",x");
    EXPECT_NE(OutcomeOf([&] { cell->ReadFrom(narrow); }).type, "none");
    EXPECT_EQ(cell->Flags(), 0x3EBC0001u);
  }
  // A read into a read-only cell is refused after the read.
  CellHolder cell;
  cell.MakeNull(FieldType::Int64, true);
  std::istringstream in("5");
  EXPECT_EQ(OutcomeOf([&] { cell->ReadFrom(in); }).type, NameOf<FieldNotWritableException>());
  // The low bit is still set, so the 5 taken from the stream was not stored; the other bit of the
  // final 5 marks the read-only cell.
  EXPECT_EQ(cell->Flags(), 0x3EBC0005u);
  // An identifier is written in Windows-1251 but read as ASCII: a Russian name does not come back.
  Holding(cell, FieldType::ObjectId, L"5,Имя");
  std::ostringstream id_bytes;
  cell->WriteTo(id_bytes);
  EXPECT_EQ(id_bytes.str(), "5,\xC8\xEC\xFF");
  std::istringstream id_in(id_bytes.str());
  // The first letter was written as C8, which is above 7F, the last ASCII code, so decoding fails
  // before the cell is changed.
  EXPECT_EQ(OutcomeOf([&] { cell->ReadFrom(id_in); }).type, NameOf<EncodeException>());
  EXPECT_EQ(cell->ToString(), L"5,Имя");
  // A letter outside Windows-1251 cannot be written by a text cell.
  Holding(cell, FieldType::String, L"Қ");
  std::ostringstream out;
  EXPECT_EQ(OutcomeOf([&] { cell->WriteTo(out); }).type, NameOf<EncodeException>());
}

TEST(ScalarCells, TemporalOrders) {
  CellHolder not_a_date, date;
  not_a_date.Make(FieldType::Date, true, false);
  Holding(date, FieldType::Date, L"9999-12-31");
  // The date cell made without a value sorts after even 9999-12-31, so it comes last in ascending
  // order.
  EXPECT_TRUE(date->Less(*not_a_date));
  EXPECT_FALSE(not_a_date->Less(*date));

  const Time not_a_time = Time::NotADateTime();
  CellHolder nat, other, time;
  nat.Make(FieldType::Time, false, false, &not_a_time);
  other.Make(FieldType::Time, false, false, &not_a_time);
  Holding(time, FieldType::Time, L"10:00:00");
  // Times follow another rule than dates: not-a-time is neither before nor after 10:00:00. It
  // still equals another not-a-time, much as a NaN cell equals its copy.
  EXPECT_FALSE(nat->Less(*time));
  EXPECT_FALSE(time->Less(*nat));
  EXPECT_FALSE(nat->Less(*other));
  EXPECT_TRUE(nat->Equals(*other));
  EXPECT_FALSE(nat->Equals(*time));
}

}  // namespace
}  // namespace quor
