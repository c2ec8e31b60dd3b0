// Text forms and stream operators of optional-value arrays.
#include "core/text/opt_array.h"

#include <gtest/gtest.h>

#include <sstream>

#include "core/text/encoding.h"
#include "core/text/format_boost.h"
#include "core/text/opt_array_io.h"
#include "core/text/uuid.h"

namespace quor {
namespace {

using Strings = OptArray<std::wstring>;

TEST(OptArrayTest, StringArrayGrammar) {
  // The backslash keeps the inner quote from closing the item but stays in the value, so the
  // second row yields four characters. One comma after the last item adds nothing: the fifth row
  // has two items, not three.
  struct Case {
    std::wstring text;
    Strings expected;
  } cases[] = {
      {LR"("a",NULL,"")", {L"a", std::nullopt, L""}},
      {LR"("a\"b")", {LR"(a\"b)"}},
      {L"   ", {}},
      {L"", {}},
      {LR"("x" , nUlL ,)", {L"x", std::nullopt}},
      {LR"( "x" ,   )", {L"x"}},
      {LR"("with space")", {L"with space"}},
  };
  for (const auto& c : cases) EXPECT_EQ(FromString<Strings>(c.text), c.expected) << c.text;

  // A comma is tolerated only behind an item, so a lone one is refused. A doubled quote is no
  // escape either: it reads as two items with no comma between them.
  for (const wchar_t* bad : {L"\"open", L"x", L"nul", L"null x", L"\"a\"\"b\"", L",", L"1"}) {
    try {
      FromString<Strings>(StringView(bad));
      ADD_FAILURE() << "accepted: " << ToUtf8(bad);
    } catch (const DeStringifyError& e) {
      // The error must name the kind of array being read, here "array of strings" in Russian, and
      // the next check wants the refused text quoted in it.
      EXPECT_NE(e.Details().find(L"массив строк"), std::wstring::npos) << ToUtf8(e.Details());
      EXPECT_NE(e.Details().find(bad), std::wstring::npos);
    }
  }
}

TEST(OptArrayTest, ScalarArraysCutAtCommasAndLookAtTheFirstCharacterForNull) {
  EXPECT_EQ(FromString<OptArray<double>>(L"1.5,null,2"),
            (OptArray<double>{1.5, std::nullopt, 2.0}));
  // A leading n alone makes the item null, so "nan" gives an empty optional and not a NaN.
  EXPECT_EQ(FromString<OptArray<double>>(L"nothing"), (OptArray<double>{std::nullopt}));
  EXPECT_EQ(FromString<OptArray<double>>(L"nan"), (OptArray<double>{std::nullopt}));
  EXPECT_EQ(FromString<OptArray<bool>>(L"true,F"), (OptArray<bool>{true, false}));
  EXPECT_EQ(FromString<OptArray<long>>(L" 1 , -2"), (OptArray<long>{1, -2}));
  EXPECT_TRUE(FromString<OptArray<long>>(L"").empty());
  // Unlike string arrays, a trailing comma counts here: "1," is cut into "1" and an empty piece,
  // and the empty piece does not convert. Only a wholly empty text gives an empty array.
  EXPECT_THROW(FromString<OptArray<double>>(L"1.5,,2"), DeStringifyError);
  EXPECT_THROW(FromString<OptArray<double>>(L"1,"), DeStringifyError);
  // The first character is a blank, not n, so the item is taken for a number and fails, although
  // blanks around the integers above are accepted.
  EXPECT_THROW(FromString<OptArray<double>>(L" null"), DeStringifyError);
  EXPECT_THROW(FromString<OptArray<long>>(L"1,x"), DeStringifyError);
}

TEST(OptArrayTest, TextFormRoundTrips) {
  const Strings strings{L"abc", std::nullopt, L""};
  // Null is written bare and the empty string as a pair of quotes, which keeps the two apart when
  // the text is read back.
  EXPECT_EQ(ToWString(strings), LR"("abc",null,"")");
  EXPECT_EQ(FromString<Strings>(ToWString(strings)), strings);
  const OptArray<double> doubles{0.1, std::nullopt, -2.5e300};
  EXPECT_EQ(ToWString(doubles), L"0.1,null,-2.5e+300");
  EXPECT_EQ(FromString<OptArray<double>>(ToWString(doubles)), doubles);
  EXPECT_EQ(ToWString(OptArray<bool>{true, false}), L"true,false");
  EXPECT_EQ(ToWString(OptArray<long>{}), L"");
  const OptArray<boost::uuids::uuid> ids{ParseUuid(L"01234567-89ab-cdef-0123-456789abcdef"),
                                         std::nullopt};
  EXPECT_EQ(ToWString(ids), L"01234567-89ab-cdef-0123-456789abcdef,null");
  EXPECT_EQ(FromString<OptArray<boost::uuids::uuid>>(ToWString(ids)), ids);
}

TEST(OptArrayTest, WriterAppendsBehindExistingText) {
  std::wstring text = L"x=";
  {
    // The inner block ends the window's life first, so the check below sees the string as it
    // stands after the window's destructor has run.
    StlContainerAllocator<std::wstring> window(text);
    ToString(OptArray<long>{1, std::nullopt}, window);
  }
  EXPECT_EQ(text, L"x=1,null");
}

TEST(OptArrayTest, NarrowStreamsCarryWindows1251) {
  std::ostringstream out;
  out << Strings{L"Да", std::nullopt};
  // Windows-1251 has one byte for each of the two Cyrillic letters, C4 and E0; quotes, comma and
  // null stay ASCII.
  EXPECT_EQ(out.str(), "\"\xC4\xE0\",null");
  std::ostringstream padded;
  padded.width(8);
  padded.fill('*');
  padded << OptArray<long>{1, 2};
  // The width applies to the array as a whole, not to its first item: "1,2" has three characters,
  // so five fill characters make up 8.
  EXPECT_EQ(padded.str(), "*****1,2");
  std::ostringstream bad;
  // U+4E2D has no Windows-1251 code, and the operator lets the exception out instead of writing a
  // substitute.
  EXPECT_THROW(bad << Strings{L"\u4E2D"}, EncodeException);

  // Blanks separate the arrays: those in front are skipped, and those after null end the first
  // array, so the second extraction starts at "1,2".
  std::istringstream in("  \"\xC4\xE0\",null   1,2");
  Strings strings;
  OptArray<long> longs;
  in >> strings >> longs;
  EXPECT_EQ(strings, (Strings{L"Да", std::nullopt}));
  EXPECT_EQ(longs, (OptArray<long>{1, 2}));

  // A failing conversion keeps the previous contents; an exhausted stream changes nothing.
  std::istringstream junk("1,x");
  EXPECT_THROW(junk >> longs, DeStringifyError);
  EXPECT_EQ(longs, (OptArray<long>{1, 2}));
  std::istringstream empty("");
  empty >> longs;
  EXPECT_EQ(longs, (OptArray<long>{1, 2}));
}

TEST(OptArrayTest, WideStreamsCarryTextUnchanged) {
  std::wistringstream in(L"\"Да\" true,0");
  Strings strings;
  OptArray<bool> flags;
  in >> strings >> flags;
  EXPECT_EQ(strings, (Strings{L"Да"}));
  EXPECT_EQ(flags, (OptArray<bool>{true, false}));
}

TEST(OptArrayTest, ReadAllTakesEverythingAndLeavesAGoodStream) {
  std::string big(10000, 'x');
  big += "tail";
  std::istringstream in(big);
  // One character is taken first to show that ReadAll starts at the current position and not at
  // the beginning.
  in.get();
  std::string text = "old";
  ReadAll(in, text);
  EXPECT_EQ(text, big.substr(1));
  // Running into the end of a stream normally sets eofbit, which makes good() false, so this holds
  // only if ReadAll leaves no such state behind.
  EXPECT_TRUE(in.good());
  std::istringstream empty;
  ReadAll(empty, text);
  // An empty source still replaces the old text, unlike the >> operators above, which keep the
  // previous value on an exhausted stream.
  EXPECT_EQ(text, "");
  EXPECT_TRUE(empty.good());
}

}  // namespace
}  // namespace quor
