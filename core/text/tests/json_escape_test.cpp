// JSON string unescaping, \u escape writing and the wide-text scanners of the JSON readers.
#include "core/text/json_escape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text/exception.h"
#include "core/text/internal_error_core.h"

namespace quor {
namespace {

// Checks the JSON text helpers with tables of small inputs and, for the closing-quote scanner,
// against a plain character walk. Writing an escape takes two stages: WriteUnicodeEscape fills a
// digit buffer and returns its length, then JsonEscapeCallback puts a prefix and suffix around the
// digits and passes them to a sink. The scanners take a pointer, a length and a start index and
// answer with an index, or with kNoPosition when the text ends first.
TEST(JsonUnescape, DecodesEscapes) {
  struct Case {
    std::wstring escaped;
    std::wstring decoded;
  };
  // A surrogate pair becomes one code point: D83D gives 0x3D, DE00 gives 0x200, and 0x10000 + 0x3D
  // * 0x400 + 0x200 = 0x1F600. The expected null character is built with a count, since a string
  // made from a literal would stop at it.
  const Case cases[] = {
      {L"", L""},
      {L"plain text", L"plain text"},
      {L"\\t\\\"\\\\", L"\t\"\\"},
      {L"\\/\\a\\b\\f\\n\\r\\v", L"/\a\b\f\n\r\v"},
      {L"a\\xb", L"a\\xb"},  // unknown escapes keep both characters
      {L"ab\\", L"ab"},      // a lone trailing backslash disappears
      {L"\\u0041\\u00e9\\u00C9", L"A\u00E9\u00C9"},
      {L"\\uD83D\\uDE00!", L"\U0001F600!"},
      {L"\\ud83d\\ude00", L"\U0001F600"},
      {L"\\u0000", std::wstring(1, L'\0')},
      {L"Привет, \\u043C\\u0438\\u0440", L"Привет, мир"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JsonUnescape(c.escaped), c.decoded) << c.escaped;
  }
}

TEST(JsonUnescape, BrokenEscapesRaiseTheInternalError) {
  struct Case {
    std::wstring escaped;
    std::wstring details;
  };
  const Case cases[] = {
      {L"\\uD83D", L"Invalid Surrogate pair, fail with \\u code point"},
      {L"\\uD83Dx", L"Invalid Surrogate pair, fail with \\u code point"},
      {L"\\uD83Dxy", L"Invalid Surrogate pair, fail with \\u code point"},
      {L"\\uD83D\\u0041",
       L"Invalid second part of Surrogate pair, must be in the range U+DC00 through U+DFFF"},
      {L"\\uDE00",
       L"Invalid Surrogate pair, it must be second part ( as it in the range U+DC00 through "
       L"U+DFFF )"},
      {L"\\u12", L"Incorrect Unicode code point, invalid len"},
      {L"\\u004", L"Incorrect Unicode code point, invalid len"},
      {L"\\uD83D\\uDE0", L"Incorrect Unicode code point, invalid len"},
      {L"\\u12G4", L"Incorrect Unicode code point, invalid symbol: G"},
  };
  for (const Case& c : cases) {
    try {
      JsonUnescape(c.escaped);
      ADD_FAILURE() << "no error for " << c.escaped.size();
    } catch (const Exception& e) {
      EXPECT_EQ(e.Details(), c.details);
      EXPECT_EQ(e.ErrorCode(), -1);
      EXPECT_EQ(e.Message(), kInternalErrorMessage);
    }
  }
}

TEST(ParseUnicodeEscape, ReadsFourDigitsAndMovesToTheLast) {
  const std::wstring text = L"\\uAbCd";
  // Index 1 is the u and the digits are at 2 to 5; pos ends on the last digit, not behind it.
  std::size_t pos = 1;
  EXPECT_EQ(detail::ParseUnicodeEscape(text.data(), text.size(), pos), 0xABCD);
  EXPECT_EQ(pos, 5u);
}

TEST(WriteUnicodeEscape, WritesFourOrEightUpperCaseDigits) {
  struct Case {
    std::uint32_t code_point;
    std::wstring digits;
  };
  // Above FFFF the value is split after subtracting 0x10000: 0x10FFFF leaves 0xFFFFF, whose two
  // ten-bit halves 0x3FF give D800 + 3FF = DBFF and DC00 + 3FF = DFFF.
  const Case cases[] =
      {
          {0x7, L"0007"},         {0xE9, L"00E9"},        {0xFFFF, L"FFFF"},
          {0x10000, L"D800DC00"}, {0x1F600, L"D83DDE00"}, {0x10FFFF, L"DBFFDFFF"},
          {0x110000, L"0000"},  // beyond Unicode: the low 16 bits
      };
  for (const Case& c : cases) {
    wchar_t out[8];
    const std::size_t n = detail::WriteUnicodeEscape(c.code_point, out);
    EXPECT_EQ(std::wstring(out, n), c.digits);
  }
}

TEST(JsonEscapeCallback, RepeatsThePrefixForSurrogatePairs) {
  std::wstring written;
  auto sink = [&](const wchar_t* p, std::size_t n) { written.append(p, n); };
  wchar_t digits[8];
  // The call in the length argument fills digits; arguments are evaluated before the callee runs,
  // so the buffer is ready in time.
  detail::JsonEscapeCallback(sink, detail::WriteUnicodeEscape(0x1F600, digits), digits, L"\\u",
                             StringView());
  EXPECT_EQ(written, L"\\uD83D\\uDE00");
  written.clear();
  detail::JsonEscapeCallback(sink, detail::WriteUnicodeEscape(0x41, digits), digits, L"&#x", L";");
  EXPECT_EQ(written, L"&#x0041;");
  written.clear();
  detail::JsonEscapeCallback(sink, detail::WriteUnicodeEscape(0x1F600, digits), digits, L"<", L">");
  EXPECT_EQ(written, L"<D83D><DE00>");
}

TEST(JsonScanners, FindClosingQuoteSkipsEscapedCharacters) {
  struct Case {
    std::wstring text;
    std::size_t open;
    std::size_t close;
  };
  // In the first row the quote at 3 is escaped by the backslash at 2, so the answer is the one at
  // 5.
  const Case cases[] = {
      {L"\"a\\\"b\"", 0, 5},
      {L"x\"\"", 1, 2},
      {L"\"a\\\\\"b", 0, 4},  // an escaped backslash does not escape the quote
      {L"\"abc", 0, detail::kNoPosition},
      {L"\"ab\\\"", 0, detail::kNoPosition},
      {L"\"ab\\", 0, detail::kNoPosition},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detail::FindClosingQuote(c.text.data(), c.text.size(), c.open), c.close) << c.text;
  }
}

TEST(JsonScanners, FindClosingQuoteOnLongStringsAgreesWithACharacterWalk) {
  // Escaped quotes and backslashes scattered through long strings, against a plain walk.
  std::wstring text = L"\"";
  unsigned seed = 5;
  for (int i = 0; i < 20000; ++i) {
    seed = seed * 1103515245 + 12345;
    const unsigned r = (seed >> 16) % 50;
    text += r == 0 ? L"\\\"" : r == 1 ? L"\\\\" : r == 2 ? L"\\n" : L"x";
  }
  // The first of these quotes closes the string and the second must not be reached; the closing
  // one is six characters from the end.
  text += L"\"tail\"";
  std::size_t expected = detail::kNoPosition;
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i] == L'"') {
      expected = i;
      break;
    }
    if (text[i] == L'\\') ++i;
  }
  bool has_backslash = false;
  EXPECT_EQ(detail::FindClosingQuote(text.data(), text.size(), 0, has_backslash), expected);
  EXPECT_EQ(expected, text.size() - 6);
  EXPECT_TRUE(has_backslash);
  const std::wstring plain = L"\"" + std::wstring(5000, L'a') + L"\"";
  // The flag is still true from the call before, so the scanner has to reset it for a text with no
  // backslash.
  EXPECT_EQ(detail::FindClosingQuote(plain.data(), plain.size(), 0, has_backslash), 5001u);
  EXPECT_FALSE(has_backslash);
}

// The closing quote by a walk over every character: a backslash takes the next one along.
template <class C>
std::size_t WalkToClosingQuote(const std::basic_string<C>& text, bool& has_backslash) {
  has_backslash = false;
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i] == C('\\')) {
      has_backslash = true;
      // Steps over the escaped character; after a trailing backslash this leaves the loop and the
      // quote counts as missing.
      ++i;
    } else if (text[i] == C('"')) {
      return i;
    }
  }
  return detail::kNoPosition;
}

// Quotes and backslashes at every offset of the scanner's blocks, alone, together in one block
// and at the text's end, in wide text and in UTF-8.
template <class C>
void ExpectFindClosingQuoteLikeAWalk() {
  const char* const tails[] = {"\"",  "\"\"x\"", "\\\"x\"",    "\\\\\"", "\\",        "\\\"",
                               "x\\", "\\n\"\"", "\xD0\xB4\"", "",       "\\\\\\\"\""};
  for (std::size_t before = 0; before <= 40; ++before) {
    for (const char* tail : tails) {
      for (std::size_t after = 0; after <= 20; after += 5) {
        std::basic_string<C> text(1, C('"'));
        text.append(before, C('a'));
        for (const char* t = tail; *t; ++t) text.push_back(static_cast<C>(*t));
        text.append(after, C('b'));
        // Runs of 5 and 15 get a closing quote behind them; 0, 10 and 20 do not, so tails without
        // a quote also test the missing case.
        if (after % 10 == 5) text.push_back(C('"'));
        bool expected_backslash = false;
        const std::size_t expected = WalkToClosingQuote(text, expected_backslash);
        // Starts as the opposite of the expected value, so a scanner that never sets it fails.
        bool has_backslash = !expected_backslash;
        ASSERT_EQ(detail::FindClosingQuote(text.data(), text.size(), 0, has_backslash), expected)
            << before << " " << tail << " " << after;
        if (expected != detail::kNoPosition) {
          ASSERT_EQ(has_backslash, expected_backslash) << before << " " << tail << " " << after;
        }
      }
    }
  }
}

TEST(JsonScanners, FindClosingQuoteAgreesWithAWalkAtEveryOffset) {
  ExpectFindClosingQuoteLikeAWalk<wchar_t>();
  ExpectFindClosingQuoteLikeAWalk<char>();
}

TEST(JsonScanners, SkipSpacesUsesThePlatformSpaceClass) {
  const std::wstring text = L" \t\r\n\u00A0\u2007\u202Fx ";
  // Seven space characters fill 0 to 6, the last three of them no-break spaces, and x is at 7.
  EXPECT_EQ(detail::SkipSpaces(text.data(), text.size(), 0), 7u);
  EXPECT_EQ(detail::SkipSpaces(text.data(), text.size(), 7), 7u);
  EXPECT_EQ(detail::SkipSpaces(text.data(), text.size(), 8), detail::kNoPosition);
  EXPECT_EQ(detail::SkipSpaces(text.data(), text.size(), 100), detail::kNoPosition);
  EXPECT_EQ(detail::SkipSpaces(nullptr, 0, 0), detail::kNoPosition);
}

TEST(JsonScanners, NumberCharactersAndTheirEnd) {
  for (wchar_t c : std::wstring(L"0123456789+-.eE"))
    EXPECT_TRUE(detail::IsNumberChar(c)) << static_cast<int>(c);
  for (wchar_t c : std::wstring(L"xX,] \"/a"))
    EXPECT_FALSE(detail::IsNumberChar(c)) << static_cast<int>(c);
  const std::wstring text = L"[-1.5e+3,2]";
  // The number covers 1 to 7 and the comma at 8 ends it.
  EXPECT_EQ(detail::FindNumberEnd(text.data(), text.size(), 1), 8u);
  EXPECT_EQ(detail::FindNumberEnd(text.data(), text.size(), 9), 10u);
  // Length 10 cuts off the bracket at index 10.
  EXPECT_EQ(detail::FindNumberEnd(text.data(), 10, 9), detail::kNoPosition);  // runs to the end
  EXPECT_EQ(detail::FindNumberEnd(text.data(), text.size(), 11), detail::kNoPosition);
}

}  // namespace
}  // namespace quor
