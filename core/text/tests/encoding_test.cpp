// The string encoder's public face: names, run-time dispatch, the unsupported-encoding error,
// the encoder object, the convenience conversions and the thread-locale switch.
#include "core/text/encoding.h"

#include <gtest/gtest.h>
#include <langinfo.h>
#include <locale.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "core/text/error_context.h"
#include "core/text/error_log.h"
#include "core/text/exception.h"
#include "core/text/scoped_c_locale.h"
#include "core/text/tests/encoding_test_support.h"

namespace quor {
namespace {

using testing::Bytes;
using testing::RecordingWindow;

// The round-trip test walks this list, so a new encoding is covered there only after it is added
// here.
const Encoding::Type kAllTypes[] = {
    Encoding::FileSystem, Encoding::Windows1251, Encoding::Cp866,
    Encoding::Utf8,       Encoding::Utf16Le,     Encoding::Utf16Be,
    Encoding::Ascii,      Encoding::Koi8R,       Encoding::Iso8859_5};

TEST(Encoding, DisplayNames) {
  // The types are written as plain numbers, which pins the numeric values together with the names:
  // renumbering the enumeration would fail here. 9 and -1 lie just outside the known range and
  // share the fallback name.
  const struct {
    int type;
    const wchar_t* name;
  } cases[] = {{0, L"кодировка файловой системы"},
               {1, L"Windows-1251"},
               {2, L"CP866"},
               {3, L"UTF-8"},
               {4, L"UTF-16LE"},
               {5, L"UTF-16BE"},
               {6, L"ASCII"},
               {7, L"KOI8-R"},
               {8, L"ISO-8859-5"},
               {9, L"неизвестная кодировка"},
               {-1, L"неизвестная кодировка"}};
  for (const auto& c : cases) {
    EXPECT_EQ(Encoding::GetName(static_cast<Encoding::Type>(c.type)), StringView(c.name));
  }
}

// The log writer is a plain function pointer and cannot capture anything, so the collected texts
// live in a function-local static.
std::vector<std::wstring>& LoggedErrors() {
  static std::vector<std::wstring> errors;
  return errors;
}
void RecordError(int, int type, StringView text) {
  if (type == kErrorRecordType) LoggedErrors().push_back(text.str());
}

TEST(Encoding, UnknownTypesAreRefusedAndLogged) {
  // The former writer is kept so that it can be put back before the collected texts are checked.
  const auto previous = SetErrorLogWriter(&RecordError);
  LoggedErrors().clear();
  const std::wstring details = L"Кодировка \"неизвестная кодировка\" не поддерживается";
  // One value just past the last known type, one below the first and one far away, so that a range
  // check on one side alone would not pass.
  for (int type : {9, -1, 1000}) {
    RecordingWindow<wchar_t> window;
    try {
      StringEncoder::Decode(window, "abc", 3, static_cast<Encoding::Type>(type));
      ADD_FAILURE() << "no exception";
    } catch (const UnsupportedEncodingException& e) {
      // The two texts serve different readers: the details name the encoding problem, while the
      // message is a general one that gives nothing of it away.
      EXPECT_EQ(e.Details(), details);
      EXPECT_EQ(e.ErrorCode(), -1);
      EXPECT_EQ(e.Message(), L"An internal server error occurred.\nPlease try again later.");
      // The list runs from the base type to the derived one.
      const auto types = e.TypeHierarchy();
      ASSERT_EQ(types.size(), 2u);
      EXPECT_EQ(*types[0], typeid(Exception));
      EXPECT_EQ(*types[1], typeid(UnsupportedEncodingException));
    }
    EXPECT_TRUE(window.sizes.empty());  // nothing written
    RecordingWindow<char> narrow;
    const char r = '?';
    // A replacement character stands in for characters that cannot be encoded. It does not help
    // when the encoding itself is unknown, so this call throws as well.
    EXPECT_THROW(StringEncoder::Encode(narrow, L"a", 1, static_cast<Encoding::Type>(type), &r),
                 UnsupportedEncodingException);
  }
  SetErrorLogWriter(previous);
  ASSERT_FALSE(LoggedErrors().empty());
  EXPECT_EQ(LoggedErrors().front(), details);

  try {
    // Making an encoder object refuses an unknown type with std::logic_error, while the static
    // calls above throw UnsupportedEncodingException. Callers have to expect the one that fits the
    // way they came in.
    StringEncoder encoder(static_cast<Encoding::Type>(9));
    ADD_FAILURE() << "no exception";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Unknown encoding");
  }
  std::unique_ptr<StringEncoder::IImplEncoder> impl;
  // The pointer is filled with a working encoder first. Otherwise the null check after the refused
  // call would hold even if nothing had been cleared.
  StringEncoder::CreateImpl(Encoding::Utf8, impl);
  EXPECT_THROW(StringEncoder::CreateImpl(static_cast<Encoding::Type>(9), impl), std::logic_error);
  EXPECT_EQ(impl, nullptr);  // cleared before the refusal
}

TEST(Encoding, EncodeExceptionKeepsTheBaseTypeList) {
  const EncodeException e(L"x", 3);
  // Unlike UnsupportedEncodingException, which shows two entries, this class adds none of its own.
  EXPECT_EQ(e.TypeHierarchy().size(), 1u);
  EXPECT_TRUE(e.HasPosition());
  EXPECT_EQ(e.Position(), 3u);
  EXPECT_EQ(e.ErrorType(), 0);
}

// Which engine serves an encoding shows in the results: the own UTF-8 codec and iconv's UTF-8
// converter agree on what they accept, but report errors differently.
TEST(Encoding, DispatchReachesTheRightEngine) {
  // Two good bytes come first, so both engines have to report position 2.
  const std::string bad = "ab\xFF";
  RecordingWindow<wchar_t> window;
  try {
    StringEncoder::Decode(window, bad.data(), bad.size(), Encoding::Utf8);
    ADD_FAILURE();
  } catch (const EncodeException& e) {
    // For Utf8 the position is found only inside the details text. For FileSystem, below, it is
    // available as a number through Position().
    EXPECT_FALSE(e.HasPosition());
    EXPECT_NE(e.Details().find(L"на позиции 2"), std::wstring::npos);
  }
  try {
    StringEncoder::Decode(window, bad.data(), bad.size(), Encoding::FileSystem);
    ADD_FAILURE();
  } catch (const EncodeException& e) {
    EXPECT_TRUE(e.HasPosition());
    EXPECT_EQ(e.Position(), 2u);
  }
  // Three Cyrillic letters in ASCII.
  RecordingWindow<char> narrow;
  try {
    StringEncoder::Encode(narrow, L"Дом", 3, Encoding::Ascii);
    ADD_FAILURE();
  } catch (const EncodeException& e) {
    EXPECT_EQ(e.Details(), L"Во входных данных встречена недопустимая последовательность.");
    EXPECT_EQ(e.Message(), L"Ошибка при перекодировке текста");
  }
  const char r = '?';
  // Each of the three letters is replaced by itself, so three characters give three question
  // marks.
  EXPECT_EQ(StringEncoder::Encode(narrow, L"Дом", 3, Encoding::Ascii, &r).sv(), "???");
}

void DescribeReading(std::wstring& text, const void*) { text += L"чтение заголовка"; }

// Encoding errors name what the thread was doing, whichever engine raised them.
TEST(Encoding, ErrorsCarryTheThreadsDescribedActions) {
  static const ActionEntry kReading{&DescribeReading, nullptr};
  // The action stays described until the test ends, so all four decodings below fail while it is
  // in force.
  ScopedAction action(kReading);
  // FF is invalid in both UTF-8 and ASCII, so the same three bytes are refused by each type in the
  // loop.
  const std::string bad = "a\xFF\xFF";  // an odd byte count for UTF-16LE
  for (auto type : {Encoding::Utf8, Encoding::Ascii, Encoding::Utf16Le, Encoding::FileSystem}) {
    RecordingWindow<wchar_t> window;
    try {
      StringEncoder::Decode(window, bad.data(), bad.size(), type);
      ADD_FAILURE() << "no exception";
    } catch (const EncodeException& e) {
      // Searching backwards from position 0 can only match at the very start, so this asks whether
      // the details begin with the header.
      EXPECT_EQ(e.Details().rfind(L"При выполнении следующей последовательности действий:", 0), 0u);
      EXPECT_NE(e.Details().find(L"чтение заголовка"), std::wstring::npos)
          << Encoding::GetName(type).str();
      EXPECT_NE(e.Details().find(L"Во входных данных"), std::wstring::npos);
    }
  }
}

TEST(Encoding, EveryEncodingRoundTripsPlainText) {
  const std::wstring ascii = L"Hello, world 0123456789 ~!";
  for (auto type : kAllTypes) {
    StringEncoder encoder(type);
    EXPECT_EQ(encoder.GetType(), type);
    const std::string bytes = encoder.Encode(ascii);
    // The bytes come from the encoder object and are decoded by a separately created
    // implementation, so the two ways of getting an encoder must agree.
    std::unique_ptr<StringEncoder::IImplEncoder> impl;
    StringEncoder::CreateImpl(type, impl);
    EXPECT_EQ(impl->Decode(bytes.data(), bytes.size()), ascii) << Encoding::GetName(type).str();
    EXPECT_EQ(impl->Clone()->GetType(), type);
    // The window forms write at the window's start and agree with the string forms.
    std::string target = "keep";
    StlContainerAllocator<std::string> window(target);
    EXPECT_EQ(impl->Encode(window, ascii.data(), ascii.size()).sv(), bytes);
    // This window begins where the string's old content ends, so "keep" stays and the encoded
    // bytes follow it.
    EXPECT_EQ(target, "keep" + bytes);
    // Empty input, both policies.
    EXPECT_EQ(impl->Encode(L"", 0), "");
    RecordingWindow<wchar_t> wide;
    const wchar_t wr = L'?';
    EXPECT_EQ(StringEncoder::Decode(wide, "", 0, type, &wr).size(), 0u);
  }
  // The sentence contains ё, which lies outside the run from а to я in Unicode and needs its own
  // mapping. ASCII is missing from the list below because it has no Cyrillic letters.
  const std::wstring cyrillic = L"Съешь же ещё этих мягких булок";
  for (auto type : {Encoding::FileSystem, Encoding::Windows1251, Encoding::Cp866, Encoding::Utf8,
                    Encoding::Utf16Le, Encoding::Utf16Be, Encoding::Koi8R, Encoding::Iso8859_5}) {
    std::unique_ptr<StringEncoder::IImplEncoder> impl;
    StringEncoder::CreateImpl(type, impl);
    const std::string bytes = impl->Encode(cyrillic.data(), cyrillic.size());
    EXPECT_EQ(impl->Decode(bytes.data(), bytes.size()), cyrillic) << Encoding::GetName(type).str();
  }
}

TEST(Encoding, EncoderObjectCountsAndCopies) {
  StringEncoder encoder(Encoding::Utf8);
  EXPECT_EQ(encoder.GetType(), Encoding::Utf8);
  // The second argument limits how many characters are encoded.
  EXPECT_EQ(encoder.Encode(L"abcdef", 3), "abc");
  EXPECT_EQ(encoder.Encode(L"abc", 100), "abc");  // never past the text
  // A view whose size is npos is read up to its NUL.
  const wchar_t text[] = L"abc";
  EXPECT_EQ(encoder.Encode(StringView(text, std::wstring::npos)), "abc");
  StringEncoder copy(encoder);
  // Giving the copy another encoding must leave the source alone, which the check of its type
  // below confirms. The copy then writes Windows-1251 bytes and, having no replacement character,
  // throws on U+4E2D.
  copy = StringEncoder(Encoding::Windows1251);
  EXPECT_EQ(copy.Encode(L"Да"), "\xC4\xE0");
  EXPECT_EQ(encoder.GetType(), Encoding::Utf8);
  EXPECT_THROW(copy.Encode(L"\u4E2D"), EncodeException);
}

TEST(Encoding, ConvenienceConversions) {
  // The bytes are not read as UTF-8: C3 and A9 are each beyond ASCII and each give one U+FFFD.
  EXPECT_EQ(WidenAscii("A\xC3\xA9"), L"A\uFFFD\uFFFD");
  EXPECT_EQ(WidenAscii(""), L"");
  // Invalid input is replaced here and does not throw: D0 94 is Д, and the stray FF becomes
  // U+FFFD.
  EXPECT_EQ(FromUtf8(BinaryStringView("\xD0\x94\xFF")), L"Д\uFFFD");
  std::wstring target = L">";
  StlContainerAllocator<std::wstring> window(target);
  EXPECT_EQ(FromUtf8(window, BinaryStringView("\xE2\x82\xAC")).sv(), L"€");
  EXPECT_EQ(target, L">€");
  std::wstring odd = L"Д";
  // A lone surrogate and a value past 10FFFF are not characters, and a literal cannot name them
  // with a universal character name, so they are appended as numbers. Each becomes one question
  // mark.
  odd.push_back(static_cast<wchar_t>(0xDC00));
  odd.push_back(static_cast<wchar_t>(0x110000));
  EXPECT_EQ(ToUtf8(odd), "\xD0\x94??");
  EXPECT_EQ(EncodeToString<Encoding::Windows1251>(L"Да", ExceptionThrowPolicy{}), "\xC4\xE0");
  EXPECT_EQ(DecodeToString<Encoding::Koi8R>(Bytes("E4 C1"), ExceptionThrowPolicy{}), L"Да");
}

TEST(Encoding, ExceptionTextIsUtf8) {
  const Exception e(L"Ошибка \U0001F600");
  EXPECT_STREQ(e.what(), "\xD0\x9E\xD1\x88\xD0\xB8\xD0\xB1\xD0\xBA\xD0\xB0 \xF0\x9F\x98\x80");
  std::wstring odd = L"a";
  odd.push_back(static_cast<wchar_t>(0xD800));
  odd.push_back(static_cast<wchar_t>(0x7FFFFFFF));
  // Characters that have no UTF-8 form turn into question marks, so what() still returns a
  // readable text and does not fail on the very message it has to report.
  EXPECT_STREQ(Exception(std::move(odd)).what(), "a??");
}

TEST(ScopedCLocale, SwitchesOnlyTheCallingThreadAndRestores) {
  // A null argument only asks for the thread's current locale and changes nothing.
  const locale_t before = uselocale(static_cast<locale_t>(nullptr));
  {
    ScopedCLocale c_locale("C");
    EXPECT_NE(uselocale(static_cast<locale_t>(nullptr)), before);
    // This is the name glibc gives to the ASCII character set of the "C" locale.
    EXPECT_STREQ(nl_langinfo(CODESET), "ANSI_X3.4-1968");
    // The thread is joined inside the block, so it looks at its locale while the switch is still
    // in force here.
    std::thread([&] {
      // Another thread keeps the process-wide locale.
      EXPECT_EQ(uselocale(static_cast<locale_t>(nullptr)), LC_GLOBAL_LOCALE);
    }).join();
  }
  EXPECT_EQ(uselocale(static_cast<locale_t>(nullptr)), before);
  try {
    // The constructor throws when no such locale exists, and the check after the handler shows
    // that the thread's locale was left as it was.
    ScopedCLocale missing("xx_NO.SUCH-LOCALE");
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Details().rfind(L"newlocale failed: ", 0), 0u) << e.what();
    // Something has to follow the prefix, so the reason for the failure is part of the text.
    EXPECT_GT(e.Details().size(), std::wstring(L"newlocale failed: ").size());
  }
  EXPECT_EQ(uselocale(static_cast<locale_t>(nullptr)), before);
}

}  // namespace
}  // namespace quor
