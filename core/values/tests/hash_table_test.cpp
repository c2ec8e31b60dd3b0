// The hash table: copy-on-write storage, insertion rules, look-up errors, order and JSON text.
#include "core/values/hash_table.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/text/format.h"

namespace quor {
namespace {

// Tests HashTable through its public calls, comparing whole tables as JSON text, which shows keys,
// values and order at once. Json appends that text to a local string through an allocator window,
// with the indent and level the test passes. Storage sharing shows as equal addresses of elements,
// taken through const access so that looking is itself only a read. Small tables pin single rules,
// a seeded random run sets the table against a std::map that uses the same KeyLess, and a table of
// 1000 members repeats the sharing checks at size.
std::wstring Json(const HashTable& table, unsigned indent = 0, unsigned level = 0) {
  std::wstring text;
  StlContainerAllocator<std::wstring> window(text, 0);
  table.WriteJson(window, indent, level);
  return text;
}

TEST(HashTable, KeysAreOrderedByCodeUnitsWithPrefixesFirst) {
  // Six entries give five members, because b comes twice and 2 stays. The empty key is a prefix of
  // the others and so leads, a comes before ab, and Я (U+042F) follows the Latin letters.
  HashTable table{{L"b", AnyValue(2)}, {L"a", AnyValue(1)}, {L"ab", AnyValue(3)},
                  {L"", AnyValue(0)},  {L"Я", AnyValue(4)}, {L"b", AnyValue(9)}};
  EXPECT_EQ(table.Size(), 5u);  // the repeated key kept its first value
  EXPECT_EQ(Json(table), L"{\"\":0,\"a\":1,\"ab\":3,\"b\":2,\"Я\":4}");
}

TEST(HashTable, InsertKeepsAndSetReplaces) {
  HashTable table;
  // The bindings name the members of a pair held by value, so std::tie can assign the next result
  // to them.
  auto [at, inserted] = table.Insert(std::wstring(L"k"), AnyValue(1));
  EXPECT_TRUE(inserted);
  EXPECT_EQ(at->first, L"k");
  std::tie(at, inserted) = table.Insert(std::wstring(L"k"), AnyValue(2));
  EXPECT_FALSE(inserted);
  EXPECT_EQ(at->second.GetInt(), 1);
  // The length cuts "kx" down to "k", which is present, so the insert is refused.
  EXPECT_FALSE(table.Insert(L"kx", 1, AnyValue(3)).second);
  EXPECT_TRUE(table.Insert(std::wstring(L"t"), StringView(L"text")).second);
  // Here the length belongs to the value: two characters of "abc" are stored, as the JSON below
  // shows.
  EXPECT_TRUE(table.Insert(std::wstring(L"u"), L"abc", 2).second);
  // The iterator is only a hint. The end suits v, but begin is the wrong place for w, and both
  // still land in key order.
  EXPECT_TRUE(table.Insert(table.end(), std::wstring(L"v"), L"cstr").second);
  EXPECT_TRUE(
      table.Insert(table.begin(), std::wstring(L"w"), HashTable{{L"x", AnyValue()}}).second);
  MixedArray array;
  array.Add(1);
  EXPECT_TRUE(table.Insert(table.end(), std::wstring(L"y"), std::move(array)).second);
  // A refused insert must leave the array already there: y is still [1] in the text below.
  EXPECT_FALSE(table.Insert(table.end(), std::wstring(L"y"), MixedArray()).second);
  table.Set(std::wstring(L"k"), AnyValue(5));
  table.Set(L"new", 3, AnyValue(6));
  EXPECT_EQ(Json(table),
            L"{\"k\":5,\"new\":6,\"t\":\"text\",\"u\":\"ab\",\"v\":\"cstr\",\"w\":{\"x\":null},"
            L"\"y\":[1]}");
  // Erase returns the member after the removed one, here "new". For an absent key it returns end
  // and removes nothing.
  EXPECT_NE(table.Erase(L"k"), table.end());
  EXPECT_EQ(table.Erase(L"absent"), table.end());
  EXPECT_EQ(table.Size(), 6u);
}

TEST(HashTable, ChangingACopyLeavesTheOriginal) {
  HashTable original{{L"a", AnyValue(1)}, {L"n", AnyValue(HashTable{{L"x", AnyValue(1)}})}};
  HashTable copy = original;
  // Equal addresses of the first member mean that both tables read one storage block.
  EXPECT_EQ(&*std::as_const(original).begin(), &*std::as_const(copy).begin());
  // The first change gives the copy storage of its own, and the erase that follows works on that.
  copy.Set(std::wstring(L"a"), AnyValue(2));
  copy.Erase(L"n");
  EXPECT_EQ(Json(original), L"{\"a\":1,\"n\":{\"x\":1}}");
  EXPECT_EQ(Json(copy), L"{\"a\":2}");

  // A sole owner changes in place.
  const AnyValue* before = original.TryGet(L"a");
  original.At(L"a") = AnyValue(7);
  EXPECT_EQ(original.TryGet(L"a"), before);

  // Nested objects are shared after a detach until changed through a value.
  HashTable third = original;
  // Detach separates only the outer table; the nested object under n keeps its address in both.
  third.Detach();
  EXPECT_EQ(&*std::as_const(third).At(L"n").GetObject().begin(),
            &*std::as_const(original).At(L"n").GetObject().begin());
  // The write goes through two levels, and the inner table must separate as well, or x would
  // become 2 in original too.
  third.At(L"n")[L"x"] = AnyValue(2);
  EXPECT_EQ(Json(original), L"{\"a\":7,\"n\":{\"x\":1}}");
  EXPECT_EQ(Json(third), L"{\"a\":7,\"n\":{\"x\":2}}");
}

TEST(HashTable, MissingKeys) {
  HashTable table{{L"a", AnyValue(1)}};
  try {
    // The cast picks the const overload of At; the call on b below takes the other one. Both
    // throw.
    static_cast<const HashTable&>(table).At(L"zz");
    ADD_FAILURE();
  } catch (const HashKeyNotFoundException& e) {
    EXPECT_EQ(e.Details(), L"Ключ zz не найден в ассоциативном массиве!");
    ASSERT_EQ(e.TypeHierarchy().size(), 2u);
    EXPECT_EQ(e.TypeHierarchy()[1], &typeid(HashKeyNotFoundException));
  }
  EXPECT_THROW(table.At(L"b"), HashKeyNotFoundException);
  // Looking up a missing key through the non-const At adds no member.
  EXPECT_EQ(table.Size(), 1u);
  try {
    // GetItem words its error differently from At and sets the code to -1, so its message is
    // checked on its own.
    table.GetItem(L"q");
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Details(), L"GetItem: key 'q' does not exist");
    EXPECT_EQ(e.ErrorCode(), -1);
  }
  EXPECT_EQ(table.TryGet(L"q"), nullptr);
  EXPECT_EQ(table.Find(L"q"), table.end());
  // Only the first character of "ab" is looked up, which finds a.
  EXPECT_EQ(table.At(L"ab", 1).GetInt(), 1);
}

TEST(HashTable, OrderAndEquality) {
  const HashTable a{{L"a", AnyValue(1)}};
  const HashTable ab{{L"a", AnyValue(1)}, {L"b", AnyValue(2)}};
  const HashTable b0{{L"b", AnyValue(0)}};
  const HashTable ba{{L"b", AnyValue(2)}, {L"a", AnyValue(1)}};
  // A table that is a prefix of another compares as less.
  EXPECT_EQ(a.Compare(ab), -1);
  // The key decides before the value: a is less than b, although 1 is greater than 0.
  EXPECT_EQ(a.Compare(b0), -1);
  // The order in which members were given plays no part, since both tables hold them in key order.
  EXPECT_EQ(ab.Compare(ba), 0);
  EXPECT_EQ(ab, ba);
  EXPECT_NE(a, ab);
  // Values compare by number across types, so the integer 1 equals the float 1.0.
  EXPECT_EQ((HashTable{{L"x", AnyValue(1)}}), (HashTable{{L"x", AnyValue(1.0)}}));
  EXPECT_NE((HashTable{{L"x", AnyValue(1)}}), (HashTable{{L"y", AnyValue(1)}}));
}

TEST(HashTable, JsonTextAndItsParse) {
  const HashTable table{{L"q\"k", AnyValue(L"v")}, {L"a", AnyValue(1)}};
  EXPECT_EQ(table.ToString(), L"{\"a\":1,\"q\\\"k\":\"v\"}");
  EXPECT_EQ(Format(L"%1%", table), table.ToString());
  HashTable back;
  // The quote inside the key is escaped on writing and must come back as a single character on
  // reading.
  back.FromString(table.ToString());
  EXPECT_EQ(back, table);
  EXPECT_EQ(back.At(L"q\"k").GetText(), L"v");

  EXPECT_EQ(Json(HashTable{{L"a", AnyValue(1)}}, 2), L"{\n  \"a\":1\n}");
  // An empty table with an indent still gets its inner line. The closing bracket stands at indent
  // times level, here 2 * 1 spaces.
  EXPECT_EQ(Json(HashTable(), 2, 1), L"{\n\n  }");
  EXPECT_EQ(Json(HashTable()), L"{}");

  HashTable moved{{L"a", AnyValue(1)}};
  HashTable taken = std::move(moved);
  EXPECT_EQ(moved.Size(), 0u);  // NOLINT: moved-from use is the point
  EXPECT_EQ(moved.ToString(), L"{}");
  // A moved-from table is an empty table that can be filled again.
  moved.Set(L"b", 1, AnyValue(2));
  EXPECT_EQ(moved.ToString(), L"{\"b\":2}");
}

// Random inserts, replacements, removals and look-ups, checked against an ordered map with the
// table's own key order; keys share prefixes, repeat, and hold units beyond the BMP and below 0.
TEST(HashTable, ManyKeysBehaveAsAnOrderedMap) {
  // Five units and lengths of 0 to 4 allow 1 + 5 + 25 + 125 + 625 = 781 keys, so 20000 steps meet
  // the same keys again and again. The last unit is negative where wchar_t is signed.
  const wchar_t alphabet[] = {L'a', L'b', L'Я', static_cast<wchar_t>(0x10FFFF),
                              static_cast<wchar_t>(-2)};
  // The fixed seed makes a failing step come up again on the next run.
  std::mt19937 random(42);
  const auto random_key = [&] {
    std::wstring key;
    for (int n = static_cast<int>(random() % 5); n > 0; --n) key.push_back(alphabet[random() % 5]);
    return key;
  };
  HashTable table;
  std::map<std::wstring, long, HashTable::KeyLess> model;
  // An ASSERT in here leaves only the lambda, not the test.
  const auto check_all = [&] {
    ASSERT_EQ(table.Size(), model.size());
    auto expected = model.begin();
    for (const auto& [key, value] : std::as_const(table)) {
      ASSERT_EQ(key, expected->first);
      ASSERT_EQ(value.GetInt(), expected->second);
      ++expected;
    }
  };
  for (int step = 1; step <= 20000; ++step) {
    std::wstring key = random_key();
    // The step number serves as the value, so a value left from an earlier step can be told from
    // the current one.
    const long number = step;
    // Results 4 and 5 both go to the look-up in default.
    switch (random() % 6) {
      case 0: {
        // Insert is given a copy of the key, because the model needs the same text on the next
        // line.
        const auto [at, inserted] = table.Insert(std::wstring(key), AnyValue(number));
        const auto [model_at, model_inserted] = model.try_emplace(key, number);
        ASSERT_EQ(inserted, model_inserted);
        ASSERT_EQ(at->first, key);
        ASSERT_EQ(at->second.GetInt(), model_at->second);
        break;
      }
      case 1: {
        const auto [at, inserted] = table.Insert(key.data(), key.size(), AnyValue(number));
        ASSERT_EQ(inserted, model.try_emplace(key, number).second);
        ASSERT_EQ(at->first, key);
        break;
      }
      case 2:
        table.Set(std::wstring(key), AnyValue(number));
        model[key] = number;
        break;
      case 3: {
        // Both erases return the following member. The ends are compared first, so that neither
        // iterator is read at its end.
        const auto after = table.Erase(key);
        const auto found = model.find(key);
        if (found == model.end()) {
          ASSERT_EQ(after, table.end());
        } else {
          const auto next = model.erase(found);
          ASSERT_EQ(after == table.end(), next == model.end());
          if (next != model.end()) {
            ASSERT_EQ(after->first, next->first);
          }
        }
        break;
      }
      default: {
        // The const reference selects the const overloads of TryGet and Find.
        const HashTable& reader = table;
        const auto found = model.find(key);
        const AnyValue* value = reader.TryGet(key);
        ASSERT_EQ(value != nullptr, found != model.end());
        ASSERT_EQ(reader.Find(key) != reader.end(), found != model.end());
        if (value) {
          ASSERT_EQ(value->GetInt(), found->second);
        }
        break;
      }
    }
    if (step % 1000 == 0) check_all();
  }
  check_all();
}

TEST(HashTable, CopiesOfALargeTableShareItUntilOneChanges) {
  HashTable original;
  for (int i = 0; i < 1000; ++i) original.Set(L"k" + std::to_wstring(i), AnyValue(i));
  HashTable copy = original;
  const HashTable& reader = copy;
  // Reading never detaches.
  EXPECT_EQ(reader.At(L"k500").GetInt(), 500);
  EXPECT_EQ(&*reader.begin(), &*std::as_const(original).begin());

  // One erase, one replacement and one insert leave the size at 1000, so the contents have to be
  // checked as well as the count.
  copy.Erase(L"k500");
  copy.Set(L"k1", 2, AnyValue(L"one"));
  copy.Insert(std::wstring(L"new"), AnyValue(true));
  EXPECT_NE(&*reader.begin(), &*std::as_const(original).begin());
  EXPECT_EQ(original.Size(), 1000u);
  EXPECT_EQ(std::as_const(original).At(L"k500").GetInt(), 500);
  EXPECT_EQ(std::as_const(original).At(L"k1").GetInt(), 1);
  EXPECT_EQ(original.TryGet(L"new"), nullptr);
  EXPECT_EQ(copy.Size(), 1000u);
  EXPECT_EQ(reader.At(L"k1").GetText(), L"one");

  // A sole owner's value changed in place keeps its address; the copy's change stays its own.
  const AnyValue* before = std::as_const(original).TryGet(L"k999");
  original.At(L"k999") = AnyValue(-1);
  EXPECT_EQ(std::as_const(original).TryGet(L"k999"), before);
  EXPECT_EQ(reader.At(L"k999").GetInt(), 999);

  // Values holding parsed objects: a change through one copy is not seen through the other.
  const AnyValue document = AnyValue::FromString(original.ToString());
  AnyValue changed = document;
  changed[L"k7"] = AnyValue(L"seven");
  EXPECT_EQ(document.At(L"k7").GetInt(), 7);
  EXPECT_EQ(changed.At(L"k7").GetText(), L"seven");
}

}  // namespace
}  // namespace quor
