// Formatter arguments that decode or encode while the message is written.
#include "core/text/encoding_format.h"

#include <gtest/gtest.h>

#include <string>

#include "core/text/format.h"

namespace quor {
namespace {

using detail::BaseReplacePolicy;
using detail::DecodedEncT;
using detail::DecodedT;
using detail::EncodedEncT;

TEST(EncodingFormat, DecodedArgumentsInWideMessages) {
  const std::string name = "caf\xC3\xA9 \xFF";
  // The argument is named twice, so its text has to come out in full both times. C3 A9 is one
  // two-byte character and becomes a single é, while FF can never occur in UTF-8 and becomes the
  // replacement.
  EXPECT_EQ(Format(L"[%1%] [%1%]", DecodedT<Encoding::Utf8, BaseReplacePolicy<wchar_t>>(
                                       name, BaseReplacePolicy<wchar_t>(L'?'))),
            L"[café ?] [café ?]");
  // ASCII ends at 7F, so the byte 80 is replaced alone and its neighbours stay as they are.
  EXPECT_EQ(Format(L"<%1%>", DecodedT<Encoding::Ascii, BaseReplacePolicy<wchar_t>>(
                                 std::string("a\x80z"), BaseReplacePolicy<wchar_t>(L'\xFFFD'))),
            L"<a\uFFFDz>");
  EXPECT_EQ(Format(L"<%1%>", DecodedT<Encoding::Ascii, ExceptionThrowPolicy>(std::string("ok"))),
            L"<ok>");
  EXPECT_THROW(
      Format(L"<%1%>", DecodedT<Encoding::Ascii, ExceptionThrowPolicy>(std::string("\x80"))),
      EncodeException);
  // Here the first encoding is a run-time value. In Windows-1251 C4 E0 is "Да" and 98 is
  // unassigned, hence the question mark. The empty second argument adds nothing after the bar.
  EXPECT_EQ(Format(L"%1%|%2%",
                   DecodedEncT<BaseReplacePolicy<wchar_t>>(std::string("\xC4\xE0\x98"),
                                                           Encoding::Windows1251,
                                                           BaseReplacePolicy<wchar_t>(L'?')),
                   DecodedT<Encoding::Utf8, BaseReplacePolicy<wchar_t>>(
                       std::string(), BaseReplacePolicy<wchar_t>(L'?'))),
            L"Да?|");
}

TEST(EncodingFormat, EncodedArgumentsInNarrowMessages) {
  std::string out = "x=";
  // The text already in the string must survive: "x=" stays in front, and KOI8-R turns the two
  // letters into E4 C1.
  FormatAppend(out, "%1%;", EncodedEncT<ExceptionThrowPolicy>(L"Да", Encoding::Koi8R));
  EXPECT_EQ(out, "x=\xE4\xC1;");
  EXPECT_THROW(
      FormatAppend(out, "%1%", EncodedEncT<ExceptionThrowPolicy>(L"\u4E2D", Encoding::Ascii)),
      EncodeException);
  std::string replaced;
  // Replacement counts characters, not bytes: U+4E2D gives one question mark.
  FormatAppend(replaced, "%1%",
               EncodedEncT<BaseReplacePolicy<char>>(L"a\u4E2D", Encoding::Ascii,
                                                    BaseReplacePolicy<char>('?')));
  EXPECT_EQ(replaced, "a?");
}

}  // namespace
}  // namespace quor
