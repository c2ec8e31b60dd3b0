// Numbers whose integer part passes 64 bits but which have a fraction or an exponent read as
// python3's float() reads their text, through both JSON readers (the values' reader, wide and
// UTF-8, and the answers' reader); a plain integer keeps the values' reader's 64-bit rule.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/rpc_exception.h"
#include "core/text/encoding.h"
#include "core/text/tests/support/python_oracle.h"
#include "core/values/any_value.h"
#include "core/values/mixed_array.h"
#include "data/serialization/json_object_reader.h"
#include "gtest/gtest.h"

namespace {

using namespace quor;

// A literal, and whether the answers' reader reads it: RapidJSON refuses a number whose digits or
// exponent take it past the doubles ("Number too big to be stored in double"), its limit.
struct LongLiteral {
  std::string text;
  bool answers_read = true;
};

std::vector<LongLiteral> LongIntegerPartLiterals() {
  const std::string nines(30, '9');
  return {
      {"10000000000000000000.0"},
      {"9223372036854775808.5"},
      {"-9223372036854775809.25"},
      {"18446744073709551616.0"},
      {"-10000000000000000000e0"},
      // Halfway between 2^64 and the next double: even wins, anything more goes up.
      {"18446744073709553664.0"},
      {"18446744073709553664.000000000000000000001"},
      {"123456789012345678901234567890.123456789"},
      {"123456789012345678901234567890e-" + nines},
      {"123456789012345678901234567890e" + nines, false},
      {"99999999999999999999999.9e-3"},
      // Past double's range by the digits alone, and brought back by the exponent.
      {"1" + std::string(400, '0') + ".0", false},
      {"-1" + std::string(400, '0') + ".5e-100", false},
      {"17976931348623157" + std::string(292, '0') + ".0"},
      {"0." + std::string(30, '0') + "1"},
  };
}

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

double ReadByAnswersReader(const std::string& document) {
  double value = 0;
  auto root = rpc::JsonParseUtf8(document.data(), document.size(), 0);
  int seen = 0;
  root->DoIterateArray([&](IObjectReader& element) {
    if (seen++ == 0) element.Read(value);
  });
  EXPECT_EQ(seen, 2);
  return value;
}

TEST(JsonLongNumbers, IntegerPartsOfAnyLengthReadAsPythonsFloat) {
  const std::vector<LongLiteral> literals = LongIntegerPartLiterals();
  std::vector<std::string> lines;
  for (const LongLiteral& literal : literals) lines.push_back(literal.text);
  const std::vector<std::string> reprs = testing_support::RunPython(
      "import sys\nfor line in sys.stdin: print(repr(float(line.strip())))\n", lines);
  ASSERT_EQ(reprs.size(), literals.size());
  for (std::size_t i = 0; i < literals.size(); ++i) {
    SCOPED_TRACE(lines[i].substr(0, 60));
    const double expected = std::strtod(reprs[i].c_str(), nullptr);
    const std::string document = "[" + lines[i] + ",7]";
    const AnyValue from_wide =
        AnyValue::FromString(DecodeToString<Encoding::Utf8>(document, ExceptionThrowPolicy{}));
    AnyValue from_utf8;
    ASSERT_EQ(from_utf8.Parse(document.data(), document.size(), Encoding::Utf8),
              document.size() - 1);
    for (const AnyValue* read : std::vector<const AnyValue*>{&from_wide, &from_utf8}) {
      ASSERT_EQ(read->GetArray().Size(), 2u);
      EXPECT_TRUE(SameBits(read->GetArray().At(0).GetFloat(), expected))
          << read->GetArray().At(0).GetFloat() << ", python " << reprs[i];
      EXPECT_EQ(read->GetArray().At(1).GetInt(), 7);
    }
    if (literals[i].answers_read) {
      const double answer = ReadByAnswersReader(document);
      EXPECT_TRUE(SameBits(answer, expected)) << answer << ", python " << reprs[i];
    } else {
      EXPECT_THROW(ReadByAnswersReader(document), rpc::ParseError);
    }
  }
  EXPECT_EQ(AnyValue::FromString(L"[10000000000000000000.0]").GetArray().At(0).GetFloat(), 1e19);
  EXPECT_EQ(ReadByAnswersReader("[10000000000000000000.0,7]"), 1e19);
}

TEST(JsonLongNumbers, PlainIntegersKeepTheirSixtyFourBitRule) {
  for (const char* text : {"[9223372036854775808]", "[-9223372036854775809]",
                           "[100000000000000000000000000000]"}) {
    SCOPED_TRACE(text);
    const std::string document = text;
    EXPECT_THROW(
        AnyValue::FromString(DecodeToString<Encoding::Utf8>(document, ExceptionThrowPolicy{})),
        AnyValueBadStringException);
    AnyValue from_utf8;
    EXPECT_THROW(from_utf8.Parse(document.data(), document.size(), Encoding::Utf8),
                 AnyValueBadStringException);
  }
  EXPECT_EQ(AnyValue::FromString(L"[9223372036854775807]").GetArray().At(0).GetInt(),
            9223372036854775807);
}

}  // namespace
