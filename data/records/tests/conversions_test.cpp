// The range tests of the field code on one table of boundary values, the strict text
// conversions with their rewrap, the new text conversions, and object identifiers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "core/text/encoding.h"
#include "core/text/xml_info.h"
#include "core/values/decimal.h"
#include "core/values/flags_mask.h"
#include "data/records/field_value_types.h"
#include "data/records/object_id.h"
#include "data/records/strict_conversions.h"

namespace quor {
namespace {

// Exercises numeric narrowing, strict text parsing and object identifiers at the values where
// acceptance turns into refusal. Check turns a call into either "ok" or the error's details, so
// one table row can drive several conversions, and Overflow builds the refusal text to compare
// with. CaughtDeStringify hands back the caught error itself, letting a test compare its code and
// texts. The object identifier tests parse through the same FromString template, then pin down
// printing, ordering and stream behaviour.
constexpr wchar_t kOverflow[] =
    L"Выход за пределы допустимых значений! При конвертации значения %1%, произошло переполнение";

// "ok" or the details of the overflow error (a plain quor::Exception, code -1).
template <class Call>
std::wstring Check(Call&& call) {
  try {
    // DeStringifyError derives from Exception, so its handler has to stand first; behind the
    // general one it would not be reached.
    call();
  } catch (const DeStringifyError&) {
    return L"DeStringifyError";
  } catch (const Exception& e) {
    EXPECT_EQ(e.ErrorCode(), -1);
    // typeid looks at the dynamic type, so a derived exception fails the test even when its code
    // and text match.
    EXPECT_EQ(typeid(e), typeid(Exception));
    return e.Details();
  }
  return L"ok";
}

std::wstring Overflow(const std::wstring& value) {
  std::wstring text = kOverflow;
  // Replaces the three characters of the placeholder, so the value has to be spelled exactly as
  // the conversion prints it.
  return text.replace(text.find(L"%1%"), 3, value);
}

TEST(StrictConversions, BoundaryTableThroughEveryRangeTest) {
  // 2^63 is exact as a double and is the first value above the range of a 64-bit long, whose
  // maximum is 2^63 - 1.
  constexpr double kTwo63 = 9223372036854775808.0;
  // Up to 2^53 a double holds each integer exactly; 2^53 + 1 has no double of its own. The shift
  // needs a 64-bit long.
  constexpr long kTwo53 = 1L << 53;
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // Integer boundaries through the integer narrowings.
  const struct {
    long value;
    // The to_double and to_float columns follow a limit on magnitude, 2^53 and 2^24, not exact
    // representability. The minimum long is a power of two and exact as a double, yet it is
    // refused; so is -2147483648 for float.
    bool int8, int16, int32, to_double, to_float;
  } integers[] = {
      {-129, false, true, true, true, true},
      {-128, true, true, true, true, true},
      {127, true, true, true, true, true},
      {128, false, true, true, true, true},
      {-32769, false, false, true, true, true},
      {-32768, false, true, true, true, true},
      {32767, false, true, true, true, true},
      {32768, false, false, true, true, true},
      {-2147483649L, false, false, false, true, false},
      {-2147483648L, false, false, true, true, false},
      {2147483647L, false, false, true, true, false},
      {2147483648L, false, false, false, true, false},
      {16777216, false, false, true, true, true},
      {16777217, false, false, true, true, false},
      {-16777217, false, false, true, true, false},
      {kTwo53, false, false, false, true, false},
      {kTwo53 + 1, false, false, false, false, false},
      {-kTwo53, false, false, false, true, false},
      {-kTwo53 - 1, false, false, false, false, false},
      {std::numeric_limits<long>::max(), false, false, false, false, false},
      {std::numeric_limits<long>::min(), false, false, false, false, false},
  };
  for (const auto& c : integers) {
    SCOPED_TRACE(c.value);
    const std::wstring refused = Overflow(std::to_wstring(c.value));
    // The 8- and 16-bit narrowings are called with an int. A row such as 2147483648 would change
    // in the cast, and the error would then name another number, so these rows skip both calls.
    const bool in_int = c.value >= INT32_MIN && c.value <= INT32_MAX;
    const int narrow = static_cast<int>(c.value);
    if (in_int) {
      // The inner expectation compares the result when the conversion returns; the outer one
      // compares the outcome. A throwing conversion skips the inner comparison.
      EXPECT_EQ(Check([&] { EXPECT_EQ(NarrowToInt8(narrow), c.value); }),
                c.int8 ? L"ok" : refused);
      EXPECT_EQ(Check([&] { EXPECT_EQ(NarrowToInt16(narrow), c.value); }),
                c.int16 ? L"ok" : refused);
    }
    EXPECT_EQ(Check([&] { EXPECT_EQ(CheckedIntCast(c.value), c.value); }),
              c.int32 ? L"ok" : refused);
    EXPECT_EQ(Check([&] { EXPECT_EQ(CheckedCast<double>(c.value), static_cast<double>(c.value)); }),
              c.to_double ? L"ok" : refused);
    EXPECT_EQ(Check([&] { EXPECT_EQ(NarrowToFloat(c.value), static_cast<float>(c.value)); }),
              c.to_float ? L"ok" : refused);
  }
  // Floating boundaries through the three truncating tests.
  const struct {
    double value;
    // The spelling expected inside the error, with at most 15 significant digits: 2^53 + 2 is
    // 9007199254740994 but appears as 9.00719925474099e+15.
    const wchar_t* text;
    // The range is tested before the fraction is cut off: 32767.5 is refused for int16 although
    // truncation would give 32767. The limits themselves pass, so -2^63 fits int64 while 2^63 does
    // not. NaN and both infinities are refused everywhere.
    bool int16, int32, int64;
  } doubles[] = {
      {-32768.0, L"-32768", true, true, true},
      {-32768.5, L"-32768.5", false, true, true},
      {32767.0, L"32767", true, true, true},
      {32767.5, L"32767.5", false, true, true},
      {-2147483648.0, L"-2147483648", false, true, true},
      {2147483647.0, L"2147483647", false, true, true},
      {2147483647.5, L"2147483647.5", false, false, true},
      {-2147483649.0, L"-2147483649", false, false, true},
      {kTwo63, L"9.22337203685478e+18", false, false, false},
      {-kTwo63, L"-9.22337203685478e+18", false, false, true},
      {static_cast<double>(kTwo53 + 2), L"9.00719925474099e+15", false, false, true},
      {std::nan(""), L"nan", false, false, false},
      {kInf, L"inf", false, false, false},
      {-kInf, L"-inf", false, false, false},
      {-0.75, L"-0.75", true, true, true},
  };
  for (const auto& c : doubles) {
    SCOPED_TRACE(c.text);
    const std::wstring refused = Overflow(c.text);
    // Accepted values are cut toward zero, so -0.75 gives 0 and not -1.
    EXPECT_EQ(Check([&] { EXPECT_EQ(CheckedCast<short>(c.value), std::trunc(c.value)); }),
              c.int16 ? L"ok" : refused);
    EXPECT_EQ(Check([&] { EXPECT_EQ(CheckedCast<int>(c.value), std::trunc(c.value)); }),
              c.int32 ? L"ok" : refused);
    EXPECT_EQ(Check([&] { EXPECT_EQ(CheckedCast<long>(c.value), std::trunc(c.value)); }),
              c.int64 ? L"ok" : refused);
  }
}

// Returns a copy of the error for later comparisons. An exception of another class passes through
// and fails the test; if nothing is thrown, the failure is recorded and the caller goes on with an
// error built from empty text.
template <class Call>
DeStringifyError CaughtDeStringify(Call&& call) {
  try {
    call();
  } catch (const DeStringifyError& e) {
    return e;
  }
  ADD_FAILURE() << "no DeStringifyError";
  return DeStringifyError(L"");
}

TEST(StrictConversions, TextConversionsFailOnlyWithDeStringifyError) {
  // The extreme values of each type must parse, as the limits are inclusive.
  EXPECT_EQ(DeStringifyInt64(L"-9223372036854775808"), std::numeric_limits<long>::min());
  EXPECT_EQ(DeStringifyUInt64(L"18446744073709551615"), std::numeric_limits<unsigned long>::max());
  EXPECT_EQ(DeStringifyDouble(L"-1.5e3"), -1500.0);
  EXPECT_EQ(DeStringifyInt32(L"-2147483648"), INT32_MIN);
  // The overflow inside the 32-bit conversion keeps its code and texts.
  const DeStringifyError overflow = CaughtDeStringify([] { DeStringifyInt32(L"3000000000"); });
  // 3000000000 is a well-formed number that fits 64 bits, so the 32-bit range alone refuses it.
  // The class is DeStringifyError, but the text is that of the range test.
  EXPECT_EQ(overflow.ErrorCode(), -1);
  EXPECT_EQ(overflow.Details(), Overflow(L"3000000000"));
  // One above INT32_MAX; the int and EnumInfo conversions must report it alike.
  EXPECT_EQ(CaughtDeStringify([] { FromString<int>(L"2147483648"); }).Details(),
            Overflow(L"2147483648"));
  EXPECT_EQ(CaughtDeStringify([] { FromString<EnumInfo>(L"2147483648"); }).Details(),
            Overflow(L"2147483648"));
  // Spaces are not trimmed on either side, and the message quotes the text with its space. A
  // LinkInfo failure names Int64 as the target.
  EXPECT_EQ(CaughtDeStringify([] { DeStringifyInt64(L" 5"); }).Details(),
            L"Строка \" 5\" не может быть преобразована в Int64");
  EXPECT_EQ(CaughtDeStringify([] { FromString<LinkInfo>(L"5 "); }).Details(),
            L"Строка \"5 \" не может быть преобразована в Int64");
  // Nothing but the error class matters here; the helper records a failure if no error arrives.
  CaughtDeStringify([] { DeStringifyUInt64(L"-1"); });
  CaughtDeStringify([] { DeStringifyDouble(L""); });
  // A decimal parse failure arrives with the decimal parser's own code and texts.
  Exception original(L"");
  // Runs the parser directly to obtain the reference error. The placeholder is replaced when the
  // parser throws, and the wrapped conversion is then compared with it.
  try {
    Decimal d(2);
    d.FromString(L"1.2.3");
  } catch (const Exception& e) {
    original = e;
  }
  const DeStringifyError rewrapped = CaughtDeStringify([] { FromString<Decimal>(L"1.2.3"); });
  EXPECT_EQ(rewrapped.ErrorCode(), original.ErrorCode());
  EXPECT_EQ(rewrapped.Details(), original.Details());
  EXPECT_EQ(rewrapped.Message(), original.Message());
  // The flag-mask conversion rewraps the mask parser's error too.
  const DeStringifyError mask = CaughtDeStringify([] { FromString<FlagsMask>(L"[x]"); });
  EXPECT_FALSE(mask.Details().empty());
  // The expected mask is filled by the member parser, which takes an explicit length: the text has
  // 17 characters without its terminator.
  EXPECT_EQ(FromString<FlagsMask>(L"[[3],[true],true]"), [] {
    FlagsMask m;
    m.FromString(L"[[3],[true],true]", 17);
    return m;
  }());
  // XML text never fails; it gets its declaration.
  EXPECT_EQ(FromString<XmlInfo>(L"").Text(), L"");
  // The declaration is put before non-empty text, whereas empty text stays empty.
  EXPECT_EQ(FromString<XmlInfo>(L"<a/>").Text(),
            L"<?xml version=\"1.0\" encoding=\"windows-1251\"?><a/>");
  EXPECT_EQ(FromString<EnumInfo>(L"-7").index, -7);
  // A leading plus sign is accepted and dropped.
  EXPECT_EQ(FromString<LinkInfo>(L"+12").link, 12);
}

// The text splits at its first comma, so "7,a,b" has id 7 and name "a,b". Spaces in the name are
// kept. An empty name prints without a comma, which is why "null," comes back as "null".
TEST(ObjectIds, ParsePrintAndOrder) {
  const struct {
    const wchar_t* text;
    // An absent id is written "null" and stays distinct from the id 0.
    std::optional<long> id;
    const wchar_t* name;
    const wchar_t* printed;
  } cases[] = {
      {L"42,abc", 42, L"abc", L"42,abc"},
      {L"null,abc", std::nullopt, L"abc", L"null,abc"},
      {L"null", std::nullopt, L"", L"null"},
      {L"null,", std::nullopt, L"", L"null"},
      {L"7,a,b", 7, L"a,b", L"7,a,b"},
      {L"-9223372036854775808", std::numeric_limits<long>::min(), L"",
       L"-9223372036854775808"},
      {L"0, x ", 0, L" x ", L"0, x "},
  };
  for (const auto& c : cases) {
    const ObjectId id = FromString<ObjectId>(c.text);
    EXPECT_EQ(id.Id(), c.id) << c.text;
    EXPECT_EQ(id.Name(), c.name) << c.text;
    EXPECT_EQ(id.ToString(), c.printed) << c.text;
  }
  // The id part is strict: it may not be missing, "null" must be lower case, spaces around the id
  // are refused, and the last number is one above the maximum long.
  for (const wchar_t* bad : {L"", L",abc", L"NULL", L" 1", L"1 ,a", L"9223372036854775808,a"}) {
    CaughtDeStringify([&] { FromString<ObjectId>(bad); });
  }
  // Names decide first: "a" sorts before "ab" although its id is larger. Equal names fall back to
  // the id, where an absent id comes before -5.
  const struct {
    ObjectId a, b;
    int order;
  } orders[] = {
      {{1, L"a"}, {0, L"ab"}, -1},
      {{std::nullopt, L"b"}, {-5, L"b"}, -1},
      {{std::nullopt, L"b"}, {std::nullopt, L"b"}, 0},
      {{3, L""}, {-3, L""}, 1},
      {{1, L"б"}, {1, L"я"}, -1},
      {{1, L"z"}, {1, L"б"}, -1},
  };
  for (const auto& o : orders) {
    EXPECT_EQ(o.a.Compare(o.b), o.order) << o.a.ToString() << " " << o.b.ToString();
    // Swapping the operands must flip the sign exactly, so both directions are tested.
    EXPECT_EQ(o.b.Compare(o.a), -o.order);
  }
}

TEST(ObjectIds, Streams) {
  std::ostringstream out;
  out << ObjectId(5, L"Имя");
  // Narrow output is Windows-1251, one byte for each of these Cyrillic letters.
  EXPECT_EQ(out.str(), "5,\xC8\xEC\xFF");
  ObjectId id(1, L"keep");
  // Extraction skips leading whitespace and stops at the next space, leaving "rest" unread.
  std::istringstream in("  12,name rest");
  in >> id;
  EXPECT_EQ(id, ObjectId(12, L"name"));
  std::istringstream bad("x,y");
  // A parse failure is thrown as an exception and leaves the target as it was.
  EXPECT_THROW(bad >> id, DeStringifyError);
  EXPECT_EQ(id, ObjectId(12, L"name"));
  std::istringstream cyrillic("5,\xC8\xEC\xFF");
  // The bytes that narrow output produced are refused by narrow input, so a Cyrillic name does not
  // round-trip through narrow streams.
  EXPECT_THROW(cyrillic >> id, EncodeException);
  std::istringstream empty("   ");
  // With nothing but whitespace the stream itself goes into the failed state; no exception is
  // thrown and the id is kept.
  EXPECT_FALSE(empty >> id);
  EXPECT_EQ(id, ObjectId(12, L"name"));
  // A wide stream does read the Cyrillic name, again up to the space.
  std::wistringstream wide(L"null,Имя tail");
  wide >> id;
  EXPECT_EQ(id, ObjectId(std::nullopt, L"Имя"));
}

}  // namespace
}  // namespace quor
