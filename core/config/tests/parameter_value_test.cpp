// Tests of parameter values: text forms, equality, type bits, enumeration names and the name hash.
#include "core/config/parameter_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/config/text_hash.h"
#include "core/text/format.h"

namespace quor {
namespace {

using V = ParameterValue::Variant;

// Checks value objects by building them from table rows and comparing the results with literals,
// so that a row is the whole specification of its case. Values are built directly, through Make
// with the type Unknown or through the constructor that takes a value, a text and a type. No
// configuration store takes part, so these tests share no state and can run in any order. The
// enumeration and hash tests compare plain function results in the same way.
TEST(ParameterValueTest, DisplayAndStoredTextsOfEveryKind) {
  HashTable table;
  table.Set(L"k", AnyValue(L"v"));
  struct Case {
    V value;
    const wchar_t* display;
    const wchar_t* stored;
    CloudConfigType natural;
  };
  // The rows for reals fix the precision at fifteen significant digits: with seventeen, 0.1 would
  // come out as 0.10000000000000001. An array without items differs between its two forms, an
  // empty display text but "[]" when stored, whereas an empty ClusterEndpoint gives "[]" for both.
  const Case cases[] = {
      {V(std::wstring(L"текст")), L"текст", L"текст", CloudConfigType::String},
      {V(true), L"true", L"true", CloudConfigType::Boolean},
      {V(false), L"false", L"false", CloudConfigType::Boolean},
      {V(-42L), L"-42", L"-42", CloudConfigType::Number},
      {V(0.1), L"0.1", L"0.1", CloudConfigType::Number},
      {V(1.0 / 3), L"0.333333333333333", L"0.333333333333333", CloudConfigType::Number},
      {V(DateTime::NotADateTime()), nullptr, nullptr, CloudConfigType::DateTime},
      {V(table), L"{\"k\":\"v\"}", L"{\"k\":\"v\"}", CloudConfigType::PasswordMap},
      {V(AnyValue(7L)), L"7", L"7", CloudConfigType::AnyValue},
      {V(OptArray<std::wstring>{}), L"", L"[]", CloudConfigType::ArrayString},
      {V(OptArray<std::wstring>{std::nullopt}), L"null", L"[null]", CloudConfigType::ArrayString},
      // Display texts of text arrays do not escape: they are for people, not for parsers.
      {V(OptArray<std::wstring>{std::wstring(L"a\"b"), std::nullopt}), L"\"a\"b\",null",
       L"[\"a\"b\",null]", CloudConfigType::ArrayString},
      {V(OptArray<long>{1L, std::nullopt, -3L}), L"1,null,-3", L"[1,null,-3]",
       CloudConfigType::ArrayNumber},
      {V(OptArray<double>{0.5, std::nullopt}), L"0.5,null", L"[0.5,null]",
       CloudConfigType::ArrayNumber},
      {V(ClusterEndpoint()), L"[]", L"[]", CloudConfigType::ClusterEndpoint},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.index());
    auto value = ParameterValue::Make(c.value, CloudConfigType::Unknown);
    EXPECT_EQ(value->NaturalType(), c.natural);
    // A null display text marks a row that checks the natural type alone. Without this skip the
    // null pointer would be read as a wide text by the comparisons below.
    if (c.display == nullptr) continue;
    EXPECT_EQ(value->ToDisplayText(), c.display);
    EXPECT_EQ(ParameterValue::ToStoredText(c.value), c.stored);
    // The stored text is reachable by two routes, the static function on a bare variant and
    // TextForm on the object, and both must agree.
    EXPECT_EQ(value->TextForm().str(), c.stored);
  }
}

TEST(ParameterValueTest, TextValueIsItsOwnTextAndOtherKindsKeepTheirText) {
  ParameterValue text(std::wstring(L"abc"), L"ignored", CloudConfigType::Password);
  EXPECT_EQ(text.TextForm().str(), L"abc");
  // A value that is not a text keeps the text it was given, here a Russian word, while the display
  // text is computed afresh from the value.
  ParameterValue boolean(true, L"да", CloudConfigType::String);
  EXPECT_EQ(boolean.TextForm().str(), L"да");
  EXPECT_EQ(boolean.ToDisplayText(), L"true");
  EXPECT_EQ(boolean.Type(), CloudConfigType::String);
}

TEST(ParameterValueTest, EqualityComparesKindAndContentsOnly) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    V a;
    V b;
    bool equal;
  };
  // Reals compare as IEEE numbers do: NaN differs from itself, even inside an array, and the two
  // zeros are equal. Not-a-date-time behaves otherwise and equals itself. A null item is distinct
  // from 0 and also counts towards an array's length.
  const Case cases[] = {
      {V(std::wstring(L"1")), V(1L), false},  // a text never equals another kind
      {V(std::wstring(L"x")), V(std::wstring(L"x")), true},
      {V(std::wstring(L"x")), V(std::wstring(L"X")), false},
      {V(1L), V(1L), true},
      {V(1L), V(1.0), false},
      {V(nan), V(nan), false},
      {V(0.0), V(-0.0), true},
      {V(DateTime::NotADateTime()), V(DateTime::NotADateTime()), true},
      {V(DateTime::NotADateTime()), V(DateTime::PosInfinity()), false},
      {V(DateTime::NegInfinity()), V(DateTime::NegInfinity()), true},
      {V(OptArray<long>{1L, std::nullopt}), V(OptArray<long>{1L, std::nullopt}), true},
      {V(OptArray<long>{1L, std::nullopt}), V(OptArray<long>{1L, 0L}), false},
      {V(OptArray<long>{1L}), V(OptArray<long>{1L, std::nullopt}), false},
      {V(OptArray<double>{nan}), V(OptArray<double>{nan}), false},
      {V(AnyValue(L"a")), V(AnyValue(L"a")), true},
      {V(AnyValue(1L)), V(AnyValue(2L)), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a.index() << " vs " << c.b.index());
    // The two sides get different texts and different types on purpose, so a row marked equal
    // passes only if equality ignores both.
    ParameterValue a(c.a, L"t1", CloudConfigType::String);
    ParameterValue b(c.b, L"t2", CloudConfigType::Password);
    EXPECT_EQ(a == b, c.equal);
    EXPECT_EQ(a != b, !c.equal);
  }
}

TEST(ParameterValueTest, TypeBitsFollowTheTable) {
  // Bits are handed out in order of the known numbers, not computed from them. Since 4 has no bit,
  // 5 gets 16 instead of 32, and 99 follows 9 directly with 512. Numbers outside the table give 0,
  // which adds nothing when bits are combined.
  const std::pair<int, std::uint64_t> cases[] = {
      {0, 1},      {1, 2},   {2, 4},   {3, 8},    {4, 0},      {5, 16},     {6, 32},
      {7, 64},     {8, 128}, {9, 256}, {99, 512}, {100, 1024}, {101, 2048}, {102, 4096},
      {103, 8192}, {666, 0}, {-1, 0},  {104, 0},  {10, 0},
  };
  for (const auto& [type, bit] : cases) {
    EXPECT_EQ(CloudConfigTypeBit(static_cast<CloudConfigType>(type)), bit) << type;
  }
}

TEST(ParameterValueTest, EnumerationsPrintTheirNamesOrTheirNumber) {
  EXPECT_EQ(Format(L"%1%", ConfigLayer::Application), L"Application");
  EXPECT_EQ(Format(L"%1%", ConfigLayer::Runtime), L"Runtime");
  // A number without a name prints as the type's name with the number in parentheses, sign
  // included. For CloudConfigType this also covers 4, a gap between named values.
  EXPECT_EQ(Format(L"%1%", static_cast<ConfigLayer>(6)), L"ConfigLayer(6)");
  EXPECT_EQ(Format(L"%1%", static_cast<ConfigLayer>(-1)), L"ConfigLayer(-1)");
  EXPECT_EQ(Format(L"%1%", CloudConfigType::PasswordMap), L"PasswordMap");
  EXPECT_EQ(Format(L"%1%", CloudConfigType::Unknown), L"Unknown");
  EXPECT_EQ(Format(L"%1%", static_cast<CloudConfigType>(4)), L"CloudConfigType(4)");
}

TEST(ParameterValueTest, TextHashMatchesTheDefinition) {
  EXPECT_EQ(TextHash(L""), 0u);
  // "ab": h = 97 * 65599 + 98, then h ^ (h >> 16).
  const std::uint64_t h = 97u * 65599u + 98u;
  // With numbers: h is 6363201, h >> 16 is 97, and the XOR of the two gives 6363168.
  EXPECT_EQ(TextHash(L"ab"), h ^ (h >> 16));
  // Characters above 0x7FFFFFFF do not occur in wchar_t text, but negative wchar_t values are
  // sign-extended.
  const wchar_t negative[] = {static_cast<wchar_t>(-1), 0};
  // Sign extension turns -1 into 64 one bits, and the XOR with the shifted value then leaves only
  // the top 16 bits set. Widening without the sign would start from 0xFFFFFFFF and give another
  // hash.
  const std::uint64_t hn = ~std::uint64_t{0};
  EXPECT_EQ(TextHash(negative), hn ^ (hn >> 16));
}

}  // namespace
}  // namespace quor
