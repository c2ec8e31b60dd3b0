// Exact decimals: text forms, conversions from doubles, integers and text, rounding of precision
// changes, comparison and multiplication.
#include "core/values/decimal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "core/text/exception.h"

namespace quor {
namespace {

// Checks exact decimals from conversion through rounding to arithmetic and moves. A decimal has
// either a set precision, to which incoming values are rounded, or an unset one that follows the
// digits of the value; many expectations depend on which applies. The helpers build decimals with
// unset precision, or run a callable and return the details of the Exception it throws. That last
// helper also requires error code -1, and returns a marker text when nothing was thrown, so a
// missing error shows up as a mismatch.
std::wstring DecimalDetailsOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    EXPECT_EQ(e.ErrorCode(), -1);
    return e.Details();
  }
  return L"<no exception>";
}

// The default constructor leaves the precision unset, so the text decides it: "12.345" gives three
// digits, and "12.30" gives one because the trailing zero is dropped.
Decimal Parse(const std::wstring& text) {
  Decimal d;
  d.FromString(text);
  return d;
}

// As with Parse, the precision is unset and is derived from the number.
Decimal FromDouble(double x) {
  Decimal d;
  d.FromDouble(x);
  return d;
}

TEST(DecimalTest, TextFormPlacesThePointByPrecision) {
  struct Case {
    std::wstring text;
    int precision;
    std::wstring expected;
  } cases[] = {
      {L"123.45", 2, L"123.45"}, {L"0.005", 3, L"0.005"}, {L"-0.005", 3, L"-0.005"},
      {L"0", 2, L"0.00"},        {L"7", 0, L"7"},         {L"1", 2, L"1.00"},
  };
  for (const auto& c : cases) {
    // The precision is set before the value, so "1" at precision 2 prints as 1.00 and "7" at
    // precision 0 prints without a point.
    Decimal d(c.precision);
    d.FromString(c.text);
    EXPECT_EQ(d.ToString(), c.expected);
    std::string narrow;
    StlContainerAllocator<std::string> window(narrow);
    d.ToString(window);
    window.Fit();
    // The narrow text holds only ASCII characters, so widening it one by one gives the same text.
    EXPECT_EQ(std::wstring(narrow.begin(), narrow.end()), c.expected);
  }
}

TEST(DecimalTest, FromDoubleKeepsAtMostFifteenSignificantDigitsBelow1e15) {
  // Rounding to fifteen digits can carry: 0.9999999999999999 has sixteen nines and becomes 1.0,
  // and 999999999999999.9 becomes 1000000000000000. The sixteen-digit 1234567890123456 is also
  // rounded, to 1234567890123460, while the seventeen-digit value keeps its digits.
  struct Case {
    double x;
    std::wstring text;
    std::int64_t natural_precision;
  } cases[] = {
      {0.1, L"0.1", 1},
      {0.05, L"0.05", 2},
      {123.456, L"123.456", 3},
      {-2.5, L"-2.5", 1},
      {1e-05, L"0.00001", 5},
      {3.14159, L"3.14159", 5},
      {0.9999999999999999, L"1.0", 1},
      {999999999999999.9, L"1000000000000000", 0},
      {1234567890123456.0, L"1234567890123460", 0},
      {12345678901234568.0, L"12345678901234568", 0},
      {1e20, L"100000000000000000000", 0},
      {0.12345678901234568, L"0.123456789012346", 15},
      {0.0, L"0", 0},
  };
  for (const auto& c : cases) {
    const Decimal d = FromDouble(c.x);
    EXPECT_EQ(d.ToString(), c.text) << c.x;
    EXPECT_EQ(d.Precision().precision, c.natural_precision) << c.x;
    // The precision found from a double is a natural one and must not count as set, or later
    // operations would round to it.
    EXPECT_FALSE(d.Precision().set);
  }
  EXPECT_EQ(DecimalDetailsOf([] { FromDouble(std::numeric_limits<double>::infinity()); }),
            L"Decimal: Failed to convert double value \"inf\": It has non-numeric value!");
}

TEST(DecimalTest, FromStringGrammar) {
  // A comma serves as the decimal point, outer blanks are skipped, and an exponent moves the
  // point: 12.345e2 becomes 1234.5. Leading zeros in the exponent do not count, so 1e0009 is 1
  // followed by nine zeros.
  struct Case {
    std::wstring text;
    std::wstring expected;
  } cases[] = {
      {L"12.30", L"12.3"},
      {L"1,5", L"1.5"},
      {L".5", L"0.5"},
      {L"5.", L"5"},
      {L"+007", L"7"},
      {L"-0.50", L"-0.5"},
      {L"1.5e3", L"1500"},
      {L"12.345e2", L"1234.5"},
      {L"1.5e-3", L"0.0015"},
      {L"1e0009", L"1000000000"},
      {L"  42  ", L"42"},
      {L"1E+2", L"100"},
      {L"123456789012345678901234567890.5", L"123456789012345678901234567890.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(Parse(c.text).ToString(), c.expected) << c.text;

  // The last text is a digit outside ASCII, which is refused. A text of blanks gets this general
  // message with its blanks quoted, while the empty text has a message of its own.
  for (const wchar_t* bad :
       {L"1e10000", L".", L"e5", L"1.2.3", L"   ", L"1e", L"--1", L"1x", L"٣"}) {
    EXPECT_EQ(DecimalDetailsOf([&] { Parse(bad); }),
              std::wstring(L"Decimal: Failed to parse from string \"") + bad + L"\"");
  }
  EXPECT_EQ(DecimalDetailsOf([] { Parse(L""); }), L"Decimal: Failed to initialize from empty string");
}

TEST(DecimalTest, FailedConversionLeavesTheTargetUnchanged) {
  Decimal d(2);
  d.FromString(L"3.14");
  // The failed parse must touch neither the value nor the precision set before it.
  EXPECT_THROW(d.FromString(L"junk"), Exception);
  EXPECT_EQ(d.ToString(), L"3.14");
  EXPECT_EQ(d.GetPrecision(), 2);
}

TEST(DecimalTest, TextConstructorRoundsToTwoDigits) {
  EXPECT_EQ(Decimal(StringView(L"1.235")).ToString(), L"1.24");
  // The default rounding moves halves away from zero, so the negative value mirrors the positive
  // one.
  EXPECT_EQ(Decimal(StringView(L"-1.235")).ToString(), L"-1.24");
  EXPECT_EQ(Decimal(StringView(L"7")).ToString(), L"7.00");
  EXPECT_EQ(Decimal(StringView(L"7")).GetPrecision(), 2);
}

TEST(DecimalTest, ToInt64RoundsHalvesTowardPlusInfinity) {
  // The results equal the floor of the value plus one half: -2.5 gives floor(-2.0) = -2, and -2.6
  // gives floor(-2.1) = -3. This differs from the text constructor, where negative halves move
  // away from zero.
  struct Case {
    const wchar_t* text;
    std::int64_t expected;
  } cases[] = {{L"2.5", 3}, {L"-2.5", -2}, {L"2.4", 2}, {L"-2.6", -3}, {L"0.5", 1}, {L"-0.5", 0}};
  for (const auto& c : cases) EXPECT_EQ(Parse(c.text).ToInt64(), c.expected) << c.text;
  // This is 2^63, one more than the largest 64-bit signed integer.
  EXPECT_THROW(Parse(L"9223372036854775808").ToInt64(), Exception);
}

TEST(DecimalTest, SetPrecision) {
  Decimal d = Parse(L"1.005");
  // 1024 is the largest precision accepted; 1025 throws.
  d.SetPrecision(1024);
  EXPECT_EQ(d.GetPrecision(), 1024);
  EXPECT_EQ(DecimalDetailsOf([&] { d.SetPrecision(1025); }),
            L"Maximal precision is 1024 but try to set 1025");
  Decimal e(3);
  e.FromString(L"1.234");
  // -1 makes the precision unset and keeps the digits, so the value still prints as 1.234.
  e.SetPrecision(-1);
  EXPECT_EQ(e.GetPrecision(), -1);
  EXPECT_EQ(e.ToString(), L"1.234");
  e.SetPrecision(1, kRoundDown);
  EXPECT_EQ(e.ToString(), L"1.2");
  Decimal f = Parse(L"-1.25");
  // Halfway between -1.2 and -1.3, this mode picks the one nearer zero.
  f.SetPrecision(1, kRoundHalfTowardZero);
  EXPECT_EQ(f.ToString(), L"-1.2");
}

TEST(DecimalTest, ComparisonAlignsPrecisionsOnCopies) {
  const Decimal a = Parse(L"1.5");
  const Decimal b = Parse(L"1.50");
  Decimal c(2);
  c.FromString(L"1.5");
  EXPECT_TRUE(a == c);
  // Comparing needs both sides at one precision; a must still have its own single digit
  // afterwards, because only copies are aligned.
  EXPECT_EQ(a.Precision().precision, 1);
  EXPECT_TRUE(Parse(L"1.49") < a);
  EXPECT_FALSE(a < b);
  // At three digits the comparison is -3.000 against -2.999.
  EXPECT_TRUE(Parse(L"-3") < Parse(L"-2.999"));
}

TEST(DecimalTest, IntegerAndFractionalParts) {
  const Decimal d = Parse(L"-12.345");
  // The value is cut toward zero, not floored to -13, and both parts keep the sign, so -12 and
  // -0.345 add up to the original.
  EXPECT_EQ(d.IntegerPart().ToString(), L"-12");
  EXPECT_EQ(d.FractionalPart().ToString(), L"-0.345");
  EXPECT_EQ(Parse(L"12.345").FractionalPart().ToString(), L"0.345");
}

TEST(DecimalTest, ToDouble) {
  EXPECT_DOUBLE_EQ(Parse(L"123.456").ToDouble(), 123.456);
  EXPECT_DOUBLE_EQ(Parse(L"-0.001").ToDouble(), -0.001);
  EXPECT_EQ(Parse(L"0").ToDouble(), 0.0);
  // More fraction digits than a double can scale: rounded to 308 digits first.
  EXPECT_DOUBLE_EQ(Parse(L"0." + std::wstring(400, L'9')).ToDouble(), 1.0);
  // The 301 fraction digits stay within the 308 limit, and the last one is far too small to change
  // a double near 2.
  EXPECT_DOUBLE_EQ(Parse(L"2." + std::wstring(300, L'0') + L"1").ToDouble(), 2.0);
  // 10^400 exceeds the largest double, about 1.8 * 10^308, so the conversion throws instead of
  // returning infinity.
  const std::wstring huge = L"1" + std::wstring(400, L'0');
  EXPECT_EQ(DecimalDetailsOf([&] { Parse(huge).ToDouble(); }),
            L"Decimal: Failed to convert value " + huge + L" to double");
}

TEST(DecimalTest, FromInt64) {
  Decimal fixed(3);
  // With a set precision the second argument counts units of the last digit: 5 at precision 3
  // means 0.005, not 0.5.
  fixed.FromInt64(12, 5);
  EXPECT_EQ(fixed.ToString(), L"12.005");
  // 12345 has more digits than the precision allows, and the leading three remain.
  fixed.FromInt64(12, 12345);
  EXPECT_EQ(fixed.ToString(), L"12.123");
  // The fraction is passed as a positive number and takes the sign of the integer part.
  fixed.FromInt64(-12, 5);
  EXPECT_EQ(fixed.ToString(), L"-12.005");
  fixed.FromInt64(0, 0);
  EXPECT_EQ(fixed.ToString(), L"0.000");
  Decimal natural;
  // With no set precision the fraction's own digits are used, so 34 means 0.34.
  natural.FromInt64(12, 34);
  EXPECT_EQ(natural.ToString(), L"12.34");
  // The magnitude of INT64_MIN does not fit in a signed 64-bit integer, so it cannot be obtained
  // by simple negation.
  natural.FromInt64(INT64_MIN, 0);
  EXPECT_EQ(natural.ToString(), L"-9223372036854775808");
}

TEST(DecimalTest, MultiplyChoosesPrecisionByPolicy) {
  // Unset precisions: the product keeps the larger precision; an unset choice never drops digits.
  const Decimal a = Parse(L"1.5");   // precision 1, not set
  const Decimal b = Parse(L"2.25");  // precision 2, not set
  // The exact product is 3.375. With neither precision set, each policy keeps two digits, the
  // larger of 1 and 2, which rounds to 3.38.
  for (int policy = 0; policy < 4; ++policy) {
    EXPECT_EQ(Decimal::Multiply(a, b, policy).ToString(), L"3.38") << policy;
  }
  // A set precision chosen by the policy rounds the product.
  Decimal fixed(1);
  fixed.FromString(L"1.5");
  // Policies 0 and 1 round to the set single digit, giving 3.4; 2 and 3 give two digits, 3.38. The
  // out-of-range policy 9 gives the same result as 0.
  struct Case {
    int policy;
    std::wstring expected;
  } cases[] = {{0, L"3.4"}, {1, L"3.4"}, {2, L"3.38"}, {3, L"3.38"}, {9, L"3.4"}};
  for (const auto& c : cases) {
    EXPECT_EQ(Decimal::Multiply(fixed, b, c.policy).ToString(), c.expected) << c.policy;
  }
  // Rounding down cuts 3.375 to 3.3.
  EXPECT_EQ(Decimal::Multiply(fixed, b, 1, kRoundDown).ToString(), L"3.3");
  // 1.5 times 1.5 is 2.25, kept at one digit. The half moves away from zero for both signs: 2.3
  // and -2.3.
  EXPECT_EQ(Decimal::Multiply(Parse(L"1.5"), Parse(L"1.5"), 2).ToString(), L"2.3");
  EXPECT_EQ(Decimal::Multiply(Parse(L"-1.5"), Parse(L"1.5"), 2).ToString(), L"-2.3");
}

TEST(DecimalTest, MoveLeavesZeroWithThePrecisionAndMoveAssignTakesValueAndPrecision) {
  Decimal a(2);
  a.FromString(L"1.25");
  Decimal b(std::move(a));
  EXPECT_EQ(b.ToString(), L"1.25");
  EXPECT_EQ(a.ToString(), L"0.00");  // NOLINT(bugprone-use-after-move): defined state
  Decimal c(4);
  c.FromString(L"9");
  // The target's precision of 4 is replaced along with its value; otherwise the text would be
  // 1.2500.
  c = std::move(b);
  EXPECT_EQ(c.ToString(), L"1.25");
  EXPECT_EQ(c.GetPrecision(), 2);
}

}  // namespace
}  // namespace quor
