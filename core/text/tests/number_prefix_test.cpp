// Number prefix scanners: the value read and the count of characters consumed.
#include "core/text/number_prefix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace quor::detail {
namespace {

// The tables pair a text with the value a scanner must return and the number of characters it must
// report as read. Each test walks its table through the wide scanner, and the two integer tests
// repeat rows through the narrow one. The count runs from the start of the text, so leading blanks
// and the sign are part of it. A text that is refused gives value 0 together with count 0, which
// tells it apart from a real zero such as "0" with count 1.
struct IntCase {
  const wchar_t* text;
  long value;
  std::size_t consumed;
};

TEST(NumberPrefixTest, SignedPrefixes) {
  const IntCase cases[] = {
      {L"42", 42, 2},
      {L"  -9223372036854775808", std::numeric_limits<long>::min(), 22},
      {L"9223372036854775807x", std::numeric_limits<long>::max(), 19},
      // One past the largest value stops before its last digit.
      {L"9223372036854775808", 922337203685477580, 18},
      {L"-9223372036854775809", -922337203685477580, 19},
      {L"\u00A0\u202F+7", 7, 4},
      {L"12 ", 12, 2},
      {L"", 0, 0},
      {L"   ", 0, 0},
      {L"-", 0, 0},
      {L"+x", 0, 0},
      {L"x1", 0, 0},
      {L"--1", 0, 0},
  };
  for (const auto& c : cases) {
    // No row expects 99, so a scanner that leaves the count unwritten on a refused text fails here
    // instead of passing on a leftover 0.
    std::size_t consumed = 99;
    EXPECT_EQ(ParseInt64Prefix(StringView(c.text), &consumed), c.value) << (&c - cases);
    EXPECT_EQ(consumed, c.consumed) << (&c - cases);
    // The narrow scanner agrees on ASCII text.
    const std::wstring wide(c.text);
    // Copying wchar_t to char one by one only works for ASCII, so the row with U+00A0 and U+202F
    // is left out of the narrow check.
    if (wide.find_first_not_of(L" +-0123456789x") == std::wstring::npos) {
      const std::string narrow(wide.begin(), wide.end());
      consumed = 99;
      EXPECT_EQ(ParseInt64Prefix(BinaryStringView(narrow), &consumed), c.value);
      EXPECT_EQ(consumed, c.consumed);
    }
  }
  EXPECT_EQ(ParseInt64Prefix(StringView(L"5"), nullptr), 5);  // the count is optional
}

struct UIntCase {
  const wchar_t* text;
  unsigned long value;
  std::size_t consumed;
};

TEST(NumberPrefixTest, UnsignedPrefixes) {
  // A minus is accepted only before zeros: "-000x" reads the sign and three zeros, count 4, while
  // "-05" is refused whole rather than read as "-0". On overflow the last digit stays unread, so
  // the 20 digits of 18446744073709551616 give 1844674407370955161 with count 19.
  const UIntCase cases[] = {
      {L"0", 0, 1},
      {L"-0", 0, 2},
      {L"-000", 0, 4},
      {L"-000x", 0, 4},
      {L"-5", 0, 0},
      {L"-05", 0, 0},
      {L" +18446744073709551615", std::numeric_limits<unsigned long>::max(), 22},
      {L"18446744073709551616", 1844674407370955161, 19},
      {L"0018", 18, 4},
      {L"+", 0, 0},
      {L"", 0, 0},
  };
  for (const auto& c : cases) {
    std::size_t consumed = 99;
    EXPECT_EQ(ParseUInt64Prefix(StringView(c.text), &consumed), c.value) << (&c - cases);
    EXPECT_EQ(consumed, c.consumed) << (&c - cases);
    const std::wstring wide(c.text);
    const std::string narrow(wide.begin(), wide.end());
    consumed = 99;
    EXPECT_EQ(ParseUInt64Prefix(BinaryStringView(narrow), &consumed), c.value);
    EXPECT_EQ(consumed, c.consumed);
  }
}

// Here the number must reach the end of the text. The prefix scanner takes "12 " as 12, but a
// trailing blank fails this form, and so does a value one past the largest.
TEST(NumberPrefixTest, TryParseInt64AllowsLeadingSpaceOnly) {
  EXPECT_EQ(TryParseInt64(StringView(L" 42")), std::make_pair(42L, true));
  EXPECT_FALSE(TryParseInt64(StringView(L"42 ")).second);
  EXPECT_FALSE(TryParseInt64(StringView(L"")).second);
  EXPECT_FALSE(TryParseInt64(StringView(L" ")).second);
  EXPECT_FALSE(TryParseInt64(StringView(L"9223372036854775808")).second);
  EXPECT_EQ(TryParseInt64(StringView(L"-9223372036854775808")),
            std::make_pair(std::numeric_limits<long>::min(), true));
}

struct DoubleCase {
  const wchar_t* text;
  double value;
  std::size_t consumed;
};

TEST(NumberPrefixTest, DoublePrefixes) {
  // A character foreign to numbers ends the prefix: "  -2.5E-3;" counts two blanks and seven
  // characters, 9, and stops at the semicolon. A misplaced sign, point or exponent refuses the
  // whole text instead.
  const DoubleCase cases[] = {
      {L"1e5x", 1e5, 3},
      {L".5", 0.5, 2},
      {L"5.", 5.0, 2},
      {L"  -2.5E-3;", -2.5e-3, 9},
      {L"\u00A03", 3.0, 2},
      {L"12 34", 12.0, 2},
      {L"0.1234567890123456789012345", 0.1234567890123456789012345, 27},
      {L"1e400", std::numeric_limits<double>::infinity(), 5},
      {L"1e-400", 0.0, 6},
      // Rejected as a whole, not read as a shorter prefix.
      {L"1e", 0, 0},
      {L"1e+", 0, 0},
      {L"1+", 0, 0},
      {L"1.2.3", 0, 0},
      {L".", 0, 0},
      {L"e5", 0, 0},
      {L"5.e3", 0, 0},
      {L"1e5e", 0, 0},
      {L"1e5.", 0, 0},
      {L"+-1", 0, 0},
      {L"", 0, 0},
      {L"   ", 0, 0},
      // A plain integer must fit 64 bits; with a fraction or an exponent any length reads.
      {L"99999999999999999999", 0, 0},
      {L"-99999999999999999999x", 0, 0},
      {L"99999999999999999999.5x", 99999999999999999999.5, 22},
      {L"10000000000000000000e-1", 1e18, 23},
      {L"1e99999999999999999999", std::numeric_limits<double>::infinity(), 22},
      {L"-1e-99999999999999999999", -0.0, 24},
  };
  for (const auto& c : cases) {
    std::size_t consumed = 99;
    // EXPECT_EQ compares doubles with ==, so the long fractions must give exactly the double of
    // the literal, not a near one.
    EXPECT_EQ(ParseDoublePrefix(StringView(c.text), &consumed), c.value) << (&c - cases);
    EXPECT_EQ(consumed, c.consumed) << (&c - cases);
  }
}

}  // namespace
}  // namespace quor::detail
