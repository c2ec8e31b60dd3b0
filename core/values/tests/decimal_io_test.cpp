// Stream operators of decimals and arrays of optional decimals.
#include "core/values/decimal_io.h"

#include <gtest/gtest.h>

#include <sstream>

#include "core/text/encoding.h"

namespace quor {
namespace {

// Checks that decimals and arrays of optional decimals pass through narrow and wide streams.
// Reading consumes one blank-delimited word and hands it to the parser, so what follows must stay
// in the stream, and a failed read must leave the target's old value. Array elements are kept at
// two digits unless SetPrecision changes them.
TEST(DecimalIoTest, NarrowReadTakesOnlyTheWord) {
  std::istringstream in("  12.5 abc");
  Decimal d;
  in >> d;
  EXPECT_EQ(d.ToString(), L"12.5");
  std::string rest;
  in >> rest;
  EXPECT_EQ(rest, "abc");  // nothing after the number was swallowed

  // The non-ASCII byte stands after the blank, outside the word, so it does no harm. In bad_word
  // it belongs to the word, and the read throws with e still 12.
  std::istringstream with_byte("12 \xE9");
  Decimal e;
  with_byte >> e;
  EXPECT_EQ(e.ToString(), L"12");

  std::istringstream bad_word("1\xE9");
  EXPECT_THROW(bad_word >> e, EncodeException);
  EXPECT_EQ(e.ToString(), L"12");
}

TEST(DecimalIoTest, ReadKeepsTheTargetsSetPrecision) {
  std::wistringstream in(L"1.235 junk");
  // Precision 2 is set beforehand, so 1.235 is rounded to 1.24 instead of keeping its three
  // digits.
  Decimal d(2);
  in >> d;
  EXPECT_EQ(d.ToString(), L"1.24");
  EXPECT_THROW(in >> d, Exception);
  EXPECT_EQ(d.ToString(), L"1.24");
}

TEST(DecimalIoTest, WriteIsUnformatted) {
  std::ostringstream out;
  // A width of 10 would pad the six characters with four blanks if the operator honoured it.
  out.width(10);
  Decimal d;
  d.FromString(L"-0.005");
  out << d;
  EXPECT_EQ(out.str(), "-0.005");
}

TEST(DecimalIoTest, ArraysInAscii) {
  OptArray<Decimal> items;
  items.emplace_back(Decimal(StringView(L"1.5")));
  items.emplace_back();
  items.emplace_back(Decimal(StringView(L"2")));
  std::ostringstream out;
  out << items;
  EXPECT_EQ(out.str(), "1.50,null,2.00");

  std::istringstream in("1.5,null,2 next");
  OptArray<Decimal> read;
  in >> read;
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[0]->ToString(), L"1.50");
  EXPECT_FALSE(read[1]);
  EXPECT_EQ(read[2]->GetPrecision(), 2);
  std::string rest;
  in >> rest;
  EXPECT_EQ(rest, "next");

  std::wistringstream wide(L"3.333,N");
  // Reading replaces the earlier three elements, so the size is 2 and not 5.
  wide >> read;
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0]->ToString(), L"3.33");

  read.SetPrecision(1);
  EXPECT_EQ(read[0]->ToString(), L"3.3");
  // For an array, -1 leaves the elements at their precision of 1.
  read.SetPrecision(-1);
  EXPECT_EQ(read[0]->GetPrecision(), 1);
  EXPECT_THROW(read.SetPrecision(1025), Exception);
}

}  // namespace
}  // namespace quor
