// Tests of cached options: defaults, refresh after changes, pointers that outlive changes,
// shared converted values, errors, copies, and readers racing a writer.
#include "core/config/cached_option.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/config/config.h"
#include "core/config/tests/config_test_support.h"

namespace quor {
namespace {

using testing_support::LogCapture;
using testing_support::UniqueName;

using testing_support::Store;
using testing_support::Set;

TEST(CachedOptionTest, UnsetParameterGivesItsDefaultEveryTime) {
  const std::wstring name = UniqueName(L"unset");
  Value<int> number(name, 20);
  Value<bool> flag(name, true);
  Value<long> big(name, 1L << 40);
  Value<OptArray<std::wstring>> list(name, OptArray<std::wstring>{std::wstring(L"d")});
  const int* first = number.Get();
  EXPECT_EQ(*first, 20);
  Set(UniqueName(L"unrelated"), L"x");
  EXPECT_EQ(number.Get(), first);
  EXPECT_TRUE(*flag);
  EXPECT_EQ(*big, 1L << 40);
  EXPECT_EQ(*list, (OptArray<std::wstring>{std::wstring(L"d")}));
}

TEST(CachedOptionTest, ChangesAreSeenAndOldPointersStayValid) {
  const std::wstring name = UniqueName(L"flag");
  Set(name, L"false");
  LogCapture log;
  Value<bool> flag(name, true);
  Value<long> number(UniqueName(L"number"), 0);
  const bool* before = flag.Get();
  EXPECT_FALSE(*before);
  Set(name, L"ДА");
  const bool* after = flag.Get();
  EXPECT_TRUE(*after);
  EXPECT_FALSE(*before) << "a pointer obtained earlier still reads the old value";
  log.Take();
  // An unrelated change makes the option look up again and find the same converted value,
  // without converting (and warning about the String type) again.
  Set(UniqueName(L"unrelated"), L"1");
  EXPECT_EQ(flag.Get(), after);
  EXPECT_EQ(flag.Get(), after);
  EXPECT_TRUE(log.TextsOfType(kWarningRecordType).empty());
}

TEST(CachedOptionTest, IntOptionKeepsOneNodePerValueAndUsesTheDefaultForEqualValues) {
  const std::wstring name = UniqueName(L"parts");
  Value<int> parts(name, 20);
  const int* default_pointer = parts.Get();
  Set(name, L"7");
  const int* seven = parts.Get();
  EXPECT_EQ(*seven, 7);
  Set(name, L"9");
  EXPECT_EQ(*parts.Get(), 9);
  Set(name, L"7");
  EXPECT_EQ(parts.Get(), seven) << "the node made for 7 the first time";
  Set(name, L"20");
  EXPECT_EQ(parts.Get(), default_pointer) << "a value equal to the default gives the default";
  Set(name, L"not a number");
  EXPECT_THROW(parts.Get(), ParameterValueTypeMismatch);
}

TEST(CachedOptionTest, UnreadableValuesThrowUntilTheValueReadsAgain) {
  const std::wstring name = UniqueName(L"broken");
  Set(name, L"1");
  EXPECT_THROW(Value<bool>(name, false), ParameterValueTypeMismatch);
  Set(name, L"true");
  Value<bool> flag(name, false);
  EXPECT_TRUE(*flag);
  Set(name, L"1");
  EXPECT_THROW(flag.Get(), ParameterValueTypeMismatch);
  Set(UniqueName(L"unrelated"), L"x");
  EXPECT_THROW(flag.Get(), ParameterValueTypeMismatch);
  Set(name, L"нет");
  EXPECT_FALSE(*flag);
}

TEST(CachedOptionTest, OptionsOfEqualTextsShareTheConvertedValue) {
  const std::wstring a = UniqueName(L"a");
  const std::wstring b = UniqueName(L"b");
  const std::wstring text = L"[\"" + a + L"\", null]";
  Set(a, text);
  Set(b, text);
  Value<OptArray<std::wstring>> first(a, {});
  Value<OptArray<std::wstring>> second(b, {});
  EXPECT_EQ(first.Get(), second.Get());
  EXPECT_EQ(*first, (OptArray<std::wstring>{a, std::nullopt}));
  const std::size_t cache = Store().GetImpl().CacheSize();
  Set(a, L"[\"mid-" + a + L"\"]");
  EXPECT_EQ(*first, (OptArray<std::wstring>{L"mid-" + a}));
  Set(a, text);  // back to the earlier text: found in the cache, nothing new is made
  EXPECT_EQ(first.Get(), second.Get());
  EXPECT_EQ(Store().GetImpl().CacheSize(), cache + 1) << "only the middle text was new";
}

TEST(CachedOptionTest, CopiesPointToTheirOwnDefault) {
  const std::wstring name = UniqueName(L"copy");
  auto original = std::make_unique<Value<int>>(name, 5);
  Value<int> copy(*original);
  const int* copy_default = copy.Get();
  EXPECT_NE(copy_default, original->Get());
  original.reset();
  EXPECT_EQ(*copy_default, 5);
  Set(name, L"6");
  auto source = std::make_unique<Value<int>>(name, 5);
  Value<int> copy_of_value(*source);
  source.reset();
  EXPECT_EQ(*copy_of_value, 6);

  Value<long> fixed(SimpleValue<long>{12});
  Value<long> fixed_copy(fixed);
  EXPECT_EQ(*fixed_copy, 12);
}

// Readers must see an old or a new value, never a mix: each value written is a text array whose
// items are all equal, so a torn read would show two different items.
TEST(CachedOptionTest, ReadersRacingAWriterSeeWholeValues) {
  const std::wstring array_name = UniqueName(L"race_array");
  const std::wstring int_name = UniqueName(L"race_int");
  const std::wstring bool_name = UniqueName(L"race_bool");
  Set(array_name, L"[\"0\",\"0\",\"0\",\"0\"]");
  Set(int_name, L"0");
  LogCapture log(0);  // keep the String-type warnings out of the test output
  Value<OptArray<std::wstring>> array(array_name, {});
  Value<int> number(int_name, -1);
  Value<bool> flag(bool_name, false);
  constexpr int kWrites = 300;
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 8; ++t) {
    readers.emplace_back([&] {
      Value<OptArray<std::wstring>> own_array(array);
      Value<int> own_number(number);
      int last_number = 0;
      while (!done.load(std::memory_order_acquire)) {
        const OptArray<std::wstring>& items = *own_array;
        if (items.size() != 4 || !items[0]) {
          ++bad;
          continue;
        }
        for (const auto& item : items) {
          if (item != items[0]) ++bad;
        }
        const int n = *own_number;
        if (n < last_number || n > kWrites) ++bad;  // values only grow
        last_number = n;
        (void)*flag;
        (void)Store().GetIntOr(int_name, 0);
      }
    });
  }
  for (int i = 1; i <= kWrites; ++i) {
    const std::wstring v = std::to_wstring(i);
    Set(array_name, L"[\"" + v + L"\",\"" + v + L"\",\"" + v + L"\",\"" + v + L"\"]");
    Set(int_name, v);
    Set(bool_name, i % 2 ? L"true" : L"false");
  }
  done.store(true, std::memory_order_release);
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(*number, kWrites);
  EXPECT_EQ((*array)[0], std::to_wstring(kWrites));
}

}  // namespace
}  // namespace quor
