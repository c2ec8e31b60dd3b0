// The mixed array: copy-on-write element data, element access, order and its JSON text.
#include "core/values/mixed_array.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "core/values/hash_table.h"

namespace quor {
namespace {

// Contents are checked mostly as JSON text, which this helper collects from WriteJson, so one
// comparison covers kinds, values and order. Sharing is checked by element address instead,
// because equal texts cannot tell shared data from a copy. The remaining tests cover moved-from
// arrays, bad indexes, layout and comparison.
std::wstring Json(const MixedArray& array, unsigned indent = 0, unsigned level = 0) {
  std::wstring text;
  StlContainerAllocator<std::wstring> window(text, 0);
  array.WriteJson(window, indent, level);
  return text;
}

TEST(MixedArray, AddsEveryKind) {
  MixedArray array;
  array.Add(1);
  array.AddText(L"a");
  array.AddNull();
  array.Add(2.5);
  array.Add(AnyValue(true));
  array.Add(HashTable{{L"k", AnyValue(L"v")}});
  EXPECT_EQ(array.Size(), 6u);
  EXPECT_EQ(Json(array), L"[1,\"a\",null,2.5,true,{\"k\":\"v\"}]");
  EXPECT_EQ(Json(MixedArray(AnyValue(L"only"))), L"[\"only\"]");
}

TEST(MixedArray, CopiesShareUntilOneChanges) {
  MixedArray a;
  a.Add(1);
  // An empty array has size 0, so the condition holds and the second element is the nested array
  // [2].
  a.Add(MixedArray().Size() == 0 ? AnyValue(MixedArray(AnyValue(2))) : AnyValue());
  const MixedArray b = a;
  // The as_const matters: begin() on the non-const array would give it its own data first, and the
  // addresses would differ.
  EXPECT_EQ(&*std::as_const(a).begin(), &*b.begin());  // shared element data, read without copying

  MixedArray c = a;
  c[0] = AnyValue(10);
  c.Add(3);
  EXPECT_EQ(Json(a), L"[1,[2]]");
  EXPECT_EQ(Json(c), L"[10,[2],3]");
  // The nested array value is still shared between a and c until changed through one of them.
  EXPECT_EQ(&*std::as_const(a).At(1).GetArray().begin(),
            &*std::as_const(c).At(1).GetArray().begin());
  // The outer elements of c are already its own, so this write separates only the nested array,
  // and a still reads 2 there.
  c[1][0] = AnyValue(20);
  EXPECT_EQ(Json(a), L"[1,[2]]");
  EXPECT_EQ(Json(c), L"[10,[20],3]");

  // Mutable iteration makes the data the array's own too.
  MixedArray d = a;
  for (AnyValue& item : d) item = AnyValue(0);
  EXPECT_EQ(Json(a), L"[1,[2]]");
  EXPECT_EQ(Json(d), L"[0,0]");
}

TEST(MixedArray, MovedFromReadsAsEmpty) {
  MixedArray a;
  a.Add(1);
  MixedArray b = std::move(a);
  EXPECT_EQ(a.Size(), 0u);  // NOLINT: moved-from use is the point
  EXPECT_EQ(Json(a), L"[]");
  a.Add(2);
  EXPECT_EQ(Json(a), L"[2]");
  EXPECT_EQ(Json(b), L"[1]");
}

TEST(MixedArray, IndexOutOfRange) {
  MixedArray array;
  array.Add(1);
  array.Add(2);
  array.Add(3);
  const MixedArray& read = array;
  // With three elements, 3 is the first index past the end.
  for (std::size_t index : {3u, 100u}) {
    try {
      read.At(index);
      ADD_FAILURE();
    } catch (const MixedArrayIndexOutOfRangeException& e) {
      EXPECT_EQ(e.Details(), L"Индекс массива находится за пределами допустимых значений: " +
                                 std::to_wstring(index) + L". Размер: 3");
      EXPECT_EQ(e.TypeHierarchy().size(), 2u);
    }
  }
  // Mutable access does not grow the array; it throws just as At does.
  EXPECT_THROW(array[3], MixedArrayIndexOutOfRangeException);
  EXPECT_THROW(MixedArray().At(0), MixedArrayIndexOutOfRangeException);
}

TEST(MixedArray, PrettyPrinting) {
  MixedArray array;
  array.Add(1);
  array.AddText(L"a");
  EXPECT_EQ(Json(array, 2, 0), L"[\n  1,\n  \"a\"\n]");
  // Elements are indented by indent * (level + 1) and the closing bracket by indent * level, here
  // 8 and 4 spaces.
  EXPECT_EQ(Json(array, 4, 1), L"[\n        1,\n        \"a\"\n    ]");
  // With an indent, an empty array still gets both line breaks; only indent 0 gives "[]".
  EXPECT_EQ(Json(MixedArray(), 2, 1), L"[\n\n  ]");
  EXPECT_EQ(Json(MixedArray()), L"[]");
}

TEST(MixedArray, OrderAndEquality) {
  MixedArray a, b;
  a.Add(1);
  a.Add(2);
  b.Add(1);
  b.Add(2);
  b.Add(3);
  // [1,2] is a prefix of [1,2,3], so the shorter array comes first.
  EXPECT_EQ(a.Compare(b), -1);
  EXPECT_EQ(b.Compare(a), 1);
  EXPECT_NE(a, b);
  MixedArray c, d;
  c.Add(1);
  c.Add(2.0);
  d.Add(1.0);
  d.Add(2);
  // Integers and floats compare by number, so 1 equals 1.0 and the arrays match despite their
  // different kinds.
  EXPECT_EQ(c.Compare(d), 0);
  EXPECT_EQ(c, d);
  EXPECT_EQ(MixedArray().Compare(MixedArray()), 0);
}

}  // namespace
}  // namespace quor
