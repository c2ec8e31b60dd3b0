// Conversions through iconv: every byte of the single-byte pages against the iconv program,
// exact errors and positions, window growth, per-thread descriptors and concurrent use.
#include <gtest/gtest.h>
#include <locale.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "core/text/detail/encoding_codec.h"
#include "core/text/detail/iconv_codec.h"
#include "core/text/encoding.h"
#include "core/text/tests/encoding_test_support.h"

namespace quor {
namespace {

using testing::Bytes;
using testing::Hex;
using testing::RecordingWindow;

const detail::BaseReplacePolicy<wchar_t> kWideQuestionMark(L'?');
const detail::BaseReplacePolicy<char> kQuestionMark('?');

constexpr wchar_t kInvalidInputText[] =
    L"Во входных данных встречена недопустимая последовательность.";
constexpr wchar_t kIncompleteText[] =
    L"Во входных данных встречена неполная многобайтовая последовательность.";

std::wstring Decode(Encoding::Type type, const std::string& bytes) {
  std::wstring out;
  StlContainerAllocator<std::wstring> window(out, 0);
  StringEncoder::Decode(window, bytes.data(), bytes.size(), type);
  return out;
}
std::wstring DecodeReplacing(Encoding::Type type, const std::string& bytes, wchar_t r = L'?') {
  std::wstring out;
  StlContainerAllocator<std::wstring> window(out, 0);
  StringEncoder::Decode(window, bytes.data(), bytes.size(), type, &r);
  return out;
}
std::string Encode(Encoding::Type type, const std::wstring& text) {
  std::string out;
  StlContainerAllocator<std::string> window(out, 0);
  StringEncoder::Encode(window, text.data(), text.size(), type);
  return out;
}
std::string EncodeReplacing(Encoding::Type type, const std::wstring& text, char r = '?') {
  std::string out;
  StlContainerAllocator<std::string> window(out, 0);
  StringEncoder::Encode(window, text.data(), text.size(), type, &r);
  return out;
}

template <class F>
EncodeException CatchIconvEncodeError(F&& convert) {
  try {
    convert();
  } catch (const EncodeException& e) {
    return e;
  }
  ADD_FAILURE() << "no EncodeException";
  return EncodeException(L"");
}

// Splits UTF-32LE bytes on line feeds.
std::vector<std::wstring> Utf32Lines(const std::string& bytes) {
  std::vector<std::wstring> lines(1);
  for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    std::uint32_t c = 0;
    for (int k = 3; k >= 0; --k) c = c << 8 | static_cast<unsigned char>(bytes[i + k]);
    if (c == L'\n') {
      lines.emplace_back();
    } else {
      lines.back().push_back(static_cast<wchar_t>(c));
    }
  }
  return lines;
}

struct Page {
  Encoding::Type type;
  const char* iconv_name;
};

// Keeps the test names in CTest free of raw bytes (addresses).
void PrintTo(const Page& page, std::ostream* out) { *out << page.iconv_name; }

class SingleBytePage : public ::testing::TestWithParam<Page> {};

// Every byte, one per line, through the iconv program (-c drops the bytes the page leaves
// undefined, leaving their lines empty) and through ours.
TEST_P(SingleBytePage, EveryByteMatchesTheIconvProgramAndRoundTrips) {
  const Page page = GetParam();
  std::string input;
  std::vector<int> order;
  for (int b = 0; b < 256; ++b) {
    if (b == '\n') continue;
    input.push_back(static_cast<char>(b));
    input.push_back('\n');
    order.push_back(b);
  }
  const testing::TempFile file(input);
  const auto lines =
      Utf32Lines(testing::RunCommand(std::string("iconv -c -f ") + page.iconv_name +
                                     " -t UTF-32LE " + file.Path() + " 2>/dev/null"));
  ASSERT_GE(lines.size(), order.size()) << "the iconv program did not answer";
  int defined = 0;
  for (std::size_t k = 0; k < order.size(); ++k) {
    const std::string byte(1, static_cast<char>(order[k]));
    const std::wstring& expected = lines[k];
    if (expected.empty()) {
      const auto e = CatchIconvEncodeError([&] { Decode(page.type, "ab" + byte); });
      EXPECT_EQ(e.Details(), kInvalidInputText);
      EXPECT_TRUE(e.HasPosition());
      EXPECT_EQ(e.Position(), 2u);
      EXPECT_EQ(DecodeReplacing(page.type, "a" + byte + "b"), L"a?b");
      continue;
    }
    ++defined;
    ASSERT_EQ(Decode(page.type, byte), expected) << Hex(byte);
    ASSERT_EQ(Encode(page.type, expected), byte) << Hex(byte);
  }
  EXPECT_GE(defined, 250);
  EXPECT_EQ(Decode(page.type, "\n"), L"\n");
}

// Every character of the Basic Multilingual Plane and some above it, one per line, encoded by the
// iconv program and by ours; an empty line means the page has no byte for the character.
TEST_P(SingleBytePage, EncodingMatchesTheIconvProgram) {
  const Page page = GetParam();
  std::wstring text;
  std::vector<wchar_t> order;
  auto add = [&](std::uint32_t from, std::uint32_t to) {
    for (std::uint32_t c = from; c <= to; ++c) {
      if (c == L'\n') continue;
      text.push_back(static_cast<wchar_t>(c));
      text.push_back(L'\n');
      order.push_back(static_cast<wchar_t>(c));
    }
  };
  add(0x00, 0xD7FF);
  add(0xE000, 0xFFFF);
  add(0x10000, 0x10010);
  add(0x10FFFF, 0x10FFFF);
  const std::string utf32(reinterpret_cast<const char*>(text.data()), text.size() * 4);
  const testing::TempFile file(utf32);
  const std::string output =
      testing::RunCommand(std::string("iconv -c -f UTF-32LE -t ") + page.iconv_name + " " +
                          file.Path() + " 2>/dev/null");
  std::vector<std::string> lines(1);
  for (char b : output) {
    if (b == '\n') {
      lines.emplace_back();
    } else {
      lines.back().push_back(b);
    }
  }
  ASSERT_GE(lines.size(), order.size());
  int mapped = 0;
  for (std::size_t k = 0; k < order.size(); ++k) {
    const std::wstring c(1, order[k]);
    if (lines[k].empty()) {
      const auto e = CatchIconvEncodeError([&] { Encode(page.type, L"xyz" + c); });
      EXPECT_EQ(e.Details(), kInvalidInputText);
      EXPECT_EQ(e.Position(), 3u);
      ASSERT_EQ(EncodeReplacing(page.type, L"x" + c + L"y"), "x?y");
    } else {
      ASSERT_EQ(Encode(page.type, c), lines[k]) << static_cast<unsigned>(order[k]);
      ++mapped;
    }
  }
  EXPECT_GE(mapped, 250);
  // Outside Unicode: a value past U+10FFFF and a negative one.
  for (const wchar_t c : {static_cast<wchar_t>(0x110000), static_cast<wchar_t>(-1)}) {
    EXPECT_EQ(EncodeReplacing(page.type, L"x" + std::wstring(1, c) + L"y"), "x?y");
    EXPECT_EQ(
        CatchIconvEncodeError([&] { Encode(page.type, L"ab" + std::wstring(1, c)); }).Position(),
        2u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Iconv, SingleBytePage,
    ::testing::Values(Page{Encoding::Windows1251, "CP1251"}, Page{Encoding::Cp866, "CP866"},
                      Page{Encoding::Koi8R, "KOI8-R"}, Page{Encoding::Iso8859_5, "ISO-8859-5"}),
    [](const auto& info) {
      return std::string(info.param.iconv_name[0] == 'C'   ? info.param.iconv_name
                         : info.param.iconv_name[0] == 'K' ? "KOI8R"
                                                           : "ISO88595");
    });

TEST(Iconv, FileSystemDecodingReportsWhereItBroke) {
  const auto e = CatchIconvEncodeError([] { Decode(Encoding::FileSystem, Bytes("41 FF 42")); });
  EXPECT_EQ(e.Details(), kInvalidInputText);
  EXPECT_TRUE(e.HasPosition());
  EXPECT_EQ(e.Position(), 1u);
  EXPECT_EQ(e.Message(), L"");
  EXPECT_EQ(e.ErrorCode(), -1);
  EXPECT_EQ(DecodeReplacing(Encoding::FileSystem, Bytes("41 FF 42")), L"A?B");
  EXPECT_EQ(Decode(Encoding::FileSystem, "\xD0\x94\xD0\xB0"), L"Да");
}

TEST(Iconv, AnIncompleteTailHasNoPosition) {
  const auto e = CatchIconvEncodeError([] { Decode(Encoding::FileSystem, Bytes("41 C3")); });
  EXPECT_EQ(e.Details(), kIncompleteText);
  EXPECT_FALSE(e.HasPosition());
  EXPECT_EQ(DecodeReplacing(Encoding::FileSystem, Bytes("41 C3")), L"A?");
  // Every byte of a longer broken tail costs one replacement.
  EXPECT_EQ(DecodeReplacing(Encoding::FileSystem, Bytes("41 F0 9F 98")), L"A???");
  EXPECT_EQ(DecodeReplacing(Encoding::Utf16Be, Bytes("00 41 00")), L"A?");
  const auto odd = CatchIconvEncodeError([] { Decode(Encoding::Utf16Be, Bytes("00 41 00")); });
  EXPECT_EQ(odd.Details(), kIncompleteText);
}

TEST(Iconv, Utf16BeBothWays) {
  EXPECT_EQ(Hex(Encode(Encoding::Utf16Be, L"A\U0001F600")), "00 41 D8 3D DE 00");
  EXPECT_EQ(Decode(Encoding::Utf16Be, Bytes("00 41 D8 3D DE 00")), L"A\U0001F600");
  EXPECT_EQ(Decode(Encoding::Utf16Be, Bytes("00 41")), L"A");  // an estimate of n / 2 = 1
  EXPECT_THROW(Encode(Encoding::Utf16Be, std::wstring(1, static_cast<wchar_t>(0xD800))),
               EncodeException);
  EXPECT_EQ(Hex(EncodeReplacing(Encoding::Utf16Be, std::wstring(1, static_cast<wchar_t>(0xD800)))),
            "3F");
}

// Every character of the Basic Multilingual Plane outside the surrogates and a spread of those
// above it, against the iconv program both ways.
TEST(Iconv, Utf16BeMatchesTheIconvProgram) {
  std::wstring text;
  for (std::uint32_t c = 1; c <= 0x10FFFF;
       c = c == 0xFFFF ? 0x10000 : c + (c < 0x10000 ? 1 : 0x1001)) {
    if (c < 0xD800 || c > 0xDFFF) text.push_back(static_cast<wchar_t>(c));
  }
  text.push_back(static_cast<wchar_t>(0x10FFFF));
  const testing::TempFile file(
      std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t)));
  const std::string expected =
      testing::RunCommand("iconv -f UTF-32LE -t UTF-16BE " + file.Path() + " 2>/dev/null");
  ASSERT_FALSE(expected.empty()) << "the iconv program did not answer";
  EXPECT_EQ(Encode(Encoding::Utf16Be, text), expected);
  EXPECT_EQ(Decode(Encoding::Utf16Be, expected), text);
}

// Broken UTF-16BE: the iconv program says whether it is invalid or cut short and how much it
// converted before; ours throws the matching error at that many characters, and replaces each
// broken byte.
TEST(Iconv, Utf16BeErrorsMatchTheIconvProgram) {
  const struct {
    const char* hex;
    const wchar_t* replaced;
  } cases[] = {
      {"00", L"?"},                                     // half a unit
      {"00 41 00", L"A?"},                              // half a unit after a whole one
      {"D8 00", L"??"},                                 // a high surrogate at the end
      {"00 41 D8 41 42", L"A?\u4142"},                  // a high surrogate and half a unit
      {"00 41 D8 41 00 42", L"A?\u4100?"},              // a high surrogate before a plain unit
      {"00 41 D8 3D D8 3D DE 00", L"A?\u3DD8\u3DDE?"},  // two high surrogates
      {"DC 41 00 41", L"?\u4100?"},                     // a lone low surrogate
      {"00 41 00 42 DF FF", L"AB??"},                   // a low surrogate at the end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    const std::string bytes = Bytes(c.hex);
    const testing::TempFile file(bytes);
    const std::string converted =
        testing::RunCommand("iconv -f UTF-16BE -t UTF-32LE " + file.Path() + " 2>/dev/null");
    const std::string complaint =
        testing::RunCommand("iconv -f UTF-16BE -t UTF-32LE " + file.Path() + " 2>&1 >/dev/null");
    const bool incomplete = complaint.find("incomplete") != std::string::npos;
    ASSERT_TRUE(incomplete || complaint.find("illegal") != std::string::npos) << complaint;
    const auto e = CatchIconvEncodeError([&] { Decode(Encoding::Utf16Be, bytes); });
    EXPECT_EQ(e.Details(), incomplete ? kIncompleteText : kInvalidInputText);
    EXPECT_EQ(e.HasPosition(), !incomplete);
    if (!incomplete) {
      EXPECT_EQ(e.Position(), converted.size() / 4);
    }
    EXPECT_EQ(DecodeReplacing(Encoding::Utf16Be, bytes), c.replaced);
  }
}

// Characters UTF-16 cannot carry: the position counts the bytes written before, and the
// replacement is the one byte given, as iconv's loop writes it.
TEST(Iconv, Utf16BeEncodingErrors) {
  for (const wchar_t bad : {static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0xDFFF),
                            static_cast<wchar_t>(0x110000), static_cast<wchar_t>(-1)}) {
    const std::wstring text = L"A😀" + std::wstring(1, bad) + L"B";
    const auto e = CatchIconvEncodeError([&] { Encode(Encoding::Utf16Be, text); });
    EXPECT_EQ(e.Details(), kInvalidInputText);
    EXPECT_EQ(e.Position(), 6u);
    EXPECT_EQ(Hex(EncodeReplacing(Encoding::Utf16Be, text)), "00 41 D8 3D DE 00 3F 00 42");
  }
}

// The output starts at iconv's estimates (half a character per byte when decoding, two bytes per
// character when encoding), doubles when full and is cut to what was written.
TEST(Iconv, Utf16BeWindowGrowsAsIconvsLoopDid) {
  RecordingWindow<char> narrow;
  const std::wstring pairs(3, L'😀');
  EXPECT_EQ(StringEncoder::EncodeUtf16Be(narrow, pairs.data(), pairs.size()).size(), 12u);
  EXPECT_EQ(narrow.sizes, (std::vector<std::size_t>{6, 12, 12}));
  RecordingWindow<wchar_t> wide;
  const std::string broken = Bytes("DC DC DC DC DC DC");  // six replaced bytes
  const wchar_t question = L'?';
  EXPECT_EQ(StringEncoder::DecodeUtf16Be(wide, broken.data(), broken.size(), &question).size(), 6u);
  EXPECT_EQ(wide.sizes, (std::vector<std::size_t>{3, 6, 6}));
}

// How a failed iconv call becomes an exception: only an invalid sequence has a position, and any
// other system error is reported in the system's own words.
TEST(Iconv, ErrorNumbersMapToTheirTexts) {
  const struct {
    int error;
    std::wstring details;
    bool has_position;
  } cases[] = {{EILSEQ, kInvalidInputText, true},
               {EINVAL, kIncompleteText, false},
               {ENOMEM, detail::SystemErrorText(ENOMEM), false}};
  for (const auto& c : cases) {
    const auto e = CatchIconvEncodeError([&] { detail::ThrowIconvError(c.error, 7); });
    EXPECT_EQ(e.Details(), c.details);
    EXPECT_EQ(e.HasPosition(), c.has_position);
    if (c.has_position) {
      EXPECT_EQ(e.Position(), 7u);
    }
    EXPECT_EQ(e.Message(), L"");
  }
  EXPECT_EQ(detail::SystemErrorText(ENOMEM), L"Cannot allocate memory");
}

TEST(Iconv, EncodingPositionsCountBytesWritten) {
  EXPECT_EQ(Hex(Encode(Encoding::Windows1251, L"\u20AC")), "88");
  const auto e = CatchIconvEncodeError([] { Encode(Encoding::Windows1251, L"Да\u4E2D!"); });
  EXPECT_EQ(e.Details(), kInvalidInputText);
  EXPECT_EQ(e.Position(), 2u);
  EXPECT_EQ(EncodeReplacing(Encoding::Windows1251, L"Да\u4E2D!"), "\xC4\xE0?!");
  const auto fs = CatchIconvEncodeError(
      [] { Encode(Encoding::FileSystem, L"Д" + std::wstring(1, static_cast<wchar_t>(0x110000))); });
  EXPECT_TRUE(fs.HasPosition());
  EXPECT_EQ(fs.Position(), 2u);
}

TEST(Iconv, OutputGrowsByDoubling) {
  const std::wstring text(1000, L'\U00010000');
  RecordingWindow<char> window;
  const BinaryStringView v = StringEncoder::EncodeFsIconv(window, text.data(), text.size());
  EXPECT_EQ(v.size(), 4000u);
  ASSERT_GE(window.sizes.size(), 2u);
  EXPECT_EQ(window.sizes[0], 2000u);
  EXPECT_EQ(window.sizes[1], 4000u);
  EXPECT_EQ(window.text.size(), 4000u);
}

TEST(Iconv, ReplacementAtAFullWindowKeepsEverythingInOrder) {
  // Two four-byte characters fill the estimate of 2 x 4 bytes; the surrogate comes next.
  std::wstring text = L"\U00010000\U00010000";
  text.push_back(static_cast<wchar_t>(0xD800));
  text += L"x";
  EXPECT_EQ(EncodeReplacing(Encoding::FileSystem, text), "\xF0\x90\x80\x80\xF0\x90\x80\x80?x");
  // The same on the decoding side: the estimate is full when the bad byte comes.
  EXPECT_EQ(DecodeReplacing(Encoding::Windows1251,
                            "ab\x98"
                            "cd"),
            L"ab?cd");
  EXPECT_EQ(DecodeReplacing(Encoding::FileSystem, "\xD0\x94\xFF\xFF"), L"Д??");
}

TEST(Iconv, EmptyInputGivesEmptyResults) {
  for (auto type : {Encoding::FileSystem, Encoding::Windows1251, Encoding::Cp866, Encoding::Utf16Be,
                    Encoding::Koi8R, Encoding::Iso8859_5}) {
    RecordingWindow<wchar_t> window;
    EXPECT_EQ(StringEncoder::Decode(window, "", 0, type).size(), 0u);
    EXPECT_TRUE(window.sizes.empty());
    EXPECT_EQ(EncodeReplacing(type, L""), "");
  }
}

TEST(Iconv, FileSystemTextOfPlainAsciiNeedsNoDescriptor) {
  std::string ascii;
  for (int c = 1; c < 0x80; ++c) ascii += static_cast<char>(c);
  const std::wstring wide(ascii.begin(), ascii.end());
  std::thread([&] {
    EXPECT_EQ(Decode(Encoding::FileSystem, ascii), wide);
    EXPECT_EQ(Encode(Encoding::FileSystem, wide), ascii);
    EXPECT_EQ(detail::OpenIconvDescriptorCount(), 0);
    // One character past ASCII takes the whole text through iconv, both ways.
    EXPECT_EQ(Decode(Encoding::FileSystem, ascii + "\xD0\x96"), wide + L"\u0416");
    EXPECT_EQ(Encode(Encoding::FileSystem, wide + L"\u0416"), ascii + "\xD0\x96");
    EXPECT_EQ(detail::OpenIconvDescriptorCount(), 2);
    EXPECT_EQ(DecodeReplacing(Encoding::FileSystem, "A\x80" + ascii), L"A?" + wide);
  }).join();
}

TEST(Iconv, DescriptorsAreOpenedOncePerThreadAndDirection) {
  std::thread([] {
    EXPECT_EQ(detail::OpenIconvDescriptorCount(), 0);
    Decode(Encoding::FileSystem, "\xD0\x94");
    EXPECT_EQ(detail::OpenIconvDescriptorCount(), 1);
    DecodeReplacing(Encoding::FileSystem, "\xD0\x94");  // the other policy shares the slot
    EXPECT_EQ(detail::OpenIconvDescriptorCount(), 1);
    Encode(Encoding::FileSystem, L"Д");
    EXPECT_EQ(detail::OpenIconvDescriptorCount(), 2);
    std::thread([] {
      EXPECT_EQ(detail::OpenIconvDescriptorCount(), 0);
      Decode(Encoding::FileSystem, "\xD0\x94");
      EXPECT_EQ(detail::OpenIconvDescriptorCount(), 1);
    }).join();
    EXPECT_EQ(detail::OpenIconvDescriptorCount(), 2);
  }).join();
}

// The code pages and UTF-16BE are converted without iconv descriptors of the thread: the pages'
// tables are read from iconv once for the whole process.
TEST(Iconv, OwnCodecsOpenNoThreadDescriptors) {
  std::thread([] {
    for (auto type : {Encoding::Windows1251, Encoding::Cp866, Encoding::Utf16Be, Encoding::Koi8R,
                      Encoding::Iso8859_5}) {
      EXPECT_EQ(Decode(type, Encode(type, L"Съешь 1")), L"Съешь 1");
    }
    EXPECT_EQ(detail::OpenIconvDescriptorCount(), 0);
  }).join();
}

TEST(Iconv, UnknownCharsetNamesAreAnUnsupportedEncoding) {
  const locale_t before = uselocale(static_cast<locale_t>(nullptr));
  try {
    detail::OpenIconvDescriptor("UTF-32LE", "NO-SUCH-CHARSET", Encoding::Koi8R);
    ADD_FAILURE() << "no exception";
  } catch (const UnsupportedEncodingException& e) {
    EXPECT_EQ(e.Details(), L"Кодировка \"KOI8-R\" не поддерживается");
    EXPECT_EQ(e.ErrorCode(), -1);
  }
  EXPECT_EQ(uselocale(static_cast<locale_t>(nullptr)), before);
}

// Sixteen threads converting the same texts in every encoding at once must each get exactly
// what one thread gets alone.
TEST(Iconv, SixteenThreadsGetTheSameResults) {
  const Encoding::Type types[] = {Encoding::FileSystem, Encoding::Windows1251, Encoding::Cp866,
                                  Encoding::Utf8,       Encoding::Utf16Le,     Encoding::Utf16Be,
                                  Encoding::Ascii,      Encoding::Koi8R,       Encoding::Iso8859_5};
  std::wstring text;
  for (int k = 0; k < 200; ++k) text += L"Съешь же ещё этих мягких булок, да выпей чаю 123 ";
  text += L"\u4E2D\u20AC";
  struct Result {
    std::string encoded;
    std::wstring decoded;
  };
  auto run = [&] {
    std::vector<Result> results;
    for (auto type : types) {
      Result r;
      r.encoded = EncodeReplacing(type, text);
      r.decoded = DecodeReplacing(type, r.encoded);
      results.push_back(r);
    }
    return results;
  };
  const auto expected = run();
  std::vector<std::thread> threads;
  std::vector<int> mismatches(16, 0);
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 10; ++round) {
        const auto got = run();
        for (std::size_t k = 0; k < got.size(); ++k) {
          if (got[k].encoded != expected[k].encoded || got[k].decoded != expected[k].decoded) {
            ++mismatches[t];
          }
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 16; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
  // And the texts themselves are right where the encoding can carry them.
  EXPECT_EQ(expected[3].decoded, text);
  EXPECT_EQ(expected[1].decoded.substr(0, 10), text.substr(0, 10));
}

}  // namespace
}  // namespace quor
