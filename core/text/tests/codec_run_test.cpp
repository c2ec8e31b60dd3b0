// The block steps of the platform's own codecs against glibc's iconv: a fault at every offset of
// a block within runs of ASCII, Cyrillic and other text, runs ending on and beside block
// boundaries, the single-byte pages whole, and what each policy makes of it (results,
// replacements, the UTF-8 error position and quote, the window protocol).
#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "core/text/encoding.h"
#include "core/text/tests/encoding_test_support.h"

namespace quor {
namespace {

using testing::Bytes;
using testing::Hex;
using testing::RecordingWindow;

// Run lengths on both sides of the blocks' boundaries, and 0 and 1.
const std::size_t kRunLengths[] = {0, 1, 7, 8, 9, 15, 16, 17, 31, 32, 33};

// `before` fillers, the fault, then `after` fillers: the fault meets the block steps at every
// offset 0..16 of a block, and the text ends on and beside block boundaries.
template <class S>
std::vector<S> RunCases(const std::vector<S>& fillers, const std::vector<S>& faults) {
  std::vector<S> cases;
  for (const S& filler : fillers) {
    for (const S& fault : faults) {
      for (std::size_t before = 0; before <= 17; ++before) {
        for (std::size_t after : kRunLengths) {
          S text;
          for (std::size_t k = 0; k < before; ++k) text += filler;
          text += fault;
          for (std::size_t k = 0; k < after; ++k) text += filler;
          cases.push_back(text);
        }
      }
    }
  }
  return cases;
}

// What glibc's iconv makes of an input: the output with every refused place replaced by `r`,
// whether the input was valid and how many output units came before its first fault.
template <class Out>
struct Verdict {
  std::basic_string<Out> replaced;
  bool valid = true;
  std::size_t before_fault = 0;
};

// How the replacing policy goes on after a fault iconv reports: it skips `skip` input bytes, and
// after an incomplete sequence at the end either goes on alike or stops.
struct Resync {
  std::size_t skip;
  bool stop_when_incomplete;
};

template <class Out>
Verdict<Out> IconvVerdict(const char* to, const char* from, const std::string& input, Resync resync,
                          const std::basic_string<Out>& r) {
  Verdict<Out> verdict;
  const iconv_t descriptor = iconv_open(to, from);
  EXPECT_NE(descriptor, reinterpret_cast<iconv_t>(-1)) << from << " -> " << to;
  std::vector<Out> buffer(input.size() + 1);
  char* in = const_cast<char*>(input.data());
  std::size_t in_left = input.size();
  while (in_left > 0) {
    char* out = reinterpret_cast<char*>(buffer.data());
    std::size_t out_left = buffer.size() * sizeof(Out);
    const std::size_t result = iconv(descriptor, &in, &in_left, &out, &out_left);
    const int error = errno;
    verdict.replaced.append(buffer.data(), (buffer.size() * sizeof(Out) - out_left) / sizeof(Out));
    if (result != static_cast<std::size_t>(-1)) continue;
    EXPECT_TRUE(error == EILSEQ || error == EINVAL) << error;
    if (verdict.valid) verdict.before_fault = verdict.replaced.size();
    verdict.valid = false;
    verdict.replaced += r;
    if (error == EINVAL && resync.stop_when_incomplete) break;
    const std::size_t skip = in_left < resync.skip ? in_left : resync.skip;
    in += skip;
    in_left -= skip;
  }
  iconv_close(descriptor);
  return verdict;
}

// Wide text as the bytes of wchar_t, iconv's "UTF-32LE" here.
std::string WideBytes(const std::wstring& text) {
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

template <class C>
std::string Shown(const std::basic_string<C>& text) {
  if constexpr (sizeof(C) == 1) {
    return Hex(text);
  } else {
    std::string out;
    for (C c : text) {
      out += (out.empty() ? "" : " ") + std::to_string(static_cast<std::uint32_t>(c));
    }
    return out;
  }
}

// Our codec T over `input` with both policies, checked against the verdict; also checks that a
// valid input leaves a fixed buffer alone after the output. The input is read from a copy of
// exactly its size, so that AddressSanitizer sees any read past its end.
template <Encoding::Type T, class In, class Out>
void ExpectLikeIconv(const std::basic_string<In>& input, const Verdict<Out>& verdict) {
  const std::vector<In> exact(input.begin(), input.end());
  const auto convert = [&](Allocator<Out>& window, const Out* replacement) {
    if constexpr (sizeof(Out) == 1) {
      return detail::Codec<T>::Encode(window, exact.data(), exact.size(), replacement);
    } else {
      return detail::Codec<T>::Decode(window, exact.data(), exact.size(), replacement);
    }
  };
  const Out r = '?';
  std::basic_string<Out> replaced;
  StlContainerAllocator<std::basic_string<Out>> window(replaced, 0);
  convert(window, &r);
  ASSERT_EQ(Shown(replaced), Shown(verdict.replaced)) << Shown(input);

  std::basic_string<Out> strict;
  StlContainerAllocator<std::basic_string<Out>> strict_window(strict, 0);
  bool valid = true;
  try {
    convert(strict_window, nullptr);
  } catch (const EncodeException&) {
    valid = false;
  }
  ASSERT_EQ(valid, verdict.valid) << Shown(input);
  if (!valid) return;
  ASSERT_EQ(strict, replaced);

  std::vector<Out> fixed(4 * input.size() + 8, Out('#'));
  StaticAllocator<Out> fixed_window(fixed.data(), fixed.size());
  const auto view = convert(fixed_window, nullptr);
  ASSERT_EQ(view.size(), strict.size());
  for (std::size_t k = view.size(); k < fixed.size(); ++k) ASSERT_EQ(fixed[k], Out('#')) << k;
}

constexpr wchar_t kInvalidText[] = L"Во входных данных встречена недопустимая последовательность.";

TEST(CodecRuns, Utf8DecodingMatchesIconvAroundEveryBlockOffset) {
  const std::vector<std::string> fillers = {"a", Bytes("D0 B4"), Bytes("E2 82 AC")};
  const std::vector<std::string> faults = {
      "",                    // the run alone
      Bytes("C3 A9"),        // valid two-byte
      Bytes("E2 82 AC"),     // valid three-byte
      Bytes("F0 9F 98 80"),  // valid four-byte
      Bytes("80"),           // a stray continuation byte
      Bytes("C3"),           // a lead byte cut short
      Bytes("E0 A0"),        // a three-byte sequence cut short
      Bytes("C0 80"),        // overlong
      Bytes("ED A0 80"),     // a surrogate
      Bytes("F4 90 80 80"),  // above U+10FFFF
      Bytes("FF"),
  };
  for (const std::string& input : RunCases(fillers, faults)) {
    const auto verdict = IconvVerdict<wchar_t>("UTF-32LE", "UTF-8", input, {1, true}, L"?");
    ASSERT_NO_FATAL_FAILURE(ExpectLikeIconv<Encoding::Utf8>(input, verdict));
    if (verdict.valid) continue;
    // The error quotes the last 32 characters before the fault and says how many there were.
    try {
      DecodeToString<Encoding::Utf8>(input, ExceptionThrowPolicy{});
    } catch (const EncodeException& e) {
      const std::size_t n = verdict.before_fault;
      const std::size_t quoted = n < 32 ? n : 32;
      const std::wstring expected =
          std::wstring(kInvalidText) + L" Ошибка при перекодировке текста: " +
          (n >= 32 ? L"..." : L"") + verdict.replaced.substr(n - quoted, quoted) +
          L"??? на позиции " + std::to_wstring(n);
      ASSERT_EQ(e.Details(), expected) << Hex(input);
    }
  }
}

TEST(CodecRuns, Utf16LeDecodingMatchesIconvAroundEveryBlockOffset) {
  const std::vector<std::string> fillers = {Bytes("41 00"), Bytes("34 04"), Bytes("FF FF"),
                                            Bytes("3D D8 00 DE")};
  const std::vector<std::string> faults = {
      "",
      Bytes("00 D8"),        // a lone high surrogate
      Bytes("00 DC"),        // a lone low surrogate
      Bytes("3D D8 00 DE"),  // a pair
      Bytes("00 D8 00 D8"),  // two highs
      Bytes("41"),           // an odd byte: what follows is read one byte off
      Bytes("3D D8 00"),     // a pair cut short
  };
  // Every fault costs one byte, an incomplete unit at the end included.
  for (const std::string& input : RunCases(fillers, faults)) {
    ASSERT_NO_FATAL_FAILURE(ExpectLikeIconv<Encoding::Utf16Le>(
        input, IconvVerdict<wchar_t>("UTF-32LE", "UTF-16LE", input, {1, false}, L"?")));
  }
}

TEST(CodecRuns, AsciiDecodingMatchesIconvAroundEveryBlockOffset) {
  for (const std::string& input : RunCases<std::string>({"a", "\x7F"}, {"", "\x80", "\xFF"})) {
    ASSERT_NO_FATAL_FAILURE(ExpectLikeIconv<Encoding::Ascii>(
        input, IconvVerdict<wchar_t>("UTF-32LE", "ASCII", input, {1, false}, L"?")));
  }
}

const std::vector<std::wstring> kWideFaults = {
    L"",
    L"\u00E9",      // two bytes in UTF-8
    L"\u20AC",      // three
    L"\U0001F600",  // four; a pair in UTF-16
    std::wstring(1, static_cast<wchar_t>(0xD800)),
    std::wstring(1, static_cast<wchar_t>(0xDFFF)),
    std::wstring(1, static_cast<wchar_t>(0x110000)),
    std::wstring(1, static_cast<wchar_t>(0x80000000u)),  // negative as a signed value
};

TEST(CodecRuns, Utf8EncodingMatchesIconvAroundEveryBlockOffset) {
  for (const std::wstring& text :
       RunCases<std::wstring>({L"a", L"д", L"\U0001F600"}, kWideFaults)) {
    ASSERT_NO_FATAL_FAILURE(ExpectLikeIconv<Encoding::Utf8>(
        text, IconvVerdict<char>("UTF-8", "UTF-32LE", WideBytes(text), {4, false}, "?")));
  }
}

TEST(CodecRuns, Utf16LeEncodingMatchesIconvAroundEveryBlockOffset) {
  for (const std::wstring& text : RunCases<std::wstring>({L"a", L"д", L"\uFFFF"}, kWideFaults)) {
    // The replacement takes a whole unit: '?' widened to 3F 00.
    ASSERT_NO_FATAL_FAILURE(ExpectLikeIconv<Encoding::Utf16Le>(
        text, IconvVerdict<char>("UTF-16LE", "UTF-32LE", WideBytes(text), {4, false},
                                 std::string("?\0", 2))));
  }
}

TEST(CodecRuns, AsciiEncodingMatchesIconvAroundEveryBlockOffset) {
  for (const std::wstring& text : RunCases<std::wstring>({L"a", L"\x7F"}, kWideFaults)) {
    ASSERT_NO_FATAL_FAILURE(ExpectLikeIconv<Encoding::Ascii>(
        text, IconvVerdict<char>("ASCII", "UTF-32LE", WideBytes(text), {4, false}, "?")));
  }
}

// A single-byte page through its block steps: every byte of the page in one run (and the bytes
// it lacks), and every character it maps, between runs of ASCII, Cyrillic and a character whose
// entry lies past the flat table's.
template <Encoding::Type T>
void ExpectCodePageLikeIconv(const char* name, const std::string& cyrillic, wchar_t far) {
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<char>(b));
  for (const std::string& input :
       RunCases<std::string>({"a", cyrillic}, {"", Bytes("98"), every_byte})) {
    ASSERT_NO_FATAL_FAILURE(ExpectLikeIconv<T>(
        input, IconvVerdict<wchar_t>("UTF-32LE", name, input, {1, false}, L"?")));
  }
  // What iconv decodes of every byte, the bytes it lacks left out.
  const std::wstring every_character =
      IconvVerdict<wchar_t>("UTF-32LE", name, every_byte, {1, false}, L"").replaced;
  ASSERT_GE(every_character.size(), 250u) << name;
  std::vector<std::wstring> faults = kWideFaults;
  faults.push_back(every_character);
  faults.push_back(L"\u0800");  // the first character past the flat table
  faults.push_back(L"\u4E00");  // on a page with no entries
  for (const std::wstring& text :
       RunCases<std::wstring>({L"a", L"д", std::wstring(1, far)}, faults)) {
    ASSERT_NO_FATAL_FAILURE(ExpectLikeIconv<T>(
        text, IconvVerdict<char>(name, "UTF-32LE", WideBytes(text), {4, false}, "?")));
  }
}

TEST(CodecRuns, CodePagesMatchIconvAroundEveryBlockOffset) {
  ExpectCodePageLikeIconv<Encoding::Windows1251>("CP1251", Bytes("E4"), L'\u20AC');
  ExpectCodePageLikeIconv<Encoding::Cp866>("CP866", Bytes("A4"), L'\u2591');
  ExpectCodePageLikeIconv<Encoding::Koi8R>("KOI8-R", Bytes("C4"), L'\u2500');
  ExpectCodePageLikeIconv<Encoding::Iso8859_5>("ISO-8859-5", Bytes("D4"), L'\u2116');
}

// The UTF-8 encoder first asks for two bytes a character, doubles the window whenever the next
// character does not fit and trims it to what it wrote; its block steps keep to that.
TEST(CodecRuns, Utf8EncoderGrowsTheWindowWhereTheNextCharacterDoesNotFit) {
  for (const std::wstring& text :
       RunCases<std::wstring>({L"a", L"\U0001F600"}, {L"", L"\u20AC", L"\U0001F600"})) {
    if (text.empty()) continue;
    std::size_t capacity = 2 * text.size();
    std::vector<std::size_t> expected = {capacity};
    std::size_t written = 0;
    for (wchar_t c : text) {
      const std::size_t length = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
      if (capacity - written < length) expected.push_back(capacity *= 2);
      written += length;
    }
    expected.push_back(written);
    RecordingWindow<char> window;
    detail::Codec<Encoding::Utf8>::Encode(window, text.data(), text.size(), nullptr);
    ASSERT_EQ(window.sizes, expected) << text.size();
  }
}

}  // namespace
}  // namespace quor
