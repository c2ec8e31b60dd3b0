// Big integers: rounding of divisions by powers of ten (checked against Python's decimal
// module), range and text conversions, and the power cache.
#include "core/values/big_integer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "core/text/exception.h"

namespace quor {
namespace {

// FromDigits takes the sign apart from the digits, so a leading minus is cut off here and passed
// as a flag.
BigInteger Big(const std::wstring& text) {
  const bool negative = !text.empty() && text[0] == L'-';
  return BigInteger::FromDigits(negative, StringView(text).substr(negative ? 1 : 0));
}

// The public message and the code are checked on each call, so the tests compare only the details.
// If nothing is thrown, the returned marker matches no expected text and the comparison fails.
std::wstring DetailsOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    EXPECT_EQ(e.ErrorCode(), -1);
    EXPECT_EQ(e.Message(), L"An internal server error occurred.\nPlease try again later.");
    return e.Details();
  }
  return L"<no exception>";
}

TEST(BigIntegerTest, DivideByPow10RoundsByMode) {
  // The modes are, in order: up, down, toward zero, nearest with halves away from zero, and
  // nearest with halves toward zero. For -25 / 10, which is -2.5, they give -2, -3, -2, -3 and -2.
  struct Case {
    std::int64_t x;
    std::uint64_t n;
    std::int64_t expected[5];  // modes 0..4
  } cases[] = {
      {25, 1, {3, 2, 2, 3, 2}},          {-25, 1, {-2, -3, -2, -3, -2}}, {26, 1, {3, 2, 2, 3, 3}},
      {-5, 1, {0, -1, 0, -1, 0}},        {5, 1, {1, 0, 0, 1, 0}},        {4, 1, {1, 0, 0, 0, 0}},
      {-15000, 4, {-1, -2, -1, -2, -1}}, {7, 0, {7, 7, 7, 7, 7}},        {0, 5, {0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    for (int mode = 0; mode < 5; ++mode) {
      EXPECT_EQ(BigInteger::DivideByPow10(BigInteger(c.x), c.n, mode).ToInt64(), c.expected[mode])
          << c.x << " / 10^" << c.n << " mode " << mode;
    }
  }
  // Unknown modes truncate.
  EXPECT_EQ(BigInteger::DivideByPow10(BigInteger(-19), 1, 17).ToInt64(), -1);
}

TEST(BigIntegerTest, RoundingAgreesWithPythonDecimalOnRandomValues) {
  // The seed is fixed, so the generated cases stay the same from run to run.
  std::mt19937_64 rng(20261213);
  struct Case {
    std::wstring x;
    unsigned n;
  };
  std::vector<Case> cases;
  for (int i = 0; i < 400; ++i) {
    std::wstring digits;
    const int length = 1 + static_cast<int>(rng() % 60);
    for (int k = 0; k < length; ++k) digits.push_back(L'0' + static_cast<wchar_t>(rng() % 10));
    // Put exact halves in often: they are where the modes differ.
    const unsigned n = 1 + static_cast<unsigned>(rng() % 45);
    // The index size - n is the first digit that the division drops. With 1234567 and n = 3 it is
    // index 4, so the kept part is 1234.
    if (i % 4 == 0 && digits.size() > n) digits[digits.size() - n] = L'5';
    // Multiples of 8 are multiples of 4 too, so the first dropped digit is already a 5. Zeros
    // after it make an exact half: 1234500 / 10^3 is 1234.5.
    if (i % 8 == 0 && digits.size() > n) {
      for (size_t k = digits.size() - n + 1; k < digits.size(); ++k) digits[k] = L'0';
    }
    cases.push_back({(rng() % 2 ? L"-" : L"") + digits, n});
  }
  const std::string input = ::testing::TempDir() + "bigint_cases.txt";
  const std::string output = ::testing::TempDir() + "bigint_expected.txt";
  {
    // The inner block closes the file before Python starts, so no case is left in an unwritten
    // buffer.
    std::ofstream f(input);
    for (const auto& c : cases) f << std::string(c.x.begin(), c.x.end()) << ' ' << c.n << '\n';
  }
  // The numbers have at most 60 digits, so a precision of 200 keeps decimal from rounding before
  // the tested step. The modes are listed in the order of the numbers 0 to 4, and int() turns a
  // negative zero into 0.
  const std::string script =
      "import decimal,sys\n"
      "decimal.getcontext().prec=200\n"
      "modes=[decimal.ROUND_CEILING,decimal.ROUND_FLOOR,decimal.ROUND_DOWN,"
      "decimal.ROUND_HALF_UP,decimal.ROUND_HALF_DOWN]\n"
      "out=open(sys.argv[2],'w')\n"
      "for line in open(sys.argv[1]):\n"
      "  x,n=line.split()\n"
      "  v=decimal.Decimal(x).scaleb(-int(n))\n"
      "  out.write(' '.join(str(int(v.quantize(decimal.Decimal(1),rounding=m))) for m in modes)"
      "+'\\n')\n";
  const std::string script_path = ::testing::TempDir() + "bigint_oracle.py";
  // The temporary stream is destroyed at the end of this statement, which writes the script out
  // before it is run.
  std::ofstream(script_path) << script;
  ASSERT_EQ(std::system(("python3 " + script_path + " " + input + " " + output).c_str()), 0);
  std::ifstream expected(output);
  for (const auto& c : cases) {
    for (int mode = 0; mode < 5; ++mode) {
      // The results are read in the order the script wrote them, five for each case, so both loops
      // must keep that order. If the file ends early the text stays empty and the comparison
      // fails.
      std::string want;
      expected >> want;
      EXPECT_EQ(BigInteger::DivideByPow10(Big(c.x), c.n, mode).ToNarrowString(), want)
          << std::string(c.x.begin(), c.x.end()) << " / 10^" << c.n << " mode " << mode;
    }
  }
}

TEST(BigIntegerTest, ScalingAndModulo) {
  EXPECT_EQ(BigInteger::MultiplyByPow10(BigInteger(-12), 0).ToInt64(), -12);
  EXPECT_EQ(BigInteger::MultiplyByPow10(BigInteger(3), 25).ToString(),
            L"30000000000000000000000000");
  // The remainder is never negative here: -125 modulo 100 is 75, not -25.
  EXPECT_EQ(BigInteger::ModPow10(BigInteger(-125), 2).ToInt64(), 75);
  // 10^0 is 1, and nothing remains after dividing by 1.
  EXPECT_EQ(BigInteger::ModPow10(BigInteger(-125), 0).ToInt64(), 0);
  EXPECT_EQ(DetailsOf([] { BigInteger::Divide(BigInteger(1), BigInteger(), 3); }),
            L"BigInteger: Division by zero!");
}

TEST(BigIntegerTest, Int64RangeAndDigits) {
  EXPECT_EQ(Big(L"9223372036854775807").ToInt64(), INT64_MAX);
  // 2^63 fits in 64 signed bits only when negative: the same digits fail here and give INT64_MIN
  // with the sign set below.
  EXPECT_EQ(DetailsOf([] { Big(L"9223372036854775808").ToInt64(); }),
            L"BigInteger: The value \"9223372036854775808\" doesn't fit to Int64");
  EXPECT_EQ(BigInteger::FromDigits(true, L"9223372036854775808").ToInt64(), INT64_MIN);
  // Spaces around the digits are ignored, and an empty text counts as 0 even with the negative
  // flag.
  EXPECT_EQ(BigInteger::FromDigits(false, L"  0  ").ToInt64(), 0);
  EXPECT_EQ(BigInteger::FromDigits(true, L"").ToInt64(), 0);
  EXPECT_EQ(BigInteger::FromDigits(false, L"123456789012345678901234567890").ToString(),
            L"123456789012345678901234567890");
  EXPECT_EQ(DetailsOf([] { BigInteger::FromDigits(false, L"1234567890123456789x"); }),
            L"BigInteger: Failed to parse from string \"1234567890123456789x\": The string must "
            L"contain only digits");
  // The magnitude may use all 64 bits, beyond what a signed integer holds. A zero magnitude drops
  // the sign, so "-0" is never printed.
  EXPECT_EQ(BigInteger::FromSignAndMagnitude(true, UINT64_MAX).ToString(),
            L"-18446744073709551615");
  EXPECT_EQ(BigInteger::FromSignAndMagnitude(true, 0).ToString(), L"0");
}

TEST(BigIntegerTest, TextIntoWindowsEndsWhereTheTextEnds) {
  std::string narrow = "x=";
  StlContainerAllocator<std::string> window(narrow);
  // The result covers the number alone, without the "x=" that was already in the string.
  EXPECT_EQ(BigInteger(-100).ToString(window), "-100");
  // Fit cuts the string to the end of the written text, so its length should not be relied on
  // before this call.
  window.Fit();
  EXPECT_EQ(narrow, "x=-100");
  // Four places hold exactly four digits because no terminator is written. A fifth digit must
  // throw and not run past the buffer.
  wchar_t buffer[4];
  StaticAllocator<wchar_t> fixed(buffer, 4);
  EXPECT_EQ(BigInteger(1234).ToString(fixed), L"1234");
  EXPECT_THROW(BigInteger(12345).ToString(fixed), Exception);
}

TEST(Pow10UtilTest, PowersTablesAndErrors) {
  auto& util = Pow10Util::Instance();
  // 10^19 is the largest power of ten that fits in an unsigned 64-bit number, and 10^20 is the
  // first that does not, so the two checks stand on either side of that limit.
  EXPECT_EQ(util.Pow10(19)->ToString(), L"10000000000000000000");
  EXPECT_EQ(util.Pow10(20)->ToString(), L"100000000000000000000");
  EXPECT_EQ(DetailsOf([&] { util.Pow10(-1); }), L"Pow10Util: Negative exponent -1 is not allowed!");
  EXPECT_EQ(util.MultiplyDouble(0, 1.5), 1.5);
  // Zero stays zero whatever the exponent, so 309 is accepted here. For 1.0 it is an error,
  // because a double reaches only about 1.8 * 10^308.
  EXPECT_EQ(util.DivideDouble(309, 0.0), 0.0);
  EXPECT_EQ(DetailsOf([&] { util.DivideDouble(309, 1.0); }),
            L"Pow10Util: Exponent value 309 is too big for Double!");
  EXPECT_DOUBLE_EQ(util.DivideDouble(3, 1234.0), 1.234);
}

// A power handed out stays valid while other threads keep emptying the cache.
TEST(Pow10UtilTest, PowersSurviveCacheResetsOnOtherThreads) {
  auto& util = Pow10Util::Instance();
  // The exponent 40 lies within the 20 to 139 that the threads ask for, so they compete for the
  // very power held here.
  const auto held = util.Pow10(40);
  const std::wstring expected = held->ToString();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&util, t] {
      for (int i = 0; i < 2000; ++i) {
        // 7 shares no factor with 120, so a thread passes through all 120 exponents in 120 steps,
        // and t makes each thread start elsewhere. 10^n has n + 1 digits, hence the 21 in the
        // check below.
        const auto p = util.Pow10(20 + (i * 7 + t) % 120);
        ASSERT_EQ(p->ToString().size(), static_cast<size_t>(21 + (i * 7 + t) % 120));
      }
    });
  }
  // The held power is read again only after all threads have ended, when their resets are over.
  for (auto& t : threads) t.join();
  EXPECT_EQ(held->ToString(), expected);
}

}  // namespace
}  // namespace quor
