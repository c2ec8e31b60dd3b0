// The cells' texts and orders against Python on random samples: money against decimal (rounding
// ROUND_HALF_UP), doubles against '%.15g', dates and times against datetime, uuids against sorted
// bytes, and the text cell's bytes against the cp1251 codec. The seed is fixed and printed with
// every failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/uuid/uuid.hpp>
#include <cinttypes>
#include <cstdio>
#include <random>
#include <sstream>

#include "core/text/encoding.h"
#include "core/values/date.h"
#include "core/values/date_time.h"
#include "core/values/date_time_text.h"
#include "core/values/decimal.h"
#include "core/values/tests/test_support.h"
#include "core/values/time_interval.h"
#include "core/values/time_of_day.h"
#include "data/records/field_value.h"
#include "data/records/tests/cell_support.h"

namespace quor {
namespace {

using testing::CellHolder;
using testing::Python;
using testing::Run;
using testing::TempDir;
using testing::Utf8Of;
using testing::WideOf;

// The four tests that generate their samples in C++ start a new generator from this value, and the
// cp1251 script receives it as its third argument. Changing it replaces the random samples in all
// five tests.
constexpr unsigned kOracleSeed = 5301;

// Runs the script on the input lines and returns its output lines.
std::vector<std::string> RunRecordsPython(const std::string& script, const std::vector<std::string>& in) {
  TempDir dir;
  std::string joined;
  for (const auto& line : in) joined += line + "\n";
  dir.Write("script.py", script);
  dir.Write("in.txt", joined);
  // An ASSERT cannot be used here because the function returns a value, so a failed run is
  // recorded and execution goes on. The callers therefore check the number of returned lines
  // before they index into them.
  EXPECT_TRUE(Run(Python() + " '" + dir.File("script.py") + "' '" + dir.File("in.txt") + "' '" +
                  dir.File("out.txt") + "' " + std::to_string(kOracleSeed)));
  std::istringstream out(dir.Read("out.txt"));
  std::vector<std::string> lines;
  // getline drops the line ends, so the newline that closes the script's output adds no empty
  // element, while an empty line in the middle is kept and the positions stay aligned.
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  return lines;
}

// "<", "=" or ">" by the cells' Less and Equals (both cells hold a value, equal state words).
std::string Order(const FieldData& a, const FieldData& b) {
  // Less is asked in both directions before EqualValues. A pair that is neither ordered nor equal
  // gives "?", which Python never prints, so the comparison with the expected text fails.
  if (a.Less(b)) return "<";
  if (b.Less(a)) return ">";
  return a.EqualValues(b) ? "=" : "?";
}

TEST(PythonOracle, MoneyTextsRescaleAndOrder) {
  SCOPED_TRACE(::testing::Message() << "seed " << kOracleSeed);
  std::mt19937_64 gen(kOracleSeed);
  std::vector<std::string> lines;
  std::vector<std::pair<std::wstring, int>> samples;
  for (int k = 0; k < 300; ++k) {
    const int digits = 1 + static_cast<int>(gen() % 30);
    std::string text = gen() % 2 ? "-" : "";
    for (int d = 0; d < digits; ++d) text += static_cast<char>('0' + gen() % 10);
    // The scale runs from 0 to the number of digits, so the point never lands before the sign. The
    // digits 12345 with scale 2 become 123.45; with scale 5 they become .12345, and the next step
    // puts the missing zero in front.
    const int scale = static_cast<int>(gen() % (digits + 1));
    if (scale > 0) text.insert(text.size() - scale, ".");
    if (text.front() == '.' || text.compare(0, 2, "-.") == 0) text.insert(text.find('.'), "0");
    const int precision = static_cast<int>(gen() % 7);
    samples.emplace_back(WideOf(text), precision);
    lines.push_back(text + " " + std::to_string(precision));
  }
  // The script first prints one rounded text per sample, then one order sign per neighbouring
  // pair. Its precision of 200 matters because quantize raises an error when the result has more
  // digits than the context allows, and the default 28 is too few for these samples. For example,
  // "2.345 2" gives 2.35, and "-0.4 0" gives 0 without a sign.
  const auto expected = RunRecordsPython(R"PY(
import sys
from decimal import Decimal, ROUND_HALF_UP, getcontext
getcontext().prec = 200
def cmp(a, b):
    return '<' if a < b else '>' if a > b else '='
vals = []
out = []
for line in open(sys.argv[1]):
    text, p = line.split()
    q = Decimal(text).quantize(Decimal(1).scaleb(-int(p)), rounding=ROUND_HALF_UP)
    if q == 0: q = q.copy_abs()  # the platform's decimals have no negative zero
    vals.append(q)
    out.append(format(q, 'f'))
for a, b in zip(vals, vals[1:]):
    out.append(cmp(a, b))
open(sys.argv[2], 'w').write('\n'.join(out) + '\n')
)PY",
                                  lines);
  // 300 samples give 300 texts and 299 orders, 599 lines in all.
  ASSERT_EQ(expected.size(), 2 * samples.size() - 1);
  std::vector<std::unique_ptr<CellHolder>> cells;
  for (std::size_t k = 0; k < samples.size(); ++k) {
    // The wanted precision reaches the cell only through this starting value. FromString gets the
    // unrounded text, so the cell has to keep its precision and round to it.
    const Decimal zero(samples[k].second);
    cells.push_back(std::make_unique<CellHolder>());
    CellHolder& cell = *cells.back();
    cell.Make(FieldType::Money, false, false, &zero);
    cell->FromString(samples[k].first);
    EXPECT_EQ(Utf8Of(cell->ToString()), expected[k]) << lines[k];
  }
  // Neighbours usually differ in precision. Python compares the values after rounding, so the
  // cells have to be ordered by what they hold and not by the sample texts. The order signs start
  // right after the texts, at index samples.size().
  for (std::size_t k = 0; k + 1 < samples.size(); ++k) {
    EXPECT_EQ(Order(**cells[k], **cells[k + 1]), expected[samples.size() + k])
        << lines[k] << " / " << lines[k + 1];
  }
}

TEST(PythonOracle, DoubleTexts) {
  SCOPED_TRACE(::testing::Message() << "seed " << kOracleSeed);
  std::mt19937_64 gen(kOracleSeed);
  // The fixed values sit where the format changes its form: 1e-4 prints as 0.0001 but 1e-5 as
  // 1e-05, and 999999999999999.9 rounds up at 15 digits to 1e+15. Negative zero has to keep its
  // sign and print as -0.
  std::vector<double> values = {0.0, -0.0, 1e15, 1e16, 123456789012345678.0, 0.1, 1.0 / 3,
                                5e-324, 1.7976931348623157e308, 1e-5, 1e-4, 999999999999999.9,
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity()};
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (int k = 0; k < 400; ++k) {
    double x;
    // Odd steps take 64 random bits as a double, which reaches the whole range of exponents, very
    // small and very large. NaN patterns are skipped, so the number of samples is not fixed and
    // the later check uses values.size().
    if (k % 2) {
      const std::uint64_t bits = gen();
      std::memcpy(&x, &bits, sizeof x);
      if (std::isnan(x)) continue;
    } else {
      // The remainder is cast to int before 20 is subtracted, because the generator's type is
      // unsigned and a small remainder would wrap. The exponent lies between -20 and 19.
      x = unit(gen) * std::pow(10.0, static_cast<int>(gen() % 40) - 20);
    }
    values.push_back(x);
  }
  std::vector<std::string> lines;
  for (double x : values) {
    char hex[64];
    // The hexadecimal form carries every bit of the double, so Python formats exactly the same
    // value. A decimal text could already have been rounded on the way.
    std::snprintf(hex, sizeof hex, "%a", x);
    lines.push_back(hex);
  }
  const auto expected = RunRecordsPython(R"PY(
import sys
out = ['%.15g' % float.fromhex(line.strip()) for line in open(sys.argv[1])]
open(sys.argv[2], 'w').write('\n'.join(out) + '\n')
)PY",
                                  lines);
  ASSERT_EQ(expected.size(), values.size());
  for (std::size_t k = 0; k < values.size(); ++k) {
    CellHolder cell;
    cell.Make(FieldType::Double, false, false, &values[k]);
    EXPECT_EQ(Utf8Of(cell->ToString()), expected[k]) << lines[k];
  }
}

// Dates, times of day, date-times and intervals from random microsecond counts; Python places
// them from one shared reference point.
TEST(PythonOracle, TemporalTextsAndOrder) {
  SCOPED_TRACE(::testing::Message() << "seed " << kOracleSeed);
  std::mt19937_64 gen(kOracleSeed);
  // Python receives only distances from this moment, so the test does not depend on where the tick
  // count starts. It does require one tick to be one microsecond.
  const DateTime reference = FromString<DateTime>(L"2000-01-01 00:00:00");
  const Date reference_day = FromString<Date>(L"2000-01-01");
  const std::int64_t first = FromString<DateTime>(L"1400-01-01 00:00:00").Ticks();
  const std::int64_t last = FromString<DateTime>(L"9999-12-31 23:59:59").Ticks();
  const std::int64_t day = 86'400'000'000;
  std::vector<std::string> lines;
  std::vector<std::int64_t> ticks;
  for (int k = 0; k < 300; ++k) {
    // The remainder is below last - first, so the value stays in the years 1400 to 9999, within
    // what Python's datetime can hold.
    std::int64_t t = first + static_cast<std::int64_t>(gen() % static_cast<std::uint64_t>(last - first));
    switch (k % 4) {  // whole seconds and whole milliseconds as well as any microsecond
      case 0: t -= t % 1'000'000; break;
      case 1: t -= t % 1'000; break;
      default: break;
    }
    // Every tenth sample after the first copies its predecessor. Random ticks would hardly ever
    // give equal neighbours, and these pairs make the expected order "===" occur.
    if (k % 10 == 0 && !ticks.empty()) t = ticks.back();  // repeats
    ticks.push_back(t);
    lines.push_back(std::to_string(t - reference.Ticks()));
  }
  // The output has one line of four joined texts per sample, then one line of three order signs
  // per neighbouring pair. The interval text cuts everything below a millisecond: 1234567007
  // microseconds are 1234 seconds and 567 milliseconds, printed as P0DT0H20M34.567S.
  const auto expected = RunRecordsPython(R"PY(
import sys
from datetime import datetime, timedelta
def cmp(a, b):
    return '<' if a < b else '>' if a > b else '='
ref = datetime(2000, 1, 1)
def frac(us):
    if us == 0: return ''
    if us % 1000 == 0: return '.%03d' % (us // 1000)
    return '.%06d' % us
def hms(t):
    return '%02d:%02d:%02d' % (t.hour, t.minute, t.second) + frac(t.microsecond)
def interval(us):
    s, rest = divmod(us, 1000000)
    d, s = divmod(s, 86400)
    h, s = divmod(s, 3600)
    m, s = divmod(s, 60)
    ms = rest // 1000
    sec = str(s) if ms == 0 else (str(s) + '.' + ('%03d' % ms).rstrip('0'))
    return 'P%dDT%dH%dM%sS' % (d, h, m, sec)
vals = [ref + timedelta(microseconds=int(line)) for line in open(sys.argv[1])]
out = []
for v in vals:
    day_us = (v - datetime(v.year, v.month, v.day)) // timedelta(microseconds=1)
    out.append(' | '.join([v.strftime('%Y-%m-%d').rjust(10, '0'), hms(v),
                           v.strftime('%Y-%m-%d').rjust(10, '0') + ' ' + hms(v),
                           interval(day_us * 1000 + 7)]))
for a, b in zip(vals, vals[1:]):
    out.append(cmp(a, b) + cmp(a.date(), b.date()) + cmp(a.time(), b.time()))
open(sys.argv[2], 'w').write('\n'.join(out) + '\n')
)PY",
                                  lines);
  ASSERT_EQ(expected.size(), 2 * ticks.size() - 1);
  auto cells_of = [&](std::int64_t t) {
    const DateTime value(t);
    // Integer division rounds toward zero, which would put moments before 2000 on the wrong day.
    // Adding a million days first keeps the dividend positive, as 1400 is only about 219,000 days
    // earlier. One microsecond before the reference gives 999,999, and after the subtraction -1,
    // the day before.
    const Date date(static_cast<std::uint32_t>(reference_day.DayNumber() +
                                               (t - reference.Ticks() + 1'000'000 * day) / day -
                                               1'000'000));
    const Time time(value.TimeOfDay().Microseconds());
    // Multiplying by 1000 stretches one day over as many as 1000 days, so the day part of the
    // interval text is used too. The script applies the same formula, and the two must be changed
    // together.
    const TimeInterval interval(time.Microseconds() * 1000 + 7);
    auto cells = std::make_unique<std::array<CellHolder, 4>>();
    (*cells)[0].Make(FieldType::Date, false, false, &date);
    (*cells)[1].Make(FieldType::Time, false, false, &time);
    (*cells)[2].Make(FieldType::DateTime, false, false, &value);
    (*cells)[3].Make(FieldType::TimeInterval, false, false, &interval);
    return cells;
  };
  std::vector<std::unique_ptr<std::array<CellHolder, 4>>> all;
  for (std::size_t k = 0; k < ticks.size(); ++k) {
    all.push_back(cells_of(ticks[k]));
    const auto& c = *all.back();
    EXPECT_EQ(Utf8Of(c[0]->ToString() + L" | " + c[1]->ToString() + L" | " + c[2]->ToString() +
                     L" | " + c[3]->ToString()),
              expected[k])
        << lines[k];
    // The texts read back into the same values.
    for (const auto& cell : c) {
      // The cell's address within the array tells its type, so this choice depends on the order in
      // which cells_of fills the array.
      CellHolder back;
      back.MakeNull(&cell == &c[0] ? FieldType::Date : &cell == &c[1] ? FieldType::Time
                    : &cell == &c[2] ? FieldType::DateTime : FieldType::TimeInterval);
      back->FromString(cell->ToString());
      // Each interval carries 7 microseconds that its text drops, so it cannot come back equal.
      // Times of day are compared only when the tick count is a whole number of milliseconds. In
      // both cases the parsing itself has already run.
      if (&cell == &c[3] || (&cell == &c[1] && ticks[k] % 1000 != 0)) continue;
      EXPECT_TRUE(back->Equals(*cell)) << Utf8Of(cell->ToString());
    }
  }
  for (std::size_t k = 0; k + 1 < ticks.size(); ++k) {
    const auto& a = *all[k];
    const auto& b = *all[k + 1];
    // The signs come in the script's order of date-time, date and time of day, which is not the
    // order of the array. Two moments of one day give "<=<" when the first is earlier.
    EXPECT_EQ(Order(*a[2], *b[2]) + Order(*a[0], *b[0]) + Order(*a[1], *b[1]),
              expected[ticks.size() + k])
        << lines[k] << " / " << lines[k + 1];
  }
}

TEST(PythonOracle, UuidOrderIsTheOrderOfTheBytes) {
  SCOPED_TRACE(::testing::Message() << "seed " << kOracleSeed);
  std::mt19937_64 gen(kOracleSeed);
  std::vector<boost::uuids::uuid> ids(200);
  for (auto& id : ids) {
    // About a quarter of the bytes fall on 0x7F, 0x80 or 0x81. A comparison of signed bytes would
    // place 0x80 before 0x7F, and these values make such an order show up.
    for (auto& byte : id.data) byte = static_cast<std::uint8_t>(gen() % 4 == 0 ? 0x7F + gen() % 3 : gen());
  }
  // One pair of equal ids is forced, so that the sort also meets cells of which neither is less
  // than the other.
  ids[1] = ids[0];
  std::vector<std::string> lines;
  for (const auto& id : ids) {
    char hex[33];
    // Each call writes two digits and a terminator, and the next call overwrites that terminator.
    // The last one lands at index 32, which is why the buffer has 33 characters.
    for (int k = 0; k < 16; ++k) std::snprintf(hex + 2 * k, 3, "%02x", id.data[k]);
    lines.push_back(hex);
  }
  const auto expected = RunRecordsPython(R"PY(
import sys
ids = sorted(bytes.fromhex(line.strip()) for line in open(sys.argv[1]))
open(sys.argv[2], 'w').write('\n'.join(b.hex() for b in ids) + '\n')
)PY",
                                  lines);
  std::vector<std::unique_ptr<CellHolder>> cells;
  for (const auto& id : ids) {
    cells.push_back(std::make_unique<CellHolder>());
    cells.back()->Make(FieldType::Uuid, false, false, &id);
  }
  // The order comes from Less alone, and only the pointers move. The sorted texts are then
  // compared with Python's sorted bytes.
  std::stable_sort(cells.begin(), cells.end(),
                   [](const auto& a, const auto& b) { return (*a)->Less(**b); });
  ASSERT_EQ(expected.size(), cells.size());
  for (std::size_t k = 0; k < cells.size(); ++k) {
    std::wstring text = (*cells[k])->ToString();
    text.erase(std::remove(text.begin(), text.end(), L'-'), text.end());
    EXPECT_EQ(Utf8Of(text), expected[k]) << k;
  }
}

TEST(PythonOracle, TextCellBytesAreCp1251) {
  SCOPED_TRACE(::testing::Message() << "seed " << kOracleSeed);
  // Here Python makes the samples itself and the input file is empty. Byte 0x98 is left out
  // because the codec has no character for it and decoding would raise an error. Both forms travel
  // as hexadecimal, so line breaks and zero bytes in a sample cannot split a line. An empty sample
  // is a line with just the space.
  const auto samples = RunRecordsPython(R"PY(
import sys, random
random.seed(int(sys.argv[3]))
alphabet = [b for b in range(256) if b != 0x98]
out = []
for _ in range(200):
    data = bytes(random.choice(alphabet) for _ in range(random.randrange(40)))
    out.append(data.decode('cp1251').encode('utf-8').hex() + ' ' + data.hex())
open(sys.argv[2], 'w').write('\n'.join(out) + '\n')
)PY",
                                 {});
  ASSERT_EQ(samples.size(), 200u);
  auto unhex = [](const std::string& hex) {
    std::string bytes;
    for (std::size_t k = 0; k + 1 < hex.size(); k += 2) {
      bytes.push_back(static_cast<char>(std::stoi(hex.substr(k, 2), nullptr, 16)));
    }
    return bytes;
  };
  for (const auto& line : samples) {
    const auto space = line.find(' ');
    const std::wstring text = WideOf(unhex(line.substr(0, space)));
    const std::string cp1251 = unhex(line.substr(space + 1));
    CellHolder cell;
    cell.MakeNull(FieldType::String);
    cell->FromString(text);
    std::ostringstream out;
    // WriteTo has to report the number of bytes written, which for this encoding is one per
    // character, and 0 for an empty text.
    EXPECT_EQ(cell->WriteTo(out), static_cast<long long>(cp1251.size())) << line;
    EXPECT_EQ(out.str(), cp1251) << line;
    CellHolder back;
    back.MakeNull(FieldType::String);
    std::istringstream in(cp1251);
    back->ReadFrom(in);
    EXPECT_TRUE(back->Equals(*cell)) << line;
  }
}

}  // namespace
}  // namespace quor
