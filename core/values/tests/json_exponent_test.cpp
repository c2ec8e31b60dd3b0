// Numbers whose exponent has more digits than 64 bits hold read as the shorter exponents do: 0
// or an infinity of the number's sign, through the wide and the UTF-8 entry points alike, as
// Python's json module reads them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "core/text/encoding.h"
#include "core/values/any_value.h"
#include "core/values/mixed_array.h"
#include "core/values/tests/test_support.h"

namespace quor {
namespace {

struct ExponentCase {
  std::string token;
  double expected;
};

std::vector<ExponentCase> LongExponentCases() {
  const double inf = HUGE_VAL;
  return {
      // Just past and just within 64 bits, and far past them, either sign.
      {"1e-9223372036854775808", 0.0},
      {"1e-9223372036854775807", 0.0},
      {"1e-400", 0.0},
      {"1e400", inf},
      {"1e9223372036854775808", inf},
      {"1E+99999999999999999999", inf},
      {"-1e99999999999999999999", -inf},
      {"-1e-99999999999999999999", -0.0},
      {"1e" + std::string(400, '9'), inf},
      {"-2.5e-" + std::string(400, '7'), -0.0},
      // Leading zeros count for nothing, before a short exponent or a long one.
      {"1e-0000000000000000000000000000000000001", 0.1},
      {"2.5e+00000000000000000000000000000000000000", 2.5},
      {"1E00000000000000000000000000000000000000400", inf},
      {"1e-0000000000000000000000009223372036854775808", 0.0},
      // A mantissa of zero is zero, its sign kept.
      {"0e99999999999999999999", 0.0},
      {"-0e99999999999999999999", -0.0},
      {"0.000e+99999999999999999999", 0.0},
      {"-0.0e-99999999999999999999", -0.0},
      // Long mantissas do not bring a long exponent back into range.
      {"123456789e-99999999999999999999", 0.0},
      {"123456789.987654321e99999999999999999999", inf},
      {"-999999999999999999e99999999999999999999", -inf},
      {"123456789012345678901234567890e-99999999999999999999", 0.0},
      {"0." + std::string(300, '0') + "1e-18446744073709551616", 0.0},
  };
}

// What Python's json module reads for each token, one repr a line.
std::vector<double> PythonReads(const std::vector<ExponentCase>& cases) {
  testing::TempDir dir;
  std::string tokens;
  for (const ExponentCase& c : cases) tokens += c.token + "\n";
  dir.Write("tokens.txt", tokens);
  dir.Write("read.py", R"PY(
import json, sys
out = [repr(json.loads(line)) for line in open(sys.argv[1]).read().split()]
open(sys.argv[2], 'w').write('\n'.join(out) + '\n')
)PY");
  EXPECT_TRUE(testing::Run(testing::Python() + " " + dir.File("read.py") + " " +
                           dir.File("tokens.txt") + " " + dir.File("reprs.txt")));
  std::istringstream lines(dir.Read("reprs.txt"));
  std::vector<double> values;
  for (std::string line; std::getline(lines, line);)
    values.push_back(std::strtod(line.c_str(), nullptr));
  return values;
}

bool SameDouble(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(JsonExponent, LongExponentsReadAsTheShorterOnesDo) {
  const std::vector<ExponentCase> cases = LongExponentCases();
  const std::vector<double> python = PythonReads(cases);
  ASSERT_EQ(python.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const ExponentCase& c = cases[i];
    SCOPED_TRACE(c.token.substr(0, 60));
    EXPECT_TRUE(SameDouble(python[i], c.expected)) << "Python reads " << python[i];
    const std::string document = "[" + c.token + ",7]";
    const std::wstring wide = DecodeToString<Encoding::Utf8>(document, ExceptionThrowPolicy{});
    const AnyValue from_wide = AnyValue::FromString(wide);
    AnyValue from_utf8;
    EXPECT_EQ(from_utf8.Parse(document.data(), document.size(), Encoding::Utf8),
              document.size() - 1);
    for (const AnyValue* read : std::vector<const AnyValue*>{&from_wide, &from_utf8}) {
      ASSERT_EQ(read->GetArray().Size(), 2u);
      EXPECT_TRUE(SameDouble(read->GetArray().At(0).GetFloat(), c.expected))
          << read->GetArray().At(0).GetFloat();
      EXPECT_EQ(read->GetArray().At(1).GetInt(), 7);
    }
    // The writer still writes no infinity.
    if (std::isinf(c.expected)) {
      EXPECT_EQ(from_wide.ToString(), L"[null,7]");
    }
  }
}

TEST(JsonExponent, BrokenNumbersWithLongExponentsAreStillRefused) {
  const std::string nines(30, '9');
  for (const std::string& token : std::vector<std::string>{
           "1e", "1e+", "1e-", "1e--" + nines, "1e" + nines + ".5", "1e" + nines + "e1",
           "1.e" + nines, "e" + nines, "-e" + nines, "1e+-" + nines}) {
    SCOPED_TRACE(token);
    const std::string document = "[" + token + "]";
    const std::wstring wide = DecodeToString<Encoding::Utf8>(document, ExceptionThrowPolicy{});
    EXPECT_THROW(AnyValue::FromString(wide), AnyValueBadStringException);
    AnyValue from_utf8(L"before");
    EXPECT_THROW(from_utf8.Parse(document.data(), document.size(), Encoding::Utf8),
                 AnyValueBadStringException);
    EXPECT_EQ(from_utf8.GetText(), L"before");
  }
}

}  // namespace
}  // namespace quor
