// The array cells: lexicographic order, sorting with and without repeats (also of elements that
// have no order: NaN, not-a-time), and the text form of the ten element types.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/uuid/uuid.hpp>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>

#include "core/text/opt_array.h"
#include "core/values/date_time.h"
#include "core/values/time_interval.h"
#include "core/values/time_of_day.h"
#include "data/records/field_exceptions.h"
#include "data/records/field_value.h"
#include "data/records/tests/cell_support.h"

namespace quor {
namespace {

using testing::CellHolder;
using testing::Holding;
using testing::NameOf;
using testing::OutcomeOf;

// Each case asks Less one way only. The first pair of elements that differs decides: n,5 comes
// before 1 because an absent element precedes a present one. When the pairs agree, the shorter
// array comes first, as 1,2 before 1,2,0.
TEST(ArrayCells, LexicographicLess) {
  // The two uuid rows need bytes compared as unsigned: as a signed value 0x80 would be -128 and
  // come before 0x7f, reversing both answers. In the first money row 1.5 and 1.50 are one value,
  // so the answer is false.
  const struct {
    int id;
    const wchar_t* a;
    const wchar_t* b;
    bool less;
  } cases[] = {
      {FieldType::Int64Array, L"n,5", L"1", true},
      {FieldType::Int64Array, L"1,2", L"1,2,0", true},
      {FieldType::Int64Array, L"1,2", L"1,2", false},
      {FieldType::Int64Array, L"1", L"n", false},
      {FieldType::Int64Array, L"n", L"n,n", true},
      {FieldType::Int64Array, L"", L"", false},
      {FieldType::Int64Array, L"", L"n", true},
      {FieldType::Int64Array, L"-5,9", L"-4", true},
      {FieldType::StringArray, L"\"ab\"", L"\"abc\"", true},
      {FieldType::StringArray, L"\"abc\"", L"\"ab\"", false},
      {FieldType::StringArray, L"\"b\"", L"\"ab\"", false},
      {FieldType::BooleanArray, L"false", L"true", true},
      {FieldType::UuidArray, L"00000000-0000-0000-0000-00000000007f",
       L"00000000-0000-0000-0000-000000000080", true},
      {FieldType::UuidArray, L"80000000-0000-0000-0000-000000000000",
       L"7f000000-0000-0000-0000-000000000000", false},
      {FieldType::MoneyArray, L"1.5", L"1.50", false},
      {FieldType::MoneyArray, L"1.49", L"1.5", true},
      {FieldType::DoubleArray, L"nan", L"1", true},  // "nan" reads as absent
      {FieldType::DateArray, L"-infinity", L"1400-01-01", true},
      {FieldType::DateArray, L"9999-12-31", L"infinity", true},
      {FieldType::DateTimeArray, L"2024-01-01 00:00:00", L"2024-01-01 00:00:01", true},
      {FieldType::DateTimeArray, L"-infinity", L"1400-01-01 00:00:00", true},
      {FieldType::TimeArray, L"10:00:00", L"09:00:00", false},
      {FieldType::TimeArray, L"-infinity", L"00:00:00", true},
      {FieldType::TimeIntervalArray, L"PT1S", L"PT2S", true},
      {FieldType::TimeIntervalArray, L"PT3S", L"PT2S", false},
  };
  for (const auto& c : cases) {
    CellHolder a, b;
    Holding(a, c.id, c.a);
    Holding(b, c.id, c.b);
    EXPECT_EQ(a->Less(*b), c.less) << c.id << " " << a->ToString() << " < " << b->ToString();
  }
}

// Elements outside the order (not-a-time, NaN) are equivalent to anything: the next pair decides.
TEST(ArrayCells, UnorderedElementsPassTheDecisionOn) {
  using TimeArray = OptArray<Time>;
  // Not-a-time against 5,000,000 is less in neither direction, so the second pair, 1 against 2,
  // decides. Asking both ways catches an order in which the special value decides, whichever side
  // it favours.
  const TimeArray a{Time::NotADateTime(), Time(1)};
  const TimeArray b{Time(5'000'000), Time(2)};
  CellHolder x, y;
  x.Make(FieldType::TimeArray, false, false, &a);
  y.Make(FieldType::TimeArray, false, false, &b);
  EXPECT_TRUE(x->Less(*y));
  EXPECT_FALSE(y->Less(*x));
  // Built from values, not text, because the word nan would be read as an absent element. NaN
  // against -1.0 is less neither way, so 1.0 against 2.0 decides.
  const OptArray<double> c{std::nan(""), 1.0}, d{-1.0, 2.0};
  x.Make(FieldType::DoubleArray, false, false, &c);
  y.Make(FieldType::DoubleArray, false, false, &d);
  EXPECT_TRUE(x->Less(*y));
  // A DateTime array orders not-a-datetime after every point in time and before +infinity.
  const OptArray<DateTime> nadt{DateTime::NotADateTime()}, late{DateTime(253402300799000000)},
      inf{DateTime::PosInfinity()};
  CellHolder n, l, i;
  n.Make(FieldType::DateTimeArray, false, false, &nadt);
  l.Make(FieldType::DateTimeArray, false, false, &late);
  i.Make(FieldType::DateTimeArray, false, false, &inf);
  // One-element arrays leave no later pair to fall back on: if not-a-datetime were passed over
  // here as it is for Time, both answers would be false.
  EXPECT_TRUE(l->Less(*n));
  EXPECT_TRUE(n->Less(*i));
}

// Sort(false) orders and keeps repeats, then Sort(true) runs on the same, already sorted cell and
// drops them: 3,n,1,3,n becomes null,null,1,3,3 and then null,1,3. Repeated absent elements
// collapse to one as well.
TEST(ArrayCells, SortAndUnique) {
  // Expected texts are in printed form, so n appears as null and 1.5 as 1.50. The money row shows
  // that 1.5 and 1.50 count as repeats of one value.
  const struct {
    int id;
    const wchar_t* text;
    const wchar_t* sorted;
    const wchar_t* unique;
  } cases[] = {
      {FieldType::Int64Array, L"3,n,1,3,n", L"null,null,1,3,3", L"null,1,3"},
      {FieldType::Int64Array, L"", L"", L""},
      {FieldType::Int64Array, L"7", L"7", L"7"},
      {FieldType::StringArray, L"\"b\",\"ab\",null,\"b\",\"\"", L"null,\"\",\"ab\",\"b\",\"b\"",
       L"null,\"\",\"ab\",\"b\""},
      {FieldType::BooleanArray, L"true,false,true,null", L"null,false,true,true",
       L"null,false,true"},
      {FieldType::MoneyArray, L"1.5,1.50,0.01", L"0.01,1.50,1.50", L"0.01,1.50"},
      {FieldType::DateArray, L"infinity,2024-01-01,-infinity", L"-infinity,2024-01-01,infinity",
       L"-infinity,2024-01-01,infinity"},
      {FieldType::DoubleArray, L"2,-1e300,2,null", L"null,-1e+300,2,2", L"null,-1e+300,2"},
      {FieldType::TimeArray, L"10:00:00,null,01:00:00,10:00:00",
       L"null,01:00:00,10:00:00,10:00:00", L"null,01:00:00,10:00:00"},
  };
  for (const auto& c : cases) {
    CellHolder cell;
    Holding(cell, c.id, c.text);
    cell->Sort(false);
    EXPECT_EQ(cell->ToString(), c.sorted) << c.text;
    cell->Sort(true);
    EXPECT_EQ(cell->ToString(), c.unique) << c.text;
  }
  // Sorting looks at no flag: a read-only NULL cell sorts its stored array too.
  CellHolder cell;
  Holding(cell, FieldType::Int64Array, L"2,1");
  cell->SetNull();
  cell->SetFlags(cell->Flags() | kFieldReadOnly);
  cell->Sort(false);
  // The cell is flagged NULL, so the array is read straight from storage. The cast depends on
  // Int64Array cells holding OptArray<long>; the element type must match the field type.
  EXPECT_EQ(static_cast<FieldValue<OptArray<long>>*>(cell.get())->Stored(), (OptArray<long>{1, 2}));
}

// Random arrays full of NaN (or not-a-time), infinities, absent elements and repeats: sorting
// keeps every element, absent ones first and the unordered ones after the ordered ones.
template <class E, class Random, class Unordered, class Less, class Same>
void CheckSortKeepsEverything(int id, Random random, Unordered unordered, Less less, Same same) {
  const unsigned seed = 20261214;
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937 gen(seed);
  for (int round = 0; round < 200; ++round) {
    OptArray<E> items;
    // Sizes run from 0 to 63, about a fifth of the elements are absent, and the callers draw
    // values from pools of six or seven, so repeats are frequent.
    const int size = static_cast<int>(gen() % 64);
    for (int k = 0; k < size; ++k) {
      if (gen() % 5 == 0) {
        items.emplace_back();
      } else {
        items.emplace_back(random(gen));
      }
    }
    for (const bool unique : {false, true}) {
      // A fresh cell for each pass, so that Sort(true) meets unsorted input here, unlike in
      // SortAndUnique.
      CellHolder cell;
      cell.Make(id, false, false, &items);
      cell->Sort(unique);
      const OptArray<E>& sorted = static_cast<FieldValue<OptArray<E>>*>(cell.get())->Stored();
      // k walks three stretches in turn: absent, ordered, unordered. For null,null,-1,0,NaN absent
      // becomes 2 and ordered_end 4. Anything else after the first unordered element fails in the
      // last loop.
      std::size_t k = 0;
      while (k < sorted.size() && !sorted[k]) ++k;
      const std::size_t absent = k;
      for (; k < sorted.size() && !unordered(*sorted[k]); ++k) {
        // The first ordered element is skipped because the element before it is absent or does not
        // exist.
        if (k > absent) { ASSERT_FALSE(less(*sorted[k], *sorted[k - 1])); }
      }
      const std::size_t ordered_end = k;
      for (; k < sorted.size(); ++k) ASSERT_TRUE(sorted[k] && unordered(*sorted[k]));
      // Every element is still there (as a multiset), or, with unique, every distinct one.
      auto count = [&](const OptArray<E>& list, const std::optional<E>& item) {
        return std::count_if(list.begin(), list.end(), [&](const std::optional<E>& other) {
          return item ? other && same(*other, *item) : !other;
        });
      };
      // Without unique, equal counts for every input item show that none was lost, and the size
      // test below shows that nothing was added. With unique, one surviving element of each value
      // is enough.
      for (const auto& item : items) {
        const auto in_sorted = count(sorted, item);
        if (unique) {
          ASSERT_GE(in_sorted, 1);
        } else {
          ASSERT_EQ(in_sorted, count(items, item));
        }
      }
      if (!unique) { ASSERT_EQ(sorted.size(), items.size()); }
      if (unique) {
        ASSERT_LE(absent, 1u);
        // Starts one past the first ordered element so that j - 1 is ordered too, and stops at
        // ordered_end, so repeated unordered elements are not tested for.
        for (std::size_t j = absent + 1; j < ordered_end; ++j) {
          ASSERT_FALSE(same(*sorted[j], *sorted[j - 1]));
        }
      }
    }
  }
}

TEST(ArrayCells, SortingKeepsUnorderedElements) {
  // The two zeros compare equal and so count as repeats of one value. The remainders in the
  // generators must match the entries here and in ticks below: 7 and 6.
  const double special[] = {std::nan(""), -std::nan(""), std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(), 0.0, -0.0, 1.0};
  // The last function must treat two NaNs as the same. With plain == a NaN would never be counted,
  // and the unique pass would fail on a count of 0.
  CheckSortKeepsEverything<double>(
      FieldType::DoubleArray,
      [&](std::mt19937& gen) { return special[gen() % 7]; },
      [](double x) { return std::isnan(x); }, [](double a, double b) { return a < b; },
      [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); });
  const std::int64_t ticks[] = {Time::NotADateTime().Microseconds(),
                                Time::PosInfinity().Microseconds(),
                                Time::NegInfinity().Microseconds(), 0, 1, -1};
  CheckSortKeepsEverything<Time>(
      FieldType::TimeArray, [&](std::mt19937& gen) { return Time(ticks[gen() % 6]); },
      [](Time t) { return t.IsNotADateTime(); }, [](Time a, Time b) { return a < b; },
      [](Time a, Time b) { return a == b; });
  CheckSortKeepsEverything<TimeInterval>(
      FieldType::TimeIntervalArray,
      [&](std::mt19937& gen) { return TimeInterval(ticks[gen() % 6]); },
      [](TimeInterval t) { return t.IsNotADateTime(); },
      [](TimeInterval a, TimeInterval b) { return a < b; },
      [](TimeInterval a, TimeInterval b) { return a == b; });
}

// The first table holds texts already in printed form, since each must come back unchanged: null
// written out, money with two decimals. It includes the smallest 64-bit integer and a money value
// beyond the 64-bit range.
TEST(ArrayCells, TextFormsOfTheTenElementTypes) {
  const struct {
    int id;
    const wchar_t* text;
  } round_trips[] = {
      {FieldType::Int64Array, L"1,null,-9223372036854775808"},
      {FieldType::Int16Array, L"-32768"},
      {FieldType::DoubleArray, L"1.5,null,-2.5e-300,1e+300"},
      {FieldType::BooleanArray, L"true,false,null"},
      {FieldType::StringArray, L"\"a b\",null,\"\",\"Да, нет\""},
      {FieldType::UuidArray, L"01234567-89ab-cdef-0123-456789abcdef,null"},
      {FieldType::MoneyArray, L"-1.25,null,1000000000000000000000.00"},
      {FieldType::DateArray, L"2024-02-29,null,infinity,-infinity"},
      {FieldType::TimeArray, L"00:00:00,23:59:59.999999,null"},
      {FieldType::DateTimeArray, L"2024-02-29 12:00:00,null,-infinity"},
      {FieldType::TimeIntervalArray, L"P1DT2H3M4S,null,P0DT0H0M0S"},
      {FieldType::Int64Array, L""},
  };
  for (const auto& c : round_trips) {
    CellHolder cell;
    Holding(cell, c.id, c.text);
    EXPECT_EQ(cell->ToString(), c.text) << c.id;
  }
  // What does not come back as it was: "nan" and "not-a-datetime" begin with 'n' and read as
  // absent; infinities print as "inf"; texts holding a quote or ending in a backslash do not read back; an array of one
  // absent element prints "null", which is the NULL text.
  const struct {
    int id;
    const wchar_t* text;
    const wchar_t* printed;  // after reading the printed form back; null: it does not read
  } changed[] = {
      {FieldType::DoubleArray, L"nan,1", L"null,1"},
      {FieldType::DateArray, L"not-a-datetime", L"null"},
      {FieldType::TimeArray, L"not-a-datetime,10:00:00", L"null,10:00:00"},
      {FieldType::DateTimeArray, L"not-a-datetime", L"null"},
  };
  for (const auto& c : changed) {
    CellHolder cell;
    Holding(cell, c.id, c.text);
    EXPECT_EQ(cell->ToString(), c.printed) << c.text;
  }
  CellHolder cell;
  const OptArray<double> nan{std::nan("")};
  cell.Make(FieldType::DoubleArray, false, false, &nan);
  EXPECT_EQ(cell->ToString(), L"nan");
  // Infinities print as "inf", which the strict number parse refuses.
  const OptArray<double> infinite{std::numeric_limits<double>::infinity()};
  cell.Make(FieldType::DoubleArray, false, false, &infinite);
  EXPECT_EQ(cell->ToString(), L"inf");
  EXPECT_EQ(OutcomeOf([&] { cell->FromString(cell->ToString()); }).type,
            NameOf<DeStringifyError>());
  // The quote inside the item is printed as it stands, so the text no longer shows where the item
  // ends.
  const OptArray<std::wstring> quoted{L"a\"b"}, slash{L"a\\"};
  cell.Make(FieldType::StringArray, false, false, &quoted);
  EXPECT_EQ(cell->ToString(), L"\"a\"b\"");
  EXPECT_EQ(OutcomeOf([&] { cell->FromString(cell->ToString()); }).type,
            NameOf<DeStringifyError>());
  cell.Make(FieldType::StringArray, false, false, &slash);
  EXPECT_EQ(OutcomeOf([&] { cell->FromString(cell->ToString()); }).type,
            NameOf<DeStringifyError>());
  const OptArray<long> one_absent{std::nullopt};
  cell.Make(FieldType::Int64Array, false, false, &one_absent);
  EXPECT_EQ(cell->ToString(), L"null");
  // An array of one absent element does not survive the trip: the flags afterwards are those a
  // cell has after MakeNull, as the last test shows.
  cell->FromString(cell->ToString());
  EXPECT_EQ(cell->Flags(), 0x3EBC0001u);
}

TEST(ArrayCells, ParseBeforeTheWriteCheckAndStreamReads) {
  CellHolder cell;
  Holding(cell, FieldType::Int64Array, L"5");
  cell->SetFlags(cell->Flags() | kFieldReadOnly);
  // On a read-only cell bad text raises the parse error and good text the write error, which fixes
  // the order of the two steps. The stored 5 survives both.
  EXPECT_EQ(OutcomeOf([&] { cell->FromString(L"1,x"); }).type, NameOf<DeStringifyError>());
  EXPECT_EQ(OutcomeOf([&] { cell->FromString(L"1,2"); }).type,
            NameOf<FieldNotWritableException>());
  EXPECT_EQ(cell->ToString(), L"5");
  // A stream with no word left gives the empty array; the word null gives one absent element.
  cell.MakeNull(FieldType::Int64Array);
  // The cell starts NULL, so flags without the lowest bit, 0x3EBC0000 and not 0x3EBC0001, show
  // that the blank stream was stored as a value.
  std::istringstream blank("   ");
  cell->ReadFrom(blank);
  EXPECT_EQ(cell->Flags(), 0x3EBC0000u);
  EXPECT_EQ(cell->ToString(), L"");
  std::istringstream null_word("null rest");
  cell->ReadFrom(null_word);
  // The second word does not reach the value. The array is read from storage because a NULL cell
  // would print null too.
  EXPECT_EQ(static_cast<FieldValue<OptArray<long>>*>(cell.get())->Stored(),
            (OptArray<long>{std::nullopt}));
  // A string item cut at the first blank of the stream no longer parses.
  cell.MakeNull(FieldType::StringArray);
  // The word read is "a without its closing quote. The flags stay as MakeNull left them, so a
  // failed read changes nothing there, through the narrow and the wide stream alike.
  std::istringstream cut("\"a b\"");
  EXPECT_EQ(OutcomeOf([&] { cell->ReadFrom(cut); }).type, NameOf<DeStringifyError>());
  EXPECT_EQ(cell->Flags(), 0x3EBC0001u);
  std::wistringstream wide_cut(L"\"a b\"");
  EXPECT_EQ(OutcomeOf([&] { cell->ReadFromWide(wide_cut); }).type, NameOf<DeStringifyError>());
  EXPECT_EQ(cell->Flags(), 0x3EBC0001u);
}

}  // namespace
}  // namespace quor
