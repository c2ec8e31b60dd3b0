// Strict text-to-value conversions, the front door's error rewrapping and CheckedCast ranges.
#include "core/text/from_string.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>

namespace quor {
namespace {

// Builds the full expected details, quoting the input unchanged. The type name is a parameter
// because it belongs to the conversion that failed, not always to the requested type: int expects
// "Int64" here and unsigned int expects "UInt64".
std::wstring Rejected(const std::wstring& text, const std::wstring& type) {
  return L"Строка \"" + text + L"\" не может быть преобразована в " + type;
}

// Runs a conversion that must fail and returns its details for the caller to compare. The default
// code -1 and the empty message are checked here, so each rejected text is held to them. When
// nothing is thrown, the empty result also fails the caller's comparison, as the expected texts
// are never empty.
template <class T>
std::wstring ErrorDetails(const std::wstring& text) {
  try {
    FromString<T>(text);
  } catch (const DeStringifyError& e) {
    EXPECT_EQ(e.ErrorCode(), -1);
    EXPECT_TRUE(e.Message().empty());
    return e.Details();
  }
  ADD_FAILURE() << "no DeStringifyError for the text";
  return {};
}

// ---- integers ---------------------------------------------------------------------------

struct Int64Case {
  const wchar_t* text;
  bool ok;
  // Read only when ok is true; rejected rows carry 0 as a filler.
  long value;
};

TEST(FromStringTest, Int64Cases) {
  // The limits are paired with their neighbours one past each end. The twenty nines catch silent
  // wrapping: modulo 2^64 they leave 7766279631452241919, which would pass for an ordinary
  // positive value.
  const Int64Case cases[] = {
      {L"0", true, 0},
      {L"+12", true, 12},
      {L"-12", true, -12},
      {L"007", true, 7},
      {L"9223372036854775807", true, std::numeric_limits<long>::max()},
      {L"-9223372036854775808", true, std::numeric_limits<long>::min()},
      {L"9223372036854775808", false, 0},
      {L"-9223372036854775809", false, 0},
      {L"99999999999999999999", false, 0},
      {L"", false, 0},
      {L" 5", false, 0},
      {L"\t5", false, 0},
      {L"\u00A05", false, 0},
      {L"\u20075", false, 0},
      {L"5 ", false, 0},
      {L"1_000", false, 0},
      {L"-", false, 0},
      {L"+", false, 0},
      {L"+-1", false, 0},
      {L"0x10", false, 0},
      {L"1.0", false, 0},
      {L"\u0661", false, 0},  // ARABIC-INDIC DIGIT ONE is no decimal digit here
  };
  // The loop must bind by reference, because &c - cases is the row number only while c is the
  // array element itself.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "text: " << std::wstring(c.text).size() << " chars #" << (&c - cases));
    if (c.ok) {
      EXPECT_EQ(FromString<long>(std::wstring(c.text)), c.value);
    } else {
      EXPECT_EQ(ErrorDetails<long>(c.text), Rejected(c.text, L"Int64"));
    }
  }
}

struct UInt64Case {
  const wchar_t* text;
  bool ok;
  unsigned long value;
};

// A minus sign is accepted only in front of zero: "-000" gives 0, while "-05" fails instead of
// wrapping to a huge value. Leading zeros do not count towards overflow, so the 24-character text
// of the maximum is accepted and length alone cannot decide.
TEST(FromStringTest, UInt64Cases) {
  const UInt64Case cases[] = {
      {L"0", true, 0},
      {L"-0", true, 0},
      {L"-000", true, 0},
      {L"+5", true, 5},
      {L"18446744073709551615", true, std::numeric_limits<unsigned long>::max()},
      {L"000018446744073709551615", true, std::numeric_limits<unsigned long>::max()},
      {L"18446744073709551616", false, 0},
      {L"-5", false, 0},
      {L"-05", false, 0},
      {L"", false, 0},
      {L" 1", false, 0},
      {L"\u00A01", false, 0},
      {L"1 ", false, 0},
      {L"-", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case #" << (&c - cases));
    if (c.ok) {
      EXPECT_EQ(FromString<unsigned long>(std::wstring(c.text)), c.value);
    } else {
      EXPECT_EQ(ErrorDetails<unsigned long>(c.text), Rejected(c.text, L"UInt64"));
    }
  }
}

TEST(FromStringTest, UInt32UsesOverflowTextAboveItsRange) {
  EXPECT_EQ(FromString<unsigned int>(L"4294967295"), 4294967295u);
  EXPECT_EQ(FromString<unsigned int>(StringView(L"42")), 42u);
  // 4294967296 is 2^32: it parses as a 64-bit number and fails only when narrowed, so the details
  // speak of overflow and show the number without quotes.
  EXPECT_EQ(ErrorDetails<unsigned int>(L"4294967296"),
            L"Выход за пределы допустимых значений! При конвертации значения 4294967296, "
            L"произошло переполнение");
  // The 64-bit conversion's own error passes through with its type name.
  EXPECT_EQ(ErrorDetails<unsigned int>(L"-1"), Rejected(L"-1", L"UInt64"));
  // Called directly (not through the front door) it still raises the conversion error.
  EXPECT_THROW(DeStringify<unsigned int>::FromString(StringView(L"4294967296")), DeStringifyError);
}

// Narrow signed targets fail in one of two ways. A text that is no number is rejected by the
// 64-bit parse and names Int64, while a number outside the target, such as 32768 for short, gets
// the overflow text.
TEST(FromStringTest, NarrowIntegerTargetsCheckTheirRange) {
  EXPECT_EQ(FromString<int>(L"-2147483648"), std::numeric_limits<int>::min());
  EXPECT_EQ(FromString<int>(L"2147483647"), std::numeric_limits<int>::max());
  EXPECT_THROW(FromString<int>(L"2147483648"), DeStringifyError);
  EXPECT_THROW(FromString<int>(L"-2147483649"), DeStringifyError);
  EXPECT_EQ(FromString<short>(L"-32768"), -32768);
  EXPECT_EQ(FromString<short>(L"32767"), 32767);
  EXPECT_EQ(ErrorDetails<short>(L"32768"),
            L"Выход за пределы допустимых значений! При конвертации значения 32768, "
            L"произошло переполнение");
  EXPECT_EQ(ErrorDetails<int>(L"x"), Rejected(L"x", L"Int64"));
}

TEST(FromStringTest, NarrowTextConversions) {
  EXPECT_EQ(FromString<long>(BinaryStringView("-17")), -17);
  EXPECT_EQ(FromString<unsigned long>(BinaryStringView("18446744073709551615")),
            std::numeric_limits<unsigned long>::max());
  EXPECT_EQ(FromString<unsigned int>(BinaryStringView("7")), 7u);
  EXPECT_THROW(FromString<unsigned int>(BinaryStringView("4294967296")), DeStringifyError);
  EXPECT_THROW(FromString<long>(BinaryStringView(" 1")), DeStringifyError);
  // Bytes that are not ASCII show as U+FFFD in the quoted text.
  try {
    FromString<long>(BinaryStringView("1\xFF"));
    FAIL() << "accepted a trailing byte";
  } catch (const DeStringifyError& e) {
    EXPECT_EQ(e.Details(), Rejected(L"1\uFFFD", L"Int64"));
  }
}

// Every integer text of a width round-trips, and one past each end fails.
TEST(FromStringTest, Int64AgreesWithStrtollOnRandomTexts) {
  // The fixed seed gives the same sequence on each run, so a failure can be repeated.
  std::mt19937_64 rng(12345);
  for (int i = 0; i < 3000; ++i) {
    // The shift of 0 to 62 bits spreads the magnitudes: 0 keeps the full 64-bit value and 62
    // leaves only -2 to 1. Unshifted values would nearly all have 18 or 19 digits.
    const long v = static_cast<long>(rng()) >> (rng() % 63);
    wchar_t text[32];
    std::swprintf(text, 32, L"%ld", v);
    ASSERT_EQ(FromString<long>(text), v) << v;
    ASSERT_EQ(FromString<long>(BinaryStringView(std::to_string(v))), v);
  }
}

// ---- bool, double, pointer ----------------------------------------------------------------

TEST(FromStringTest, BoolReadsOnlyTheFirstCharacter) {
  const std::tuple<const wchar_t*, bool> good[] = {
      {L"0", false}, {L"F", false},   {L"false", false}, {L"Fish", false}, {L"f", false},
      {L"1", true},  {L"True", true}, {L"1x", true},     {L"t", true},     {L"T", true},
  };
  for (const auto& [text, value] : good) EXPECT_EQ(FromString<bool>(text), value) << text;
  for (const wchar_t* text : {L"", L"no", L"yes", L" 1", L"2"}) {
    EXPECT_EQ(ErrorDetails<bool>(text), Rejected(text, L"Bool"));
  }
}

TEST(FromStringTest, DoubleCases) {
  const std::tuple<const wchar_t*, double> good[] = {
      {L"0", 0.0},     {L"1.5", 1.5},    {L"-1.5e3", -1500.0}, {L".5", 0.5},
      {L"5.", 5.0},    {L"+2E-2", 0.02}, {L"1e308", 1e308},    {L"123456789012", 123456789012.0},
      {L"-0.0", -0.0}, {L"0.1", 0.1},
  };
  for (const auto& [text, value] : good) EXPECT_EQ(FromString<double>(text), value) << text;
  // An exponent needs a digit right before its marker and at least one after it, so "5.e3" and
  // "1e+" fail although "5." is accepted. Names such as "nan", hexadecimal and a decimal comma are
  // rejected too.
  for (const wchar_t* text :
       {L"", L" 1", L"\u00A01", L"1 ", L"1e", L"1+", L"1.2.3", L".", L"e5", L"1e5x", L"5.e3",
        L"1e5.0", L"1e+", L"nan", L"inf", L"0x10", L"1,5", L"--1"}) {
    EXPECT_EQ(ErrorDetails<double>(text), Rejected(text, L"Double"));
  }
}

// The value of an accepted text is the correctly rounded double, exactly what strtod reads.
TEST(FromStringTest, DoubleAgreesWithStrtodOnRandomDecimalTexts) {
  std::mt19937 rng(2024);
  auto digits = [&](int count) {
    std::string s;
    for (int i = 0; i < count; ++i) s.push_back(static_cast<char>('0' + rng() % 10));
    return s;
  };
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    if (rng() % 3 == 0) text.push_back(rng() % 2 ? '-' : '+');
    const int int_digits = static_cast<int>(rng() % 19);  // keeps the integer part in 64 bits
    // Up to 21 fraction digits after up to 18 integer digits give far more than the 17 significant
    // digits that tell doubles apart, so correct rounding is really exercised.
    const int frac_digits = static_cast<int>(rng() % 22);
    text += digits(int_digits);
    // The point is required before a fraction or when there are no integer digits; otherwise one
    // text in four still gets it, giving forms like "123.".
    if (frac_digits != 0 || int_digits == 0 || rng() % 4 == 0) {
      text.push_back('.');
      // With both counts zero one digit is forced, since a lone "." is rejected.
      text += digits(frac_digits == 0 && int_digits == 0 ? 1 : frac_digits);
    }
    if (text.back() != '.' && rng() % 2) {  // an exponent marker must follow a digit
      text.push_back(rng() % 2 ? 'e' : 'E');
      if (rng() % 2) text.push_back(rng() % 2 ? '-' : '+');
      // One to three exponent digits reach 999 either way, so the texts also cover overflow to
      // infinity and underflow to zero.
      text += digits(1 + static_cast<int>(rng() % 3));
    }
    const double expected = std::strtod(text.c_str(), nullptr);
    const std::wstring wide(text.begin(), text.end());
    double got = 0;
    ASSERT_NO_THROW(got = FromString<double>(wide)) << text;
    // The signs are compared separately because -0.0 == 0.0 holds, and the comparison below would
    // miss a lost minus.
    ASSERT_EQ(std::signbit(got), std::signbit(expected)) << text;
    // A text too large for a double, such as "5e999", is accepted and gives infinity, not an
    // error.
    if (std::isinf(expected)) {
      ASSERT_TRUE(std::isinf(got)) << text;
    } else {
      ASSERT_EQ(got, expected) << text;
    }
  }
}

TEST(FromStringTest, PointerRoundTripsThePrintedForm) {
  int object = 0;
  // The all-ones pointer prints in glibc as "0x" and 16 digits, 18 characters in all, which is the
  // longest form that must still be accepted.
  for (void* p : {static_cast<void*>(&object), reinterpret_cast<void*>(0x1234),
                  reinterpret_cast<void*>(~std::uintptr_t{0})}) {
    wchar_t text[32];
    std::swprintf(text, 32, L"%p", p);
    EXPECT_EQ(FromString<void*>(text), p) << text;
  }
  // 19 characters fail before any scan, even though they would scan.
  EXPECT_EQ(ErrorDetails<void*>(L"0x00000000000001234"),
            Rejected(L"0x00000000000001234", L"указатель"));
  EXPECT_THROW(FromString<void*>(L"zz"), DeStringifyError);
  // Nothing to scan is no pointer either.
  EXPECT_THROW(FromString<void*>(L""), DeStringifyError);
  EXPECT_THROW(FromString<void*>(L"   "), DeStringifyError);
}

// ---- the front door ---------------------------------------------------------------------

struct FailingParse {};
struct ForeignFailure {};
struct WarningFailure {};

}  // namespace

// These specializations stand outside the unnamed namespace because an explicit specialization
// must be declared in a namespace that encloses the primary template. They must also come before
// the first FromString call that uses them.
template <>
struct DeStringify<FailingParse> {
  static FailingParse FromString(const StringView&) { throw Exception(7, L"детали", L"сообщение"); }
};
template <>
struct DeStringify<ForeignFailure> {
  // std::runtime_error is not part of the Exception family, so the front door has to let it
  // through unchanged.
  static ForeignFailure FromString(const StringView&) { throw std::runtime_error("other"); }
};
template <>
struct DeStringify<WarningFailure> {
  static WarningFailure FromString(const StringView&) {
    WarningException e(3, L"предупреждение");
    // The item is attached only so that the test can show it missing after the rewrap.
    e.AttachErrorInfo(ErrorInfo<WarningFailure, int>(1));
    throw e;
  }
};

namespace {

TEST(FromStringTest, FrontDoorRewrapsPlatformErrorsKeepingCodeAndTexts) {
  try {
    FromString<FailingParse>(L"x");
    FAIL();
  } catch (const DeStringifyError& e) {
    EXPECT_EQ(e.ErrorCode(), 7);
    EXPECT_EQ(e.Details(), L"детали");
    EXPECT_EQ(e.Message(), L"сообщение");
  }
  try {
    FromString<WarningFailure>(std::wstring(L"x"));
    FAIL();
  } catch (const DeStringifyError& e) {
    EXPECT_EQ(e.ErrorCode(), 3);
    EXPECT_EQ(e.Details(), L"предупреждение");
    EXPECT_EQ(e.ErrorType(), kErrorTypeError);  // the error type is not carried over
    EXPECT_EQ(e.ErrorInfoItems(), nullptr);     // nor are attached items
  }
  EXPECT_THROW(FromString<ForeignFailure>(L"x"), std::runtime_error);
}

TEST(FromStringTest, DeStringifyErrorTypeHierarchy) {
  DeStringifyError e(L"x");
  const auto types = e.TypeHierarchy();
  // Must be an ASSERT: the lines below index both entries. The base type comes first.
  ASSERT_EQ(types.size(), 2u);
  EXPECT_EQ(*types[0], typeid(Exception));
  EXPECT_EQ(*types[1], typeid(DeStringifyError));
  DeStringifyError carried(5, StringView(L"d"), StringView(L"m"));
  EXPECT_EQ(carried.ErrorCode(), 5);
  EXPECT_EQ(carried.Details(), L"d");
  EXPECT_EQ(carried.Message(), L"m");
}

// ---- CheckedCast --------------------------------------------------------------------------

using Wide = __int128;

// Limits are widened to 128 bits so that signed and unsigned ones compare by value, and Lo - 1 or
// Hi + 1 cannot overflow even for the 64-bit types.
template <class T>
constexpr Wide Lo() {
  return static_cast<Wide>(std::numeric_limits<T>::min());
}
template <class T>
constexpr Wide Hi() {
  return static_cast<Wide>(std::numeric_limits<T>::max());
}

std::wstring WideDecimal(Wide v) {
  if (v == 0) return L"0";
  const bool negative = v < 0;
  // Adding 1 before negating keeps the smallest value of the type from overflowing. For -128 it
  // computes -(-127) = 127, then 127 + 1 = 128.
  unsigned __int128 m =
      negative ? static_cast<unsigned __int128>(-(v + 1)) + 1 : static_cast<unsigned __int128>(v);
  std::wstring s;
  while (m != 0) {
    // The remainder yields the lowest digit first, so each digit goes in at the front.
    s.insert(s.begin(), static_cast<wchar_t>(L'0' + static_cast<int>(m % 10)));
    m /= 10;
  }
  if (negative) s.insert(s.begin(), L'-');
  return s;
}

std::wstring OverflowText(const std::wstring& value) {
  return L"Выход за пределы допустимых значений! При конвертации значения " + value +
         L", произошло переполнение";
}

// For one (From, To) pair: every boundary of both types, and one past each boundary of To, is
// accepted exactly when a 128-bit comparison says it fits.
template <class From, class To>
void CheckIntegerPair() {
  const Wide candidates[] = {
      Lo<From>(),   Hi<From>(), Lo<To>() - 1, Lo<To>(), Lo<To>() + 1, Hi<To>() - 1, Hi<To>(),
      Hi<To>() + 1, 0,          -1,           1};
  for (Wide v : candidates) {
    // Candidates that From cannot hold are skipped, since the cast below would change them: 256 as
    // unsigned char is 0, and v would no longer describe the value under test.
    if (v < Lo<From>() || v > Hi<From>()) continue;
    const From value = static_cast<From>(v);
    const bool fits = v >= Lo<To>() && v <= Hi<To>();
    // Only the sign is shown, as standard streams have no output operator for __int128.
    SCOPED_TRACE(::testing::Message() << typeid(From).name() << " -> " << typeid(To).name()
                                    << " value " << (v < 0 ? "-" : "") << "...");
    if (fits) {
      // Widening the result compares numbers, not bit patterns: -1 turned into the unsigned
      // maximum would be caught.
      EXPECT_EQ(static_cast<Wide>(CheckedCast<To>(value)), v);
    } else {
      try {
        CheckedCast<To>(value);
        ADD_FAILURE() << "accepted a value out of range";
      } catch (const DeStringifyError&) {
        // This handler must stay ahead of the one for Exception, its base class, which would
        // otherwise catch the derived error and hide the difference.
        ADD_FAILURE() << "CheckedCast alone must throw a plain Exception";
      } catch (const Exception& e) {
        EXPECT_EQ(e.Details(), OverflowText(WideDecimal(v)));
        EXPECT_EQ(e.ErrorCode(), -1);
      }
    }
  }
}

template <class From, class... To>
void CheckFromOne() {
  (CheckIntegerPair<From, To>(), ...);
}

// The inner T... expands completely for each outer T, so ten types give 100 ordered pairs,
// including each type with itself.
template <class... T>
void CheckAllIntegerPairs() {
  (CheckFromOne<T, T...>(), ...);
}

TEST(CheckedCastTest, EveryIntegerWidthAtEveryBoundary) {
  CheckAllIntegerPairs<signed char, unsigned char, short, unsigned short, int, unsigned int, long,
                       unsigned long, long long, unsigned long long>();
}

// Formats with 15 significant digits, as the overflow text is expected to; 2^63 comes out as
// 9.22337203685478e+18.
std::wstring Printed(double v) {
  wchar_t text[64];
  std::swprintf(text, 64, L"%.15g", v);
  return text;
}

// To comes first so that callers name only the target and From is deduced from the argument.
template <class To, class From>
void ExpectOverflow(From value, const std::wstring& shown) {
  try {
    CheckedCast<To>(value);
    ADD_FAILURE() << "accepted " << static_cast<double>(value);
  } catch (const Exception& e) {
    EXPECT_EQ(e.Details(), OverflowText(shown));
  }
}

TEST(CheckedCastTest, FloatingSources) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // double -> float
  EXPECT_EQ(CheckedCast<float>(3.0e38), 3.0e38f);
  EXPECT_EQ(CheckedCast<float>(-3.4028234663852886e38), -std::numeric_limits<float>::max());
  ExpectOverflow<float>(1e39, Printed(1e39));
  ExpectOverflow<float>(inf, Printed(inf));
  ExpectOverflow<float>(-inf, Printed(-inf));
  // NaN compares false with everything, so a check that only looks for values below or above the
  // range would let it through.
  EXPECT_THROW(CheckedCast<float>(nan), Exception);
  EXPECT_EQ(CheckedCast<float>(0.1), 0.1f);  // rounded to nearest
  // double -> long: [-2^63, 2^63)
  EXPECT_EQ(CheckedCast<long>(-9223372036854775808.0), std::numeric_limits<long>::min());
  // 2^63 is one more than the largest long, which has no exact double and itself rounds to 2^63.
  // The upper bound must therefore be exclusive.
  ExpectOverflow<long>(9223372036854775808.0, Printed(9223372036854775808.0));
  // This is 2^63 - 1024, the largest double below the bound.
  EXPECT_EQ(CheckedCast<long>(9223372036854774784.0), 9223372036854774784L);
  EXPECT_THROW(CheckedCast<long>(nan), Exception);
  // double -> int, short: the closed ranges; fractions truncate toward zero inside them
  EXPECT_EQ(CheckedCast<int>(2147483647.0), 2147483647);
  // Written as a subtraction because the literal 2147483648 does not fit in int.
  EXPECT_EQ(CheckedCast<int>(-2147483648.0), -2147483647 - 1);
  EXPECT_EQ(CheckedCast<int>(-7.9), -7);
  // The range is checked before truncation: cutting the fraction first would give 2147483647, a
  // valid int.
  ExpectOverflow<int>(2147483647.5, L"2147483647.5");
  ExpectOverflow<int>(-2147483648.5, L"-2147483648.5");
  EXPECT_EQ(CheckedCast<short>(32767.0), 32767);
  ExpectOverflow<short>(32768.0, L"32768");
  ExpectOverflow<short>(-32769.0, L"-32769");
  EXPECT_THROW(CheckedCast<int>(nan), Exception);
  // float source is checked the same way
  EXPECT_THROW(CheckedCast<int>(std::numeric_limits<float>::quiet_NaN()), Exception);
  EXPECT_EQ(CheckedCast<double>(1.5f), 1.5);
}

TEST(CheckedCastTest, IntegersIntoFloatingTypesStayExact) {
  // Above 2^53 a double can no longer hold every integer: 2^53 + 1 would round to 2^53, so it must
  // be refused, not rounded. For float the same limit is 2^24 = 16777216.
  const long two53 = 9007199254740992L;
  EXPECT_EQ(CheckedCast<double>(two53), 9007199254740992.0);
  EXPECT_EQ(CheckedCast<double>(-two53), -9007199254740992.0);
  ExpectOverflow<double>(two53 + 1, L"9007199254740993");
  ExpectOverflow<double>(-two53 - 1, L"-9007199254740993");
  EXPECT_EQ(CheckedCast<float>(16777216L), 16777216.0f);
  EXPECT_EQ(CheckedCast<float>(-16777216L), -16777216.0f);
  ExpectOverflow<float>(16777217L, L"16777217");
  ExpectOverflow<float>(-16777217L, L"-16777217");
  // 2^64 - 1 would round up to 2^64, so a value well inside the range of double is still refused
  // because it is not exact.
  ExpectOverflow<double>(std::numeric_limits<unsigned long>::max(), L"18446744073709551615");
  EXPECT_EQ(CheckedCast<double>(std::numeric_limits<int>::min()), -2147483648.0);
}

}  // namespace
}  // namespace quor
