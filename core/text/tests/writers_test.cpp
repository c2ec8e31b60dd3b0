// Value writers: integers, floats against the C library's printf, hexadecimal, signed and filled
// integers, JSON escapes, appending and reading hexadecimal text.
#include "core/text/writers.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/text/exception.h"
#include "core/text/from_string.h"

namespace quor {
namespace {

// Runs a writer on an empty string through a window at its start. The whole string is returned, so
// spare room that a writer failed to give back would show up in the comparison.
template <class T>
std::wstring WideOf(const T& value) {
  std::wstring s;
  StlContainerAllocator<std::wstring> w(s, 0);
  ToString(value, w);
  return s;
}

template <class T>
std::string Narrow(const T& value) {
  std::string s;
  StlContainerAllocator<std::string> w(s, 0);
  ToString(value, w);
  return s;
}

// Suits ASCII only, where every char is one whole character; the printed numbers it is used for
// meet that.
std::wstring Widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// The longest text made here is 1e300 with two decimals, 304 characters, so 512 leaves ample room.
std::string Printf(const char* format, double value) {
  char buf[512];
  std::snprintf(buf, sizeof buf, format, value);
  return buf;
}

TEST(IntegerWriters, ExtremesAndZeroInBothWidths) {
  // Rows pair up by position with the expected texts below, so the two lists must keep the same
  // order and length. The smallest signed values matter because their magnitude does not fit their
  // own type: 2147483648 is one more than the largest int.
  const struct {
    std::wstring wide;
    std::string narrow;
  } cases[] = {
      {WideOf(std::numeric_limits<int>::min()), Narrow(std::numeric_limits<int>::min())},
      {WideOf(std::numeric_limits<long>::min()), Narrow(std::numeric_limits<long>::min())},
      {WideOf(std::numeric_limits<long long>::max()), Narrow(std::numeric_limits<long long>::max())},
      {WideOf(std::numeric_limits<unsigned long>::max()),
       Narrow(std::numeric_limits<unsigned long>::max())},
      {WideOf(static_cast<signed char>(-128)), Narrow(static_cast<signed char>(-128))},
      {WideOf(static_cast<short>(-32768)), Narrow(static_cast<short>(-32768))},
      {WideOf(static_cast<unsigned char>(255)), Narrow(static_cast<unsigned char>(255))},
      {WideOf(static_cast<unsigned short>(65535)), Narrow(static_cast<unsigned short>(65535))},
      {WideOf(0), Narrow(0)},
      {WideOf(0ul), Narrow(0ul)},
      {WideOf(-7), Narrow(-7)},
      {WideOf(10u), Narrow(10u)},
      {WideOf(99), Narrow(99)},
      {WideOf(100), Narrow(100)},
  };
  const char* expected[] = {"-2147483648",
                            "-9223372036854775808",
                            "9223372036854775807",
                            "18446744073709551615",
                            "-128",
                            "-32768",
                            "255",
                            "65535",
                            "0",
                            "0",
                            "-7",
                            "10",
                            "99",
                            "100"};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].narrow, expected[i]);
    EXPECT_EQ(cases[i].wide, Widen(expected[i]));
  }
}

TEST(IntegerWriters, RandomValuesMatchPrintf) {
  std::mt19937_64 rng(12345);
  for (int i = 0; i < 2000; ++i) {
    // The random shift of 0 to 63 bits spreads the values over all lengths; unshifted 64-bit
    // numbers would nearly all have 18 to 20 digits. The signed shift keeps the sign, so negative
    // values occur too.
    const long long v = static_cast<long long>(rng()) >> (rng() % 64);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld", v);
    ASSERT_EQ(Narrow(v), buf);
    const unsigned long long u = rng() >> (rng() % 64);
    std::snprintf(buf, sizeof buf, "%llu", u);
    ASSERT_EQ(WideOf(u), Widen(buf));
  }
}

TEST(IntegerWriters, WriteAtStartAndLeaveStartAlone) {
  std::wstring s = L"abc";
  StlContainerAllocator<std::wstring> w(s, 0);
  // The hold stays in force until the end of the test, while start and end are moved by hand.
  AllocatorHold hold(&w);
  w.Ensure(3);
  // The window now begins behind "abc", so the writer has to work from start and not from the
  // beginning of the string.
  w.start = 3;
  w.end = 3;
  ToString(-42, w);
  EXPECT_EQ(w.start, 3u);
  // Three characters already there plus three for "-42".
  EXPECT_EQ(w.end, 6u);
  // Moving start back to 0 makes the view cover the old text together with the new.
  w.start = 0;
  EXPECT_EQ(std::wstring(w.View().sv()), L"abc-42");
}

TEST(FloatWriters, SpecificValues) {
  // Floats are written with 7 significant digits, which hides the binary error in 0.1f. The value
  // below is stored as 123456792 and rounds to 1.234568e+08.
  EXPECT_EQ(WideOf(0.1f), L"0.1");
  EXPECT_EQ(WideOf(123456789.0f), L"1.234568e+08");
  // An exponent below -4 switches to scientific notation, so 0.00001 becomes 1e-05 while 0.0001 on
  // the next line stays in plain form.
  EXPECT_EQ(WideOf(0.00001), L"1e-05");
  EXPECT_EQ(WideOf(0.0001), L"0.0001");
  EXPECT_EQ(WideOf(100.0), L"100");
  EXPECT_EQ(WideOf(-0.0), L"-0");
  EXPECT_EQ(Narrow(0.1f), "0.1");
  EXPECT_EQ(Narrow(-2.5f), "-2.5");
}

TEST(FloatWriters, SpecialValuesMatchPrintf) {
  // Includes values on both sides of a change in notation: with 15 digits 999999999999999 stays
  // plain, while 1e15 needs an exponent.
  const double specials[] = {std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN(),
                             -std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::denorm_min(),
                             std::numeric_limits<double>::min(),
                             std::numeric_limits<double>::max(),
                             -std::numeric_limits<double>::max(),
                             0.0,
                             -0.0,
                             1e15,
                             1e16,
                             999999999999999.0,
                             9999999.5,
                             0.5,
                             1e-5,
                             123456.75};
  for (const double v : specials) {
    EXPECT_EQ(WideOf(v), Widen(Printf("%.15g", v))) << v;
    // Narrowing can change the value as well as the digit count: 9999999.5 rounds to 10000000 as a
    // float and prints as 1e+07.
    const float f = static_cast<float>(v);
    EXPECT_EQ(WideOf(f), Widen(Printf("%.7g", f))) << f;
    EXPECT_EQ(Narrow(f), Printf("%.7g", f)) << f;
  }
}

TEST(FloatWriters, RandomValuesMatchPrintf) {
  std::mt19937_64 rng(2024);
  std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
  std::uniform_int_distribution<int> exponent(-30, 30);
  for (int i = 0; i < 20000; ++i) {
    // Half from every bit pattern (all magnitudes), half around everyday magnitudes.
    double v =
        (i % 2) ? std::bit_cast<double>(rng()) : mantissa(rng) * std::pow(10.0, exponent(rng));
    // The %a form shows the exact binary value, since two different numbers may look the same in
    // 15 digits.
    ASSERT_EQ(WideOf(v), Widen(Printf("%.15g", v))) << Printf("%a", v);
    // Odd rounds reinterpret 32 random bits, so infinities, NaNs and subnormal values can occur as
    // well as ordinary ones.
    const float f =
        (i % 2) ? std::bit_cast<float>(static_cast<std::uint32_t>(rng())) : static_cast<float>(v);
    ASSERT_EQ(WideOf(f), Widen(Printf("%.7g", f))) << Printf("%a", f);
    ASSERT_EQ(Narrow(f), Printf("%.7g", f)) << Printf("%a", f);
  }
}

TEST(FloatWriters, NotationsAndShortestForm) {
  // The second member of the format picks the notation: 0 is fixed, 1 is scientific, and 2 and 5
  // both act as general. A precision of -1 asks for the shortest digits that read back as the same
  // value, so 1.0 / 3 needs sixteen.
  const struct {
    FloatFormat format;
    const char* printf_format;  // null: compare with the literal
    const wchar_t* text;
  } cases[] = {
      {{3.14159, 0, 2}, "%.2f", nullptr},    {{3.14159, 1, 3}, "%.3e", nullptr},
      {{0.000123, 5, 2}, "%.2g", nullptr},   {{0.1, 2, -1}, nullptr, L"0.1"},
      {{1e21, 2, -1}, nullptr, L"1e+21"},    {{1.0 / 3, 0, -1}, nullptr, L"0.3333333333333333"},
      {{250.0, 1, -1}, nullptr, L"2.5e+02"},
  };
  for (const auto& c : cases) {
    const std::wstring expected =
        c.printf_format ? Widen(Printf(c.printf_format, c.format.value)) : c.text;
    EXPECT_EQ(WideOf(c.format), expected);
  }
}

// A narrow window that records what it is asked for.
class RecordingNarrow : public Allocator<char> {
 public:
  // Gives exactly the size asked for and returns the current storage, which may have moved as the
  // string grew.
  char* Resize(std::size_t n) override {
    calls.push_back(n);
    text.resize(n);
    return text.data();
  }
  std::string text;
  std::vector<std::size_t> calls;
};

TEST(FloatWriters, LongFixedTextDoublesTheWindowUntilItFits) {
  RecordingNarrow w;
  ToString(FloatFormat{1e300, 0, 2}, w);
  EXPECT_EQ(w.text, Printf("%.2f", 1e300));
  EXPECT_EQ(w.text.size(), 304u);
  // The trial size of 27 doubles until the 304 characters fit: 216 is too small and 432 is enough.
  // The last call cuts the window back to the length written.
  EXPECT_EQ((std::vector<std::size_t>{27, 54, 108, 216, 432, 304}), w.calls);

  std::wstring wide = WideOf(FloatFormat{1e300, 0, 2});
  EXPECT_EQ(wide, Widen(Printf("%.2f", 1e300)));
}

TEST(FloatWriters, FixedBufferTooSmallForTheTrialWindowThrows) {
  // The writer asks for its trial window first, so a fixed buffer needs room for it.
  wchar_t buffer[64];
  StaticAllocator<wchar_t> big(buffer, 64);
  ToString(1.5, big);
  // The buffer gets no terminating NUL from this test's setup, so the text is taken by its length.
  EXPECT_EQ(std::wstring(buffer, big.end), L"1.5");

  char small[16];
  StaticAllocator<char> w(small, 16);
  // The text needs only three characters, but the trial window is larger than 16, so the writer
  // fails before producing anything and end stays at 0.
  EXPECT_THROW(ToString(1.5f, w), Exception);
  EXPECT_EQ(w.end, 0u);
}

TEST(HexWriters, WidthsAndValues) {
  // The second member is a minimum width filled with zeros, not a limit: 255 with width 4 gives
  // 00ff, while 0x123456789 with width 2 keeps all nine digits.
  const struct {
    detail::HexifiedT value;
    const wchar_t* text;
  } cases[] = {
      {{255, 0}, L"ff"},
      {{255, 4}, L"00ff"},
      {{0, 0}, L"0"},
      {{0, 3}, L"000"},
      {{0x123456789, 2}, L"123456789"},
      {{~0ull, 0}, L"ffffffffffffffff"},
      {{0xABCDEF, 8}, L"00abcdef"},
  };
  for (const auto& c : cases) EXPECT_EQ(WideOf(c.value), c.text);

  // There are no literals of this size, so the value is put together from two 64-bit halves. Its
  // text has 32 digits whatever the value, so the zeros in the lower half must not be lost.
  const unsigned __int128 big =
      (static_cast<unsigned __int128>(0x0123456789abcdefull) << 64) | 0xfull;
  EXPECT_EQ(WideOf(big), L"0123456789abcdef000000000000000f");
  EXPECT_EQ(WideOf(static_cast<unsigned __int128>(0)), std::wstring(32, L'0'));
}

TEST(HexWriters, PointerLikePrintf) {
  int x = 0;
  const void* p = &x;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%p", p);
  EXPECT_EQ(WideOf(p), Widen(buf));
  // Compared with a literal because glibc prints a null pointer as "(nil)", where this writer
  // gives 0x0.
  EXPECT_EQ(WideOf(static_cast<const void*>(nullptr)), L"0x0");
}

TEST(BoolWriter, TrueFalse) {
  EXPECT_EQ(WideOf(true), L"true");
  EXPECT_EQ(WideOf(false), L"false");
  // A wide literal is text, never a flag.
  EXPECT_EQ(WideOf(L"text"), L"text");
}

TEST(FormattedIntegerWriter, SignComesBeforeFill) {
  // The members are: show a sign, negative, magnitude, fill and total width. The width includes
  // the sign, so 5 with width 4 becomes a minus and three digits, -005. A longer number is never
  // cut: 123 with width 2 still gives -123.
  const struct {
    FormattedInteger value;
    const wchar_t* text;
  } cases[] = {
      {{true, true, 5, L'0', 4}, L"-005"},
      {{true, true, 5, L' ', 4}, L"-  5"},
      {{false, false, 12345, L'0', 3}, L"12345"},
      {{true, false, 7, L'0', 3}, L"+07"},
      {{true, true, 123, L'0', 2}, L"-123"},
      {{false, false, 42, L' ', 5}, L"   42"},
      {{false, false, 0, L'0', 0}, L"0"},
      {{true, false, 0, L'0', 0}, L"+0"},
      {{false, false, 18446744073709551615ull, L'0', 0}, L"18446744073709551615"},
  };
  for (const auto& c : cases) EXPECT_EQ(WideOf(c.value), c.text);
}

TEST(EscapedStringWriter, JsonEscapes) {
  // The control characters are added one at a time because a hex escape inside a literal would
  // swallow hex digits after it, and a NUL would end the literal.
  const std::wstring input =
      std::wstring(L"a\"\\\n") + L'\x01' + L"é/\b\t\f\r" + L'\x1f' + L'\0' + L'\x7f';
  EXPECT_EQ(WideOf(EscapedString{input}), L"a\\\"\\\\\\n\\u0001é/\\b\\t\\f\\r\\u001F\\u0000\x7f");
  EXPECT_EQ(WideOf(EscapedString{L""}), L"");
  EXPECT_EQ(WideOf(EscapedString{L"plain"}), L"plain");

  // Into an existing text at a non-zero start, under no hold: the target ends exactly there.
  std::wstring s = L"xx";
  StlContainerAllocator<std::wstring> w(s, 0);
  w.start = 2;
  w.end = 2;
  // Three characters grow to five, since each quote gains a backslash, so the target must end at 7
  // with its first two characters intact.
  ToString(EscapedString{L"\"q\""}, w);
  EXPECT_EQ(s, L"xx\\\"q\\\"");
  EXPECT_EQ(w.start, 2u);
  EXPECT_EQ(w.end, s.size());
}

TEST(ExceptionWriter, DecodesWhatAsUtf8WithReplacement) {
  // The eight escaped bytes are four Cyrillic letters in UTF-8, so the result has to be decoded
  // rather than widened byte by byte.
  EXPECT_EQ(WideOf(std::runtime_error("disk \xD0\xBF\xD0\xBE\xD0\xBB\xD0\xBD full")),
            L"disk полн full");
  // A byte that can never occur in UTF-8 costs one replacement character, and the text around it
  // survives.
  EXPECT_EQ(WideOf(std::runtime_error("bad \xFF end")), L"bad \uFFFD end");
  EXPECT_EQ(WideOf(Exception(std::wstring(L"подробности"))), L"подробности");
}

// The three enums cover a negative value, one above the signed 64-bit range, and an underlying
// character type that must print as the number 200 and not as a character.
enum class Signed : int { kMinus = -3 };
enum Unsigned : unsigned long long { kBig = 18446744073709551615ull };
enum Small : unsigned char { kSmall = 200 };

TEST(EnumWriter, UnderlyingNumber) {
  EXPECT_EQ(WideOf(Signed::kMinus), L"-3");
  EXPECT_EQ(WideOf(kBig), L"18446744073709551615");
  EXPECT_EQ(WideOf(kSmall), L"200");
  EXPECT_EQ(Narrow(Signed::kMinus), "-3");
}

TEST(TextWriters, NullPointerWritesNothingAndTextsCopy) {
  // A null pointer counts as empty text.
  EXPECT_EQ(WideOf(static_cast<const wchar_t*>(nullptr)), L"");
  EXPECT_EQ(WideOf(StringView()), L"");
  EXPECT_EQ(WideOf(std::wstring(L"w")), L"w");
  // A single wide character is written as itself, not as its numeric code.
  EXPECT_EQ(WideOf(L'ж'), L"ж");
  EXPECT_EQ(WideOf(BasicStringLiteral<wchar_t>(L"lit")), L"lit");
  // Narrow output takes bytes as they are, even those that are not valid UTF-8.
  EXPECT_EQ(Narrow(BinaryStringView("bytes\xFF", 6)), "bytes\xFF");
  EXPECT_EQ(Narrow("c-string"), "c-string");
  // The length decides, not the first NUL, so a string that begins with one is copied whole.
  EXPECT_EQ(Narrow(std::string("\0x", 2)), std::string("\0x", 2));
}

TEST(AppendToString, AppendsBehindExistingText) {
  std::wstring s = L"ab";
  // The spare capacity checks that appending goes by the size, 2, and not by the reserved 64.
  s.reserve(64);
  AppendToString(s, StringView(L"cde"));
  EXPECT_EQ(s, L"abcde");
  AppendToString(s, 42u);
  AppendToString(s, 18446744073709551615ul);
  AppendToString(s, std::wstring(L"!"));
  AppendToString(s, L"?");
  AppendToString(s, BasicStringLiteral<wchar_t>(L"."));
  EXPECT_EQ(s, L"abcde4218446744073709551615!?.");
  std::wstring t;
  // Bytes above 0x7F have no direct wide form here and become the given substitute: 0x80 and 0xFF
  // turn into '#', while A and z are kept.
  AppendToString(t, BinaryStringView("A\x80z\xFF", 4), L'#');
  EXPECT_EQ(t, L"A#z#");
}

TEST(ParseHex, ValidTexts) {
  // The prefix is optional and may be in either case. The value is what has to fit 32 bits, not
  // the digit count, so a long run of leading zeros is accepted.
  const struct {
    const wchar_t* text;
    std::uint32_t value;
  } cases[] = {{L"0x1F", 31}, {L"00000000ff", 255}, {L"FFFFFFFF", 4294967295u},    {L"0XaB", 171},
               {L"0", 0},     {L"0x0", 0},          {L"0000000000000000000001", 1}};
  for (const auto& c : cases) EXPECT_EQ(ParseHexUInt32(c.text), c.value) << c.text;
}

TEST(ParseHex, InvalidTextsThrowTheHexError) {
  // Signs and leading spaces are refused, and so are values beyond 32 bits: 100000000 in hex is
  // one more than FFFFFFFF. A prefix with no digits after it counts as empty.
  const struct {
    const wchar_t* text;
    const wchar_t* shown;  // the text as the message shows it (after a skipped "0x")
  } cases[] = {{L"123456789", L"123456789"},
               {L"0x", L""},
               {L"", L""},
               {L"12G4", L"12G4"},
               {L"0x-1", L"-1"},
               {L" 1", L" 1"},
               {L"0x100000000", L"100000000"}};
  for (const auto& c : cases) {
    try {
      ParseHexUInt32(c.text);
      ADD_FAILURE() << "no error for " << ::testing::PrintToString(std::wstring(c.text));
    } catch (const DeStringifyError& e) {
      // The closing "j" is the type name as the Itanium C++ ABI encodes unsigned int.
      EXPECT_EQ(e.Details(), std::wstring(L"Строка \"") + c.shown +
                                 L"\" не является числом в HEX-представлении и не может быть "
                                 L"преобразована в тип j");
      EXPECT_EQ(e.ErrorCode(), -1);
    }
  }
}

TEST(ParseHex, GroupsOfLongTexts) {
  // Group 0 is the first eight characters, and group 9 is the eight that begin at index 9. In this
  // dashed form the second one runs across a dash, which gives 0 instead of an error.
  const std::wstring id = L"0000002a-0000-00ff-0000-000000000000-extra";  // 42 characters
  EXPECT_EQ(ParseHexGroup0(id.data(), id.size()), 0x2au);
  EXPECT_EQ(ParseHexGroup9(id.data(), id.size()), 0u);  // "0000-00f" is not hexadecimal
  // With the separator at index 8, the second group falls on "00000abc" and can be read.
  const std::wstring grouped = L"00000001x00000abcxxxxxxxxxxxxxxxxxxxxxxx";
  EXPECT_EQ(ParseHexGroup0(grouped.data(), grouped.size()), 1u);
  EXPECT_EQ(ParseHexGroup9(grouped.data(), grouped.size()), 0xabcu);
  // All digits are valid here, so the zeros come from the length alone: 38 characters are too few
  // for either group to be read.
  const std::wstring short_text(38, L'1');
  EXPECT_EQ(ParseHexGroup0(short_text.data(), short_text.size()), 0u);
  EXPECT_EQ(ParseHexGroup9(short_text.data(), short_text.size()), 0u);
}

}  // namespace
}  // namespace quor
