// Byte data, narrow text, streams and the schema's type display names.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "data/records/field.h"
#include "data/records/field_exceptions.h"
#include "data/records/field_format.h"
#include "data/records/field_type_names.h"
#include "data/records/tests/cell_support.h"

namespace quor {
namespace {

using testing::LogCapture;
using testing::NameOf;
using testing::OutcomeOf;

// Feeds bytes, narrow text and streams into fields and reads them back, then checks the display
// names of the type ids. The field's type decides what narrow input means: a String decodes it, a
// number parses it and a Binary keeps the raw bytes. An id without a display name must both throw
// and leave one log record.
TEST(FieldBytesTest, NarrowTextIsWindows1251AndBinaryTakesTheBytes) {
  Field text(FieldType::String, nullptr, nullptr);
  text.SetString("\xC4\xE0", 2);
  EXPECT_EQ(text.GetString(), L"Да");
  Field number(FieldType::Int32, nullptr, nullptr);
  // The largest size_t stands for "up to the terminator", so the length need not be counted.
  number.SetString("42", static_cast<std::size_t>(-1));
  EXPECT_EQ(number.GetInt32(), 42);

  Field bytes(FieldType::Binary, nullptr, nullptr);
  const char data[] = {'a', 'b', '\0', 'c'};
  // The explicit length keeps the zero byte in the middle, giving four bytes.
  bytes.SetString(data, sizeof data);
  EXPECT_EQ(bytes.GetBinarySize(), 4u);
  // The array does not end in a zero byte; the one at index 2 stops the scan after "ab".
  bytes.SetString(data, static_cast<std::size_t>(-1));  // up to the NUL
  std::vector<char> out;
  EXPECT_EQ(bytes.CopyBinaryTo(out), 2u);
  EXPECT_EQ(std::string(out.begin(), out.end()), "ab");

  std::istringstream stream("0123456789");
  // Takes four of the ten characters in the stream.
  bytes.SetBinary(stream, 4);
  EXPECT_EQ(bytes.GetBinarySize(), 4u);
  bytes.SetBinary(std::vector<char>{'x'});
  // Each write replaces the earlier bytes instead of appending to them.
  EXPECT_EQ(bytes.GetBinarySize(), 1u);
  std::ostringstream written;
  EXPECT_EQ(bytes.WriteTo(written), 1);
  EXPECT_EQ(written.str(), "x");
  // Binary reads and writes are both refused for a String field.
  EXPECT_EQ(OutcomeOf([&] { text.GetBinarySize(); }).type, NameOf<FieldTypeMismatchException>());
  EXPECT_EQ(OutcomeOf([&] { text.SetBinary(std::vector<char>{'x'}); }).type,
            NameOf<FieldTypeMismatchException>());
}

TEST(FieldBytesTest, StreamsAndFiles) {
  Field number(FieldType::Int64, nullptr, nullptr);
  std::istringstream narrow("123");
  number.ReadFrom(narrow);
  EXPECT_EQ(number.GetInt64(), 123);
  std::wistringstream wide(L"-7");
  number.ReadFrom(wide);
  // Narrow and wide streams are both parsed as text, and the second read replaces 123.
  EXPECT_EQ(number.GetInt64(), -7);

  Field file(FieldType::File, nullptr, nullptr);
  BlobInfo info;
  info.name = L"a.txt";
  info.size = 3;
  file.SetBlobInfo(info);
  EXPECT_EQ(file.GetValue<BlobInfo>(), info);
  // Blob information belongs to a File field; an integer field refuses it.
  EXPECT_EQ(OutcomeOf([&] { number.SetBlobInfo(info); }).type,
            NameOf<FieldTypeMismatchException>());
}

TEST(FieldBytesTest, DisplayNamesAndTheUnknownId) {
  // Names are not unique: 5, 31 and 49 share one, so a name cannot be turned back into an id.
  const std::pair<int, const wchar_t*> names[] = {
      {1, L"Логическое"},         {2, L"Идентификатор"}, {5, L"Число целое"},
      {9, L"Деньги"},             {31, L"Число целое"},  {37, L"Текстовый массив"},
      {47, L"Вещественный массив"}, {49, L"Число целое"}, {59, L"Результат навигации"},
  };
  for (const auto& [id, name] : names) {
    const StringView view = FieldTypeDisplayName(id);
    EXPECT_EQ(std::wstring(view.data(), view.size()), name) << id;
  }
  int known = 0;
  for (int id = -1; id <= 61; ++id) {
    // A new capture for each id keeps its log records apart from those of the ids before it.
    LogCapture log;
    try {
      FieldTypeDisplayName(id);
      // Reached when the lookup did not throw, so it counts the known ids.
      ++known;
      EXPECT_TRUE(log.records().empty());
    } catch (const RPCTypeSystemExceptionConversionMap& e) {
      EXPECT_EQ(e.Details(), L"Неизвестная константа типа поля.");
      EXPECT_EQ(e.ErrorCode(), -1);
      // Fatal, because the next line indexes the first record.
      ASSERT_EQ(log.records().size(), 1u) << id;
      EXPECT_EQ(log.records()[0].second, L"Неизвестная константа типа поля.");
    }
  }
  // Of the 63 ids from -1 to 61, 50 have a name and 13 are refused. Adding a type in this range
  // changes the count.
  EXPECT_EQ(known, 50);
}

}  // namespace
}  // namespace quor
