// The positional formatter: literal pieces, "%%", references, once-only conversion, the fixed
// error texts, the argument kinds and the front ends.
#include "core/text/format.h"

#include <gtest/gtest.h>

#include <boost/optional/optional.hpp>
#include <boost/system/error_code.hpp>
#include <boost/uuid/uuid.hpp>
#include <list>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/text/exception.h"
#include "core/text/format_boost.h"
#include "core/text/stack_string.h"

namespace quor {
namespace {

// An argument kind defined by a test: counts its conversions. Found by the formatter through
// argument-dependent lookup, as any later kind is.
struct Counting {
  std::wstring text;
  // Mutable because the conversion gets its argument as a const reference and still has to count
  // the call.
  mutable int calls = 0;
};
// Writes exactly text.size() characters, so an empty text adds nothing while the call is still
// counted. That tells "converted to nothing" apart from "not converted yet".
void ToString(const Counting& value, Allocator<wchar_t>& out) {
  ++value.calls;
  out.Write(value.text.data(), value.text.size());
}

// An argument whose conversion throws after it has already put characters into the window, to show
// what the formatter leaves behind.
struct Failing {};
void ToString(const Failing&, Allocator<wchar_t>& out) {
  out.Write(L"junk", 4);  // written, then the conversion fails
  throw std::runtime_error("cannot convert");
}

// Has a negative value and a narrow underlying type, so the tests can see that an enumerator is
// formatted as its signed number: -1 and 4.
enum class Level : short { kDebug = -1, kInfo = 4 };

// Expects the call to throw quor::Exception with exactly these details.
template <class F>
void ExpectFormatError(F&& call, const std::wstring& details) {
  try {
    call();
    // The details are wide and the failure message is a narrow stream, so they are printed through
    // the framework's own conversion.
    ADD_FAILURE() << "no error; expected " << ::testing::PrintToString(details);
  } catch (const Exception& e) {
    EXPECT_EQ(e.Details(), details);
    EXPECT_EQ(e.ErrorCode(), -1);
    // Format errors carry no message for the user, unlike internal errors, which bring a fixed
    // one.
    EXPECT_TRUE(e.Message().empty());
  }
}

TEST(Format, LiteralsPercentsAndPositions) {
  EXPECT_EQ(Format(L""), L"");
  EXPECT_EQ(Format(L"no placeholders at all"), L"no placeholders at all");
  EXPECT_EQ(Format(L"100%%"), L"100%");
  EXPECT_EQ(Format(L"%%%%"), L"%%");
  // Each "%%" is taken as a pair from the left, so the 1 between them is plain text and the
  // argument 5 is never used.
  EXPECT_EQ(Format(L"%%1%%", 5), L"%1%");
  EXPECT_EQ(Format(L"%2%-%1%", 1, L"b"), L"b-1");
  // The "%%" in the middle is no escape here: its first sign closes %1% and its second opens %2%.
  // Meaning depends on whether a reference is open.
  EXPECT_EQ(Format(L"%1%%2%%1%", L"ab", 7), L"ab7ab");
  // The index follows the strict number rules: a '+' sign and leading zeros are accepted.
  EXPECT_EQ(Format(L"[%+1%] [%01%] [%0000000002%]", 9, L'x'), L"[9] [9] [x]");
}

TEST(Format, EachArgumentIsConvertedOnce) {
  const Counting first{L"one"};
  const Counting second{L"two"};
  // The second argument is met first and used three times, but converted once; its later places
  // are copied from what is already in the target.
  EXPECT_EQ(Format(L"%2% %1% %2% %2%", first, second), L"two one two two");
  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(second.calls, 1);

  // An argument that writes nothing is not converted again either.
  const Counting empty{L""};
  EXPECT_EQ(Format(L"<%1%|%1%>", empty), L"<|>");
  EXPECT_EQ(empty.calls, 1);

  const Counting unused{L"never"};
  EXPECT_EQ(Format(L"%1%", first, unused), L"one");
  // An argument that the format never names is not converted at all, so its cost or its failure
  // does not show.
  EXPECT_EQ(unused.calls, 0);
}

TEST(Format, RepeatedReferenceCopiesCorrectlyAfterTheTargetGrew) {
  // Long enough that the string must move to new storage after the first copy is written. A
  // pointer kept into the old storage would make the later copies wrong.
  const std::wstring long_text(5000, L'z');
  const Counting big{long_text};
  // The estimate covers the format only; later copies must read the grown target's storage.
  EXPECT_EQ(Format(L"a%1%b%1%c%1%", big), L"a" + long_text + L"b" + long_text + L"c" + long_text);
  EXPECT_EQ(big.calls, 1);
}

TEST(Format, MissingClosingPercent) {
  ExpectFormatError([] { Format(L"50%"); },
                    L"Ошибка разбора строки формата \"50%\":\nотсутствует завершающий символ "
                    L"'%' в аргументе \"%\"");
  // The first three characters are a complete reference, so the last sign opens a new one that
  // never ends. The error quotes from that sign to the end of the format.
  ExpectFormatError([] { Format(L"%1%%", 1); },
                    L"Ошибка разбора строки формата \"%1%%\":\nотсутствует завершающий символ "
                    L"'%' в аргументе \"%\"");
  ExpectFormatError([] { Format(L"x %1 y", 1); },
                    L"Ошибка разбора строки формата \"x %1 y\":\nотсутствует завершающий символ "
                    L"'%' в аргументе \"%1 y\"");
}

TEST(Format, NonNumericIndex) {
  // 4294967296 is 2 to the power of 32, one more than a 32-bit index can hold, so overflow is
  // reported as non-numeric and does not wrap around to 0. Blanks on either side, a sign before a
  // nonzero number and trailing letters are refused in the same way.
  for (const wchar_t* index : {L"x", L" 1", L"4294967296", L"1 ", L"-1", L"1x", L"99999999999"}) {
    const std::wstring format = std::wstring(L"a %") + index + L"% b";
    ExpectFormatError([&] { Format(format, 1, 2); },
                      L"Ошибка разбора строки формата \"" + format +
                          L"\":\nаргумент имеет нечисловой индекс: " + index);
  }
}

TEST(Format, ReferenceToMissingArgument) {
  // References count from 1, so index 0 parses as a number but names no argument.
  ExpectFormatError([] { Format(L"%0%", 1, 2); },
                    L"В строке формата \"%0%\" встречена ссылка на несуществующий аргумент "
                    L"\"0\nКоличество переданных аргументов: 2");
  ExpectFormatError([] { Format(L"%1% %3%", 1, 2); },
                    L"В строке формата \"%1% %3%\" встречена ссылка на несуществующий аргумент "
                    L"\"3\nКоличество переданных аргументов: 2");
  ExpectFormatError([] { Format(L"%1%"); },
                    L"В строке формата \"%1%\" встречена ссылка на несуществующий аргумент "
                    L"\"1\nКоличество переданных аргументов: 0");
  // "-0" passes as a number, unlike "-1", and then fails as index 0. The message shows the parsed
  // number, without the sign.
  ExpectFormatError([] { Format(L"%-0%", 1); },
                    L"В строке формата \"%-0%\" встречена ссылка на несуществующий аргумент "
                    L"\"0\nКоличество переданных аргументов: 1");
}

TEST(Format, NarrowErrorsShowNonAsciiBytesAsReplacement) {
  std::string target;
  // The replacement goes byte by byte: D0 B6 is one valid letter in UTF-8 but shows as two signs.
  // The error text is wide and the narrow format may be in any encoding.
  ExpectFormatError([&] { FormatAppend(target, "\xD0\xB6 %\xFF%", std::string_view("v")); },
                    L"Ошибка разбора строки формата \"\uFFFD\uFFFD %\uFFFD%\":\nаргумент имеет "
                    L"нечисловой индекс: \uFFFD");
  ExpectFormatError([&] { FormatAppend(target, "%2%", std::string_view("v")); },
                    L"В строке формата \"%2%\" встречена ссылка на несуществующий аргумент "
                    L"\"2\nКоличество переданных аргументов: 1");
}

// A wide window that records every Resize.
class RecordingWriteAllocator : public Allocator<wchar_t> {
 public:
  // Notes the requested size before resizing, so the list holds reservations and trims in order.
  // The returned pointer is the new storage, as a resize may move the text.
  wchar_t* Resize(std::size_t n) override {
    calls.push_back(n);
    text.resize(n);
    return text.data();
  }
  std::wstring text;
  std::vector<std::size_t> calls;
};

TEST(Format, FailureKeepsWhatWasWrittenAndReleasesTheWindow) {
  RecordingWriteAllocator w;
  const int number = 1;
  const detail::LazyToStringableImpl<wchar_t, int> one(number);
  const detail::LazyToStringable<wchar_t>* args[] = {&one};
  // One zeroed entry for each argument; the formatter fills it on the first use and reads it for
  // repeats.
  detail::ArgCache cache[1] = {};
  // "ab" and the argument are written before the lone '%' at the end is found, which is why "ab1"
  // is left below.
  EXPECT_THROW(detail::Format(w, L"ab%1%%", args, 1, cache), Exception);
  EXPECT_EQ(w.hold_count, 0);
  EXPECT_EQ(w.start, 0u);
  EXPECT_EQ(w.text, L"ab1");  // trimmed to what had been written

  RecordingWriteAllocator v;
  const Failing failing;
  const detail::LazyToStringableImpl<wchar_t, Failing> bad(failing);
  const detail::LazyToStringable<wchar_t>* bad_args[] = {&bad};
  detail::ArgCache bad_cache[1] = {};
  // The argument's own exception leaves unchanged; it is not turned into a format error.
  EXPECT_THROW(detail::Format(v, L"xy%1%", bad_args, 1, bad_cache), std::runtime_error);
  EXPECT_EQ(v.hold_count, 0);
  EXPECT_EQ(v.start, 0u);
}

TEST(Format, ResultViewCoversTheFormattedTextAtTheWindowsEnd) {
  std::wstring s = L"head:";
  StlContainerAllocator<std::wstring> w(s, 0);
  // Places the window behind the five characters of "head:", so the formatter has to append and
  // must not touch them.
  w.start = w.end = 5;
  w.Ensure(5);
  const double number = 3.5;
  const detail::LazyToStringableImpl<wchar_t, double> pi(number);
  const detail::LazyToStringable<wchar_t>* args[] = {&pi};
  detail::ArgCache cache[1] = {};
  const StringView view = detail::Format(w, L"[%1%|%1%]", args, 1, cache);
  EXPECT_EQ(std::wstring(view.sv()), L"[3.5|3.5]");
  EXPECT_EQ(s, L"head:[3.5|3.5]");
  EXPECT_EQ(w.start, 5u);
  // The offset counts from the start of the window, not of the string: "3.5" follows the bracket
  // at 1, although it stands at 6 in the whole text. A view or a repeat must add the start again.
  EXPECT_EQ(cache[0].offset, 1u);
  EXPECT_EQ(cache[0].length, 3u);
}

TEST(Format, FrontEndReservesTheEstimateAndTrims) {
  RecordingWriteAllocator w;
  detail::FormatWindow(w, StringView(L"abcdefg%1%"), 7);  // 10 + 10 for an int
  EXPECT_EQ(w.text, L"abcdefg7");
  ASSERT_FALSE(w.calls.empty());
  EXPECT_EQ(w.calls.front(), 20u);
  // The last call cuts the reserved 20 down to the 8 characters of "abcdefg7".
  EXPECT_EQ(w.calls.back(), 8u);
  EXPECT_EQ(w.calls.size(), 2u);  // reserve once, trim once

  RecordingWriteAllocator s;
  detail::FormatWindow(s, StringView(L"%1%/%2%/%3%"), std::wstring(L"abc"), 1.5, true);
  // The estimate adds the 11 characters of the format, 3 for the text, 16 for a double and 5 for a
  // bool, 35 in all. The real result has 12.
  EXPECT_EQ(s.calls.front(), 11u + 3 + 16 + 5);
  EXPECT_EQ(s.text, L"abc/1.5/true");
}

TEST(Format, FixedWindowTooSmallPropagatesItsError) {
  // Room for 8 characters: "ab" takes 2, and the 15 of the argument do not fit in the remaining 6.
  // A fixed window cannot grow, so its error passes through the formatter.
  wchar_t buffer[8];
  StaticAllocator<wchar_t> w(buffer, 8);
  const wchar_t* text = L"too long a text";
  const detail::LazyToStringableImpl<wchar_t, const wchar_t*> long_arg(text);
  const detail::LazyToStringable<wchar_t>* args[] = {&long_arg};
  detail::ArgCache cache[1] = {};
  EXPECT_THROW(detail::Format(w, L"ab%1%", args, 1, cache), Exception);
  EXPECT_EQ(w.hold_count, 0);
  EXPECT_EQ(std::wstring(buffer, 2), L"ab");
}

TEST(LazyToStringable, AppendToWritesAfterTheEndAndKeepsStart) {
  std::wstring s = L"01234";
  StlContainerAllocator<std::wstring> w(s, 0);
  // Holds the window while its positions are set by hand and the values are appended to it.
  AllocatorHold hold(&w);
  w.Ensure(5);
  w.start = 2;
  w.end = 5;
  const int number = 42;
  const detail::LazyToStringableImpl<wchar_t, int> value(number);
  // The two digits go in at 5, so the end moves to 7, while the start returns to 2 although the
  // conversion worked on a place of its own.
  value.AppendTo(w);
  EXPECT_EQ(w.start, 2u);
  EXPECT_EQ(w.end, 7u);
  // Only the first 7 characters are compared, because the string may be longer than the end of the
  // window.
  EXPECT_EQ(s.substr(0, 7), L"0123442");

  const Failing failing;
  const detail::LazyToStringableImpl<wchar_t, Failing> bad(failing);
  EXPECT_THROW(bad.AppendTo(w), std::runtime_error);
  // The start is restored even when the conversion throws, so a caller can still find its own
  // text.
  EXPECT_EQ(w.start, 2u);
}

TEST(Format, ArgumentKinds) {
  const std::optional<std::wstring> none;
  const std::optional<std::wstring> some = L"text";
  const std::optional<unsigned long> number = 12;
  const std::vector<std::wstring> words = {L"a", L"b"};
  const std::vector<std::string> narrow_words = {"\xD1\x8F", "x\xFF"};
  const std::list<unsigned int> numbers = {1, 2};
  const std::vector<unsigned char> bytes = {0, 255};
  const std::vector<std::wstring> empty_list;
  const wchar_t* null_text = nullptr;
  // An empty optional gives "null" whatever its type, and a filled one gives just its value.
  EXPECT_EQ(Format(L"%1%|%2%|%3%|%4%", none, some, number, std::optional<unsigned int>()),
            L"null|text|12|null");
  // Bytes in a list are numbers, not characters, and the invalid byte in the narrow word becomes
  // '?'. An empty list has no inner blanks.
  EXPECT_EQ(Format(L"%1%|%2%|%3%|%4%|%5%", words, narrow_words, numbers, bytes, empty_list),
            L"[ a, b ]|[ я, x? ]|[ 1, 2 ]|[ 0, 255 ]|[]");
  // A null text pointer adds nothing; it is not written as "null" as an empty optional is.
  EXPECT_EQ(Format(L"%1%%2%%3%", null_text, L'ю', std::wstring_view(L"view")), L"юview");
  // A float is written with its own short precision, so 0.1f does not show the digits it would
  // gain as a double.
  EXPECT_EQ(Format(L"%1% %2% %3% %4%", true, 0.1f, 1.0 / 3, Level::kDebug),
            L"true 0.1 0.333333333333333 -1");
  // C0 AF is no valid sequence and gives a '?' for each byte, while the cut-off start E2 82 gives
  // one for both.
  EXPECT_EQ(Format(L"%1% %2%", std::string("ok \xD0\x96 \xC0\xAF"), std::string_view("\xE2\x82")),
            L"ok Ж ?? ?");
  EXPECT_EQ(Format(L"%1%", std::runtime_error("boom")), L"boom");
  EXPECT_EQ(Format(L"%1%%2%", StringView(L"v"), BasicStringLiteral<wchar_t>(L"l")), L"vl");
  EXPECT_EQ(Format(L"%1%", detail::HexifiedT{0xbeef, 8}), L"0000beef");
}

TEST(Format, BoostKinds) {
  boost::uuids::uuid id{};
  // 17 is 0x11, so byte i has the digit i twice, from 00 to ff, and any swapped byte shows in the
  // text.
  for (unsigned i = 0; i < 16; ++i) id.data[i] = static_cast<unsigned char>(i * 17);
  EXPECT_EQ(Format(L"%1%", id), L"00112233-4455-6677-8899-aabbccddeeff");
  EXPECT_EQ(Format(L"%1%", std::optional<boost::uuids::uuid>()), L"null");

  const boost::system::error_code code(2, boost::system::system_category());
  EXPECT_EQ(Format(L"%1%", code), L"No such file or directory [system:2]");

  EXPECT_EQ(Format(L"%1%/%2%", boost::optional<long>(-5), boost::optional<std::wstring>()),
            L"-5/null");
}

TEST(FormatAppend, AppendsToWideNarrowAndStackStrings) {
  std::wstring wide = L"log: ";
  FormatAppend(wide, L"%1%=%2%; %3%", L"key", 42, 2.5);
  EXPECT_EQ(wide, L"log: key=42; 2.5");

  std::string narrow = "prefix ";
  // Narrow text put into a narrow target is copied byte for byte: the FF stays, where a wide
  // target would show '?'.
  FormatAppend(narrow, "<%1%> %1%", std::string_view("x\xFFy"));
  EXPECT_EQ(narrow, "prefix <x\xFFy> x\xFFy");
  // An unsigned char is written as the number 200, not as a character.
  FormatAppend(narrow, " %1% %2% %3% %4%", 7, 1.25f, static_cast<unsigned char>(200), Level::kInfo);
  EXPECT_EQ(narrow, "prefix <x\xFFy> x\xFFy 7 1.25 200 4");
  FormatAppend(narrow, " %1%", std::optional<unsigned long>());
  EXPECT_EQ(narrow, "prefix <x\xFFy> x\xFFy 7 1.25 200 4 null");

  std::string spelled = "a";
  // The template arguments are spelled out, so the literal "b" is converted to a string_view
  // parameter.
  FormatAppend<char, std::string_view>(spelled, "/%1%", "b");
  EXPECT_EQ(spelled, "a/b");

  StackString<256> name(L"old", 3);
  FormatAppend(name, L"-%1%.log", 3);
  EXPECT_EQ(std::wstring(name.data(), name.size()), L"old-3.log");
}

TEST(FormatTo, ReplacesTheContent) {
  BinaryStackString<4096> path("stale content", 13);
  // The old 13 characters are dropped first, unlike with FormatAppend, and a NUL stands right
  // after the new text.
  FormatTo(path, "/dev/shm/sem.%1%", std::string_view("lock"));
  EXPECT_EQ(std::string(path.data(), path.size()), "/dev/shm/sem.lock");
  EXPECT_EQ(path.data()[path.size()], '\0');

  StackString<16> small;
  FormatTo(small, L"%1%%1%", std::wstring(20, L'q'));  // spills to the heap
  EXPECT_EQ(std::wstring(small.data(), small.size()), std::wstring(40, L'q'));
}

}  // namespace
}  // namespace quor
