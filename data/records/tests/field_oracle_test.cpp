// Field conversions against python3 on random and boundary samples: the fits predicates against
// exact fractions, truncation against math.trunc, the widened float's text against a float32
// round trip, date-times split into day and time of day against datetime, and money rescaling
// against decimal (ROUND_HALF_UP). The seed is fixed.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/text/encoding.h"
#include "core/text/tests/support/python_oracle.h"
#include "core/values/date_time_make.h"
#include "data/records/field.h"
#include "data/records/field_format.h"
#include "data/records/tests/cell_support.h"

namespace quor {
namespace {

using testing::Utf8Of;
using testing_support::RunPython;

// Each test adds its own offset, 0 to 3, so the tests draw different samples while every run
// repeats the same ones. Failure messages print the sum together with the input line.
constexpr unsigned kSeed = 5402;

// Hexadecimal notation writes a double exactly, and Python's float.fromhex reads it back without
// rounding, so both sides judge the same value. NaN is spelled by the callers, because printf may
// put a sign before it.
std::string Hex(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%a", value);
  return buffer;
}

// The fits table, written once more in exact fractions.
constexpr char kFitsScript[] = R"PY(
import sys
from fractions import Fraction as F
FMAX = F(3.4028234663852886e38)
def fits(fmt, arg, v):  # v is None for NaN
    if fmt in (1, 11): return True
    if arg == 'bool': return fmt in (3, 4, 5, 6, 7, 8, 14)
    if fmt == 9: return True
    if fmt == 8: return arg != 'i64' or -2**53 <= v <= 2**53
    if fmt == 7:
        if arg == 'f': return True
        if arg == 'd': return v is not None and -FMAX <= v <= FMAX
        if arg in ('i32', 'i64'): return -2**24 <= v <= 2**24
        return True
    if v is None: return False
    if fmt == 3: return -128 <= v <= 127
    if fmt == 4: return -32768 <= v <= 32767
    if fmt == 5: return -2**31 <= v < 2**31 if arg == 'f' else -2**31 <= v <= 2**31 - 1
    if fmt in (6, 23): return -2**63 <= v < 2**63 if arg in ('f', 'd') else True
    if fmt == 14: return 0 <= v < 2**31 if arg == 'f' else 0 <= v <= 2**31 - 1
    return False
for line in sys.stdin:
    fmt, arg, text = line.split()
    if text == 'nan': v = None
    elif text in ('inf', '-inf'): v = F(10**400) * (1 if text == 'inf' else -1)
    elif arg in ('f', 'd'): v = F(float.fromhex(text))
    else: v = F(int(text))
    print(1 if fits(int(fmt), arg, v) else 0)
)PY";

// The answers of CanHold are collected first for every format, argument type and value; one Python
// run then judges the whole batch, and the two lists are compared by position.
TEST(FieldOracleTest, FitsPredicatesAgainstExactBounds) {
  std::mt19937_64 random(kSeed);
  const int formats[] = {1, 3, 4, 5, 6, 7, 8, 9, 11, 14, 23, 15};
  // Limits of the 8, 16, 32 and 64-bit integers with their neighbours, and the places around 2^24
  // and 2^53 where float and double stop holding every whole number.
  std::vector<long> integers = {0, 1, -1, 127, 128, -128, -129, 32767, 32768, -32768, -32769,
                                16777216, 16777217, -16777217, 2147483647, 2147483648L,
                                -2147483648L, -2147483649L, 9007199254740992L,
                                9007199254740993L, std::numeric_limits<long>::max(),
                                std::numeric_limits<long>::min()};
  // The shift of 0 to 62 bits spreads the samples over all magnitudes; unshifted 64-bit numbers
  // would nearly all be huge and miss the small ranges.
  for (int i = 0; i < 40; ++i) integers.push_back(static_cast<long>(random()) >> (random() % 63));
  // 3.4028234663852886e38 is the largest finite float. The next value lies just above it as a
  // double, so it must be refused by a Float format although it is still close to the limit.
  std::vector<double> doubles = {0.0, -0.5, 127.0, 127.5, -128.0, -128.5, 32767.0, 32767.5,
                                 2147483647.0, 2147483647.5, 2147483648.0, -2147483648.0,
                                 -2147483649.0, 9223372036854775808.0, -9223372036854775808.0,
                                 3.4028234663852886e38, 3.4028235677973366e38, 1e300,
                                 std::numeric_limits<double>::infinity(),
                                 std::numeric_limits<double>::quiet_NaN()};
  for (int i = 0; i < 40; ++i) {
    // Dividing by up to 2^63 gives both large numbers and small ones with a fraction.
    doubles.push_back(std::ldexp(static_cast<double>(static_cast<long>(random())), -(int)(random() % 64)));
  }
  struct Sample {
    int format;
    std::string arg, text;
    bool answer;
  };
  std::vector<Sample> samples;
  for (int type : formats) {
    FldFormat format(nullptr, L"f", type, 0, nullptr, nullptr);
    samples.push_back({type, "bool", "1", format.CanHold(true)});
    for (long v : integers) {
      const std::string text = std::to_string(v);
      // The cast selects the CanHold overload under test. A value is offered in a narrower type
      // only if it survives the cast: 128 would turn into -128, and the text sent to Python would
      // no longer match the argument.
      if (v == static_cast<signed char>(v)) {
        samples.push_back({type, "i8", text, format.CanHold(static_cast<signed char>(v))});
      }
      if (v == static_cast<short>(v)) {
        samples.push_back({type, "i16", text, format.CanHold(static_cast<short>(v))});
      }
      if (v == static_cast<int>(v)) {
        samples.push_back({type, "i32", text, format.CanHold(static_cast<int>(v))});
      }
      samples.push_back({type, "i64", text, format.CanHold(v)});
    }
    for (double v : doubles) {
      const std::string text = std::isnan(v) ? "nan" : Hex(v);
      samples.push_back({type, "d", text, format.CanHold(v)});
      // The cast may round, so the rounded float is what goes to Python. For example 2147483647.0
      // becomes 2147483648 as a float, which an Int32 format must refuse although it accepts the
      // double.
      const float f = static_cast<float>(v);
      samples.push_back(
          {type, "f", std::isnan(f) ? "nan" : Hex(static_cast<double>(f)), format.CanHold(f)});
    }
  }
  std::vector<std::string> lines;
  // One sample per line as format, argument type and value, for example "5 i32 127".
  for (const Sample& s : samples) lines.push_back(std::to_string(s.format) + " " + s.arg + " " + s.text);
  const std::vector<std::string> out = RunPython(kFitsScript, lines);
  // The loop below indexes both lists together, so a short answer from Python has to stop the test
  // here.
  ASSERT_EQ(out.size(), samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    EXPECT_EQ(samples[i].answer, out[i] == "1") << "seed " << kSeed << ": " << lines[i];
  }
}

TEST(FieldOracleTest, TruncationAndTheWidenedFloatText) {
  std::mt19937_64 random(kSeed + 1);
  std::uniform_real_distribution<double> spread(-1e15, 1e15);
  std::vector<std::string> lines;
  std::vector<std::string> results;
  for (int i = 0; i < 200; ++i) {
    // Odd rounds use numbers up to 1e15 in size, even rounds numbers up to 1000, where the
    // fraction matters more. All lie well inside Int64, so SetDouble has only to truncate toward
    // zero: -2.7 gives -2.
    const double value = i % 2 ? spread(random) : spread(random) * 1e-12;
    Field integer(FieldType::Int64, nullptr, nullptr);
    integer.SetDouble(value);
    Field text(FieldType::String, nullptr, nullptr);
    // The text is that of the float widened to double, with 15 significant digits: 0.1 comes out
    // as 0.100000001490116. The script gets the same value by packing the number into four bytes
    // and reading it back.
    text.SetFloat(static_cast<float>(value));
    lines.push_back(Hex(value));
    results.push_back(std::to_string(integer.GetInt64()) + " " + Utf8Of(text.GetString()));
  }
  // 2^53 + 1 does not survive the double: the write into a Double field refuses it.
  Field exact(FieldType::Double, nullptr, nullptr);
  EXPECT_ANY_THROW(exact.SetInt64((1L << 53) + 1));
  const std::vector<std::string> out = RunPython(R"PY(
import sys, math, struct
for line in sys.stdin:
    v = float.fromhex(line.strip())
    f = struct.unpack('f', struct.pack('f', v))[0]
    print(math.trunc(v), '%.15g' % f)
)PY",
                                                 lines);
  ASSERT_EQ(out.size(), results.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(results[i], out[i]) << "seed " << kSeed + 1 << ": " << lines[i];
  }
}

TEST(FieldOracleTest, DateTimesSplitIntoDayAndTimeOfDay) {
  std::mt19937 random(kSeed + 2);
  std::vector<std::string> lines, results;
  for (int i = 0; i < 200; ++i) {
    const int year = 1400 + static_cast<int>(random() % 800);  // before 1970 included
    // Days stop at 28, so every month drawn has the day and no sample is an invalid date.
    const int month = 1 + random() % 12, day = 1 + random() % 28;
    const int hour = random() % 24, minute = random() % 60, second = random() % 60;
    const long micro = random() % 1000000;
    const DateTime value = MakeDateTime(year, month, day, hour, minute, second, micro);
    Field date(FieldType::Date, nullptr, nullptr);
    Field time(FieldType::Time, nullptr, nullptr);
    Field back(FieldType::DateTime, nullptr, nullptr);
    // The same value goes into a Date field, which keeps the day, and into a Time field, which
    // keeps the time of day.
    date.SetDateTime(value);
    time.SetDateTime(value);
    // A DateTime filled from a date alone is midnight of that day. Subtracting it from the full
    // value must therefore leave the time of day in microseconds, which is why the script prints
    // that number twice.
    back.SetDate(date.GetDate());
    char line[64];
    std::snprintf(line, sizeof line, "%d %d %d %d %d %d %ld", year, month, day, hour, minute,
                  second, micro);
    lines.push_back(line);
    results.push_back(std::to_string(date.GetDate().DayNumber()) + " " +
                      std::to_string(time.GetTime().Microseconds()) + " " +
                      std::to_string(value.Ticks() - back.GetDateTime().Ticks()));
  }
  // Python counts days from 1 January of year 1, and the added 1721425 turns that into the Julian
  // day number: 1970-01-01 is 719163 there and 2440588 here.
  const std::vector<std::string> out = RunPython(R"PY(
import sys, datetime
for line in sys.stdin:
    y, mo, d, h, mi, s, us = map(int, line.split())
    t = datetime.datetime(y, mo, d, h, mi, s, us)
    tod = ((h * 60 + mi) * 60 + s) * 1000000 + us
    print(t.date().toordinal() + 1721425, tod, tod)
)PY",
                                                 lines);
  ASSERT_EQ(out.size(), results.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(results[i], out[i]) << "seed " << kSeed + 2 << ": " << lines[i];
  }
}

TEST(FieldOracleTest, MoneyRescalingAgainstDecimal) {
  std::mt19937_64 random(kSeed + 3);
  std::vector<std::string> lines, results;
  for (int i = 0; i < 200; ++i) {
    // Up to eight decimals meet precisions of 0 to 6, so samples are rounded in some rounds and
    // padded with zeros in others.
    const int digits = static_cast<int>(random() % 9);
    const int p1 = static_cast<int>(random() % 7), p2 = static_cast<int>(random() % 7);
    // Whole parts run from -1000000000 to 1000000000. A negative text starts at -1 or below, so
    // nothing rounds to a negative zero, which Python would print with its sign.
    std::string text = std::to_string(static_cast<long>(random() % 2000000001) - 1000000000);
    if (digits > 0) {
      std::string fraction;
      for (int d = 0; d < digits; ++d) fraction += static_cast<char>('0' + random() % 10);
      text += "." + fraction;
    }
    FldFormat first(nullptr, L"a", FieldType::Money, 0, nullptr, nullptr);
    FldFormat second(nullptr, L"b", FieldType::Money, 0, nullptr, nullptr);
    first.SetPrecision(p1);
    second.SetPrecision(p2);
    Field a(&first, nullptr, nullptr);
    Field b(&second, nullptr, nullptr);
    // The text holds only digits, a point and a minus sign, so widening it character by character
    // is enough. The temporary string lives until this statement ends.
    a.SetString(StringView(std::wstring(text.begin(), text.end())));
    // The second field rounds the value already rounded by the first, not the original text. With
    // 0.45, one place gives 0.5 and then no places gives 1, while rounding directly would give 0;
    // the script rounds in the same two steps.
    b.SetFromField(a);
    // The format's default follows SetPrecision as well.
    FldFormat defaulted(nullptr, L"c", FieldType::Money, 0, nullptr, nullptr);
    // The order matters: the default is stored at the first precision and rescaled by the second
    // call, so it must print the same as the second field.
    defaulted.SetPrecision(p1);
    defaulted.SetDefaultValue(a, true, nullptr);
    defaulted.SetPrecision(p2);
    lines.push_back(text + " " + std::to_string(p1) + " " + std::to_string(p2));
    results.push_back(Utf8Of(a.ToString()) + " " + Utf8Of(b.ToString()) + " " +
                      Utf8Of(defaulted.DefaultValue().ToString()));
  }
  const std::vector<std::string> out = RunPython(R"PY(
import sys
from decimal import Decimal, ROUND_HALF_UP, getcontext
getcontext().prec = 100
def q(v, p): return v.quantize(Decimal(1).scaleb(-p), rounding=ROUND_HALF_UP)
for line in sys.stdin:
    text, p1, p2 = line.split()
    a = q(Decimal(text), int(p1))
    b = q(a, int(p2))
    print(a, b, b)
)PY",
                                                 lines);
  ASSERT_EQ(out.size(), results.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(results[i], out[i]) << "seed " << kSeed + 3 << ": " << lines[i];
  }
}

// A format with flag 6 gives a DateTime field the current time: UTC, within a second of Python's.
TEST(FieldOracleTest, TheCurrentTimeDefaultAgainstDatetimeNow) {
  FldFormat stamp(nullptr, L"s", FieldType::DateTime, 1u << kFormatFlagCurrentTime, nullptr,
                  nullptr);
  // The value is taken before Python starts, so the one second allowed below also has to cover the
  // start of the interpreter.
  const DateTime value = stamp.CreateField(nullptr)->GetDateTime();
  char line[64];
  // Minutes, seconds and the rest are cut out of the microseconds since midnight. For 13:45:30.5
  // these are 49530500000: divided by 60000000 that is 825, modulo 60 gives 45; divided by 1000000
  // it is 49530, modulo 60 gives 30; 500000 remain.
  std::snprintf(line, sizeof line, "%d %d %d %d %d %d %ld", value.Year(), value.Month(),
                value.Day(), value.Hour(), static_cast<int>(value.TimeOfDay().Microseconds() /
                                                             60000000 % 60),
                static_cast<int>(value.TimeOfDay().Microseconds() / 1000000 % 60),
                static_cast<long>(value.TimeOfDay().Microseconds() % 1000000));
  const std::vector<std::string> out = RunPython(R"PY(
import sys, datetime
y, mo, d, h, mi, s, us = map(int, sys.stdin.readline().split())
ours = datetime.datetime(y, mo, d, h, mi, s, us, tzinfo=datetime.timezone.utc)
print(abs((datetime.datetime.now(datetime.timezone.utc) - ours).total_seconds()) < 1.0)
)PY",
                                                 {line});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], "True") << line;
}

}  // namespace
}  // namespace quor
