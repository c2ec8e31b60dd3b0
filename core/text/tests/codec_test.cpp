// The platform's own UTF-8, UTF-16LE and ASCII codecs: results, replacement rules, exact errors
// and the window protocol; UTF-8 strictness is checked against Python's decoder.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/text/encoding.h"
#include "core/text/hex.h"
#include "core/text/tests/encoding_test_support.h"

namespace quor {
namespace {

using testing::Bytes;
using testing::Hex;
using testing::RecordingWindow;

// The policy's type parameter is the output unit: wchar_t for decoding, char for encoding. U+FFFD
// shows replacements plainly in the tables, while '?' matches what ReferenceDecode writes.
const detail::BaseReplacePolicy<wchar_t> kFffd(L'\xFFFD');
const detail::BaseReplacePolicy<wchar_t> kWideQuestion(L'?');
const detail::BaseReplacePolicy<char> kQuestion('?');

// The UTF-8 decoder puts both texts and the position into Details and leaves Message empty. The
// encoders and the other decoders put this text alone into Details and kRecodingMessage into
// Message.
constexpr wchar_t kInvalidSequenceText[] = L"Во входных данных встречена недопустимая последовательность.";
constexpr wchar_t kRecodingMessage[] = L"Ошибка при перекодировке текста";

// Builds the whole Details text of a UTF-8 decoding error. The caller cuts `quoted` to the last 32
// characters itself and passes L"..." as `prefix` once there are 32 or more; `count` is in decoded
// characters, not bytes.
std::wstring Utf8Error(const std::wstring& prefix, const std::wstring& quoted, std::size_t count) {
  return std::wstring(kInvalidSequenceText) + L" Ошибка при перекодировке текста: " + prefix + quoted +
         L"??? на позиции " + std::to_wstring(count);
}

// Runs `convert` expecting EncodeException; returns it for inspection.
template <class F>
EncodeException CatchEncodeError(F&& convert) {
  try {
    convert();
  } catch (const EncodeException& e) {
    return e;
  }
  // A non-fatal failure, since gtest's fatal macros can't be used in a function that returns a
  // value. The empty exception below lets the caller go on, and its own checks then fail as well.
  ADD_FAILURE() << "no EncodeException";
  return EncodeException(L"");
}

// ---- UTF-8 decoding ----

struct Utf8DecodeCase {
  const char* bytes;
  std::wstring replaced;  // with U+FFFD
  // False means that the strict policy must throw; `replaced` is then reached with the replacing
  // policy alone.
  bool valid;
};

TEST(Utf8Codec, DecodesAndReplacesLikeTheAutomaton) {
  const Utf8DecodeCase cases[] = {
      {"", L"", true},
      {"41 62 63", L"Abc", true},
      {"D0 94 D0 B0", L"Да", true},
      {"E2 82 AC", L"€", true},
      {"F0 9F 98 80", L"\U0001F600", true},
      {"F4 8F BF BF", L"\U0010FFFF", true},
      {"EF BF BF", L"\uFFFF", true},
      // An overlong NUL: C0 is rejected at once, then 80 on its own.
      {"C0 80", L"\uFFFD\uFFFD", false},
      // A broken sequence costs one replacement; A0 is read again and rejected alone; A survives.
      {"E0 A0 41", L"\uFFFD\uFFFDA", false},
      // Truncated at the end: one replacement for the whole tail.
      {"41 E0 A0", L"A\uFFFD", false},
      {"F0 9F 98", L"\uFFFD", false},
      // Surrogates and values above U+10FFFF.
      {"ED A0 80", L"\uFFFD\uFFFD\uFFFD", false},
      {"F4 90 80 80", L"\uFFFD\uFFFD\uFFFD\uFFFD", false},
      {"F5 80", L"\uFFFD\uFFFD", false},
      {"FF 41", L"\uFFFDA", false},
      // A lead byte cut short by another lead: the second character survives.
      {"C3 D0 94", L"\uFFFDД", false},
      {"E2 82 41 42", L"\uFFFD\uFFFDAB", false},
  };
  for (const auto& c : cases) {
    const std::string bytes = Bytes(c.bytes);
    EXPECT_EQ(DecodeToString<Encoding::Utf8>(bytes, kFffd), c.replaced) << c.bytes;
    if (c.valid) {
      EXPECT_EQ(DecodeToString<Encoding::Utf8>(bytes, ExceptionThrowPolicy{}), c.replaced)
          << c.bytes;
    } else {
      EXPECT_THROW(DecodeToString<Encoding::Utf8>(bytes, ExceptionThrowPolicy{}), EncodeException)
          << c.bytes;
    }
  }
  // The same bytes with another replacement: the number of replacements comes from the decoder,
  // the character from the policy.
  EXPECT_EQ(DecodeToString<Encoding::Utf8>(Bytes("E0 A0 41"), kWideQuestion), L"??A");
}

TEST(Utf8Codec, DecodeErrorQuotesTheTextBeforeTheBreak) {
  // Lengths 31 and 32 stand on both sides of the quote's limit: the dots appear at exactly 32,
  // though nothing has been cut off yet. In the last row the position counts all 40 characters
  // while the quote holds just the 32 'b'.
  const struct {
    std::string bytes;
    std::wstring details;
  } cases[] = {
      {"abc\xFF", Utf8Error(L"", L"abc", 3)},
      {Bytes("41 E0 A0"), Utf8Error(L"", L"A", 1)},
      {Bytes("C0 80"), Utf8Error(L"", L"", 0)},
      {std::string(31, 'x') + "\xFF", Utf8Error(L"", std::wstring(31, L'x'), 31)},
      {std::string(32, 'x') + "\xFF", Utf8Error(L"...", std::wstring(32, L'x'), 32)},
      {std::string(8, 'a') + std::string(32, 'b') + "\xC3",
       Utf8Error(L"...", std::wstring(32, L'b'), 40)},
  };
  for (const auto& c : cases) {
    const auto error =
        CatchEncodeError([&] { DecodeToString<Encoding::Utf8>(c.bytes, ExceptionThrowPolicy{}); });
    EXPECT_EQ(error.Details(), c.details) << Hex(c.bytes);
    EXPECT_EQ(error.Message(), L"");
    // The position is found in the text of Details alone, which is why the comparison with Python
    // below has to parse it from there.
    EXPECT_FALSE(error.HasPosition());
    EXPECT_EQ(error.ErrorCode(), -1);
    EXPECT_EQ(error.ErrorType(), 0);
  }
}

// A strict decoder written from the Unicode standard's table of well-formed byte sequences,
// independent of the automaton. Returns the length of the character at p, 0 for an invalid
// sequence, or -1 for a valid start that the end of the input cuts short.
int ReferenceSequence(const unsigned char* p, std::size_t left, std::uint32_t& code_point) {
  const unsigned char b = p[0];
  int length;
  unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
  if (b < 0x80) {
    code_point = b;
    return 1;
  } else if (b >= 0xC2 && b <= 0xDF) {
    // C0 and C1 are not accepted as leads because they could only spell overlong forms: C1 BF
    // would be 0x7F, which fits in one byte.
    length = 2;
    code_point = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    code_point = b & 0x0F;
    // E0 9F BF would be 0x7FF, which two bytes can hold; E0 A0 80 is 0x800, the first value that
    // needs three.
    if (b == 0xE0) low = 0xA0;
    // ED 9F BF is U+D7FF; from ED A0 80, which would be U+D800, the surrogates begin.
    if (b == 0xED) high = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    code_point = b & 0x07;
    // F0 90 80 80 is U+10000, the first value that needs four bytes; a lower second byte would be
    // overlong.
    if (b == 0xF0) low = 0x90;
    // F4 8F BF BF is U+10FFFF, the last code point.
    if (b == 0xF4) high = 0x8F;
  } else {
    // Continuation bytes, C0, C1 and F5 to FF can't start a character.
    return 0;
  }
  for (int k = 1; k < length; ++k) {
    // The bytes that are present are judged before the end is noticed, so at the end of the input
    // E0 A0 gives -1 but E0 41 gives 0. The two results cost different numbers of replacements.
    if (static_cast<std::size_t>(k) >= left) return -1;
    const unsigned char c = p[k];
    const unsigned char lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
    if (c < lo || c > hi) return 0;
    // Each continuation byte adds six bits. For E2 82 AC the value goes 0x2, 0x82, 0x20AC.
    code_point = code_point << 6 | (c & 0x3F);
  }
  return length;
}

struct Reference {
  std::wstring replaced;  // with '?' at every place the rules replace
  bool valid = true;
  // Counted in characters and fixed at the first fault, so that it compares with the position in
  // our error and with Python's count. It stays 0 for valid input.
  std::size_t decoded_before_error = 0;
};

// The replacement rule: an invalid sequence costs one replacement and decoding restarts at the
// byte after its first byte; a sequence cut short by the end costs one replacement and ends it.
Reference ReferenceDecode(const std::string& bytes) {
  Reference r;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::uint32_t cp = 0;
    const int n = ReferenceSequence(p + i, bytes.size() - i, cp);
    if (n > 0) {
      r.replaced.push_back(static_cast<wchar_t>(cp));
      i += n;
      continue;
    }
    // Has to be taken before the '?' is appended, or the count would be one too high; later faults
    // must not change it.
    if (r.valid) r.decoded_before_error = r.replaced.size();
    r.valid = false;
    r.replaced.push_back(L'?');
    if (n < 0) break;
    ++i;
  }
  return r;
}

// Boundary bytes of every position in a sequence, plus random text built from the pieces that
// break decoders: continuation bytes, every kind of lead byte and plain ASCII.
std::vector<std::string> AdversarialInputs() {
  std::vector<std::string> inputs;
  for (int a = 0; a < 256; ++a) {
    inputs.push_back(std::string(1, static_cast<char>(a)));
    // An ASCII first byte is a whole character, so a pair starting with one would add nothing to
    // the single bytes.
    if (a >= 0x80) {
      // The braces build the string from a list of characters, so zero bytes are kept.
      for (int b = 0; b < 256; ++b) inputs.push_back({static_cast<char>(a), static_cast<char>(b)});
    }
  }
  // The values at which some rule on a lead or continuation byte changes, mostly with their
  // neighbours, such as 7F and 80, 8F and 90, 9F and A0, BF and C0.
  const unsigned char edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0,
                                 0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
  // Runs on past F4, the last valid lead, so that F5 to F7 are tried with well-formed
  // continuations too.
  for (int lead = 0xE0; lead <= 0xF7; ++lead) {
    for (unsigned char b : edges) {
      for (unsigned char c : edges) {
        inputs.push_back({static_cast<char>(lead), static_cast<char>(b), static_cast<char>(c)});
        if (lead >= 0xF0) {
          // 80 and BF are the ends of the valid range of a fourth byte, 41 and C0 lie outside it.
          for (unsigned char d : {0x41, 0x80, 0xBF, 0xC0}) {
            inputs.push_back({static_cast<char>(lead), static_cast<char>(b), static_cast<char>(c),
                              static_cast<char>(d)});
          }
        }
      }
    }
  }
  // The seed is fixed and the standard defines mt19937's output, so a failing input comes back on
  // the next run.
  std::mt19937 random(20261213);
  const unsigned char alphabet[] = {0x41, 0x7F, 0x80, 0x8F, 0x90, 0xA0, 0xBF, 0xC0, 0xC1,
                                    0xC2, 0xD0, 0xDF, 0xE0, 0xE1, 0xED, 0xEE, 0xEF, 0xF0,
                                    0xF1, 0xF4, 0xF5, 0xF8, 0xFC, 0xFE, 0xFF};
  for (int k = 0; k < 4000; ++k) {
    std::string s;
    // 0 to 23 bytes. An empty string is a case too, and the exchange with Python has to keep a
    // line for it.
    const int length = static_cast<int>(random() % 24);
    for (int j = 0; j < length; ++j) {
      s.push_back(static_cast<char>(random() % 3 == 0 ? random() % 256
                                                      : alphabet[random() % sizeof alphabet]));
    }
    inputs.push_back(s);
  }
  // Long valid text with one fault late in it, so the block-copy path meets the fault.
  for (std::size_t at : {0, 7, 8, 9, 15, 16, 17, 63}) {
    for (const char* fault : {"\xC3", "\xE0\xA0", "\xED\xA0\x80", "\x80", "\xF4\x90\x80\x80"}) {
      std::string s = std::string(at, 'q') + fault + std::string(20, 'z');
      inputs.push_back(s);
      inputs.push_back(std::string(at, 'q') + fault);
    }
  }
  return inputs;
}

// Python's strict UTF-8 decoder: for each hex line "OK <code points>" or "ERR <characters
// decoded before the first invalid byte>".
std::vector<std::string> PythonVerdicts(const std::vector<std::string>& inputs) {
  std::string lines;
  for (const auto& s : inputs) {
    lines += LowerHex(s);
    lines.push_back('\n');
  }
  // e.start is the byte offset of the fault, so the slice before it is valid and decodes without
  // an error. len() then counts code points, the unit of our own position.
  const std::string script =
      "import sys\n"
      "out = []\n"
      "for line in open(sys.argv[1]):\n"
      "    b = bytes.fromhex(line.strip())\n"
      "    try:\n"
      "        out.append('OK ' + ' '.join('%x' % ord(c) for c in b.decode('utf-8')))\n"
      "    except UnicodeDecodeError as e:\n"
      "        out.append('ERR %d' % len(b[:e.start].decode('utf-8')))\n"
      "print('\\n'.join(out))\n";
  const testing::TempFile script_file(script), input_file(lines);
  const std::string output =
      testing::RunCommand("python3 " + script_file.Path() + " " + input_file.Path());
  std::vector<std::string> verdicts;
  std::istringstream stream(output);
  for (std::string line; std::getline(stream, line);) verdicts.push_back(line);
  return verdicts;
}

TEST(Utf8Codec, AgreesWithAStrictDecoderOnAdversarialBytes) {
  const auto inputs = AdversarialInputs();
  const auto verdicts = PythonVerdicts(inputs);
  // Must be fatal, because the loop reads verdicts[k] for every input.
  ASSERT_EQ(verdicts.size(), inputs.size()) << "python3 did not answer";
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    const std::string& s = inputs[k];
    const Reference reference = ReferenceDecode(s);
    std::string ours;
    try {
      const std::wstring text = DecodeToString<Encoding::Utf8>(s, ExceptionThrowPolicy{});
      // Builds the line Python would print, such as "OK 41 20ac": lower-case hex without leading
      // zeros, a space before each number.
      ours = "OK";
      char buffer[16];
      for (std::size_t j = 0; j < text.size(); ++j) {
        std::snprintf(buffer, sizeof buffer, " %x", static_cast<unsigned>(text[j]));
        ours += buffer;
      }
      // For an empty text Python's line is "OK " with the space, which the loop above doesn't add.
      if (text.empty()) ours += " ";
    } catch (const EncodeException& e) {
      const std::wstring& d = e.Details();
      // The position is the last word of Details, so everything after the last space is the
      // number. A change in the wording after it would break this.
      ours = "ERR " + std::to_string(std::stoul(d.substr(d.rfind(L' ') + 1)));
    }
    ASSERT_EQ(ours, verdicts[k]) << Hex(s);
    // rfind with position 0 tests for a prefix. Holding the reference to Python's verdict is what
    // allows its replaced text to serve as the measure below.
    ASSERT_EQ(reference.valid, verdicts[k].rfind("OK", 0) == 0) << Hex(s);
    if (!reference.valid) {
      ASSERT_EQ("ERR " + std::to_string(reference.decoded_before_error), verdicts[k]) << Hex(s);
    }
    // Compared with the reference alone, since Python's strict run stops at the first fault and
    // says nothing about replacements.
    ASSERT_EQ(DecodeToString<Encoding::Utf8>(s, kWideQuestion), reference.replaced) << Hex(s);
  }
}

TEST(Utf8Codec, EveryCodePointRoundTrips) {
  std::wstring all;
  for (std::uint32_t c = 0; c <= 0x10FFFF; ++c) {
    // The surrogates have no UTF-8 form and the strict encoder would throw on them.
    if (c < 0xD800 || c > 0xDFFF) all.push_back(static_cast<wchar_t>(c));
  }
  const std::string bytes = EncodeToString<Encoding::Utf8>(all, ExceptionThrowPolicy{});
  EXPECT_EQ(DecodeToString<Encoding::Utf8>(bytes, ExceptionThrowPolicy{}), all);
  // The same bytes through iconv's converter must give the same text.
  RecordingWindow<wchar_t> window;
  // A round trip alone would also pass if encoder and decoder shared the same mistake; a second
  // decoder rules that out.
  EXPECT_EQ(StringEncoder::DecodeUtf8Iconv(window, bytes.data(), bytes.size()).sv(),
            std::wstring_view(all));
}

TEST(Utf8Codec, DecoderCallsTheWindowEvenForEmptyInput) {
  RecordingWindow<wchar_t> window;
  // The window starts behind two characters already there. An empty result must bring its end to
  // 2, neither to 0 nor to an estimate.
  window.start = 2;
  window.text = L"ab";
  const StringView v = StringEncoder::DecodeUtf8(window, "", 0);
  EXPECT_EQ(v.size(), 0u);
  EXPECT_EQ(window.end, 2u);
  EXPECT_FALSE(window.sizes.empty());
}

TEST(Utf8Codec, DecoderWritesAtTheWindowStartAndTrims) {
  std::wstring target = L"head:";
  // Without a second argument the window starts after the present contents, so "head:" survives;
  // the tests that pass 0 start at the beginning.
  StlContainerAllocator<std::wstring> window(target);
  const std::string bytes = "\xD0\x94\xD0\xB0!";
  const StringView v = StringEncoder::DecodeUtf8(window, bytes.data(), bytes.size());
  EXPECT_EQ(v.sv(), L"Да!");
  EXPECT_EQ(target, L"head:Да!");
  // Five bytes give three characters, so the end has to come down from any estimate made in bytes.
  EXPECT_EQ(window.end - window.start, 3u);
}

// ---- UTF-8 encoding ----

TEST(Utf8Codec, EncodesWellFormedFormsOnly) {
  // The rows stand on both sides of each change of length: 7F and 80, 7FF and 800, FFFF and 10000.
  // Among the refused values, 0x80000000 is negative as a signed wchar_t and would slip past a
  // check made only against an upper limit.
  const struct {
    std::wstring text;
    const char* bytes;  // null: refused
  } cases[] = {
      {L"A", "41"},
      {L"\x7F\x80", "7F C2 80"},
      {L"\x7FF\x800", "DF BF E0 A0 80"},
      {L"\uFFFF", "EF BF BF"},
      {L"\U00010000", "F0 90 80 80"},
      {L"\U0010FFFF", "F4 8F BF BF"},
      {std::wstring(1, static_cast<wchar_t>(0xD800)), nullptr},
      {std::wstring(1, static_cast<wchar_t>(0xDFFF)), nullptr},
      {std::wstring(1, static_cast<wchar_t>(0x110000)), nullptr},
      {std::wstring(1, static_cast<wchar_t>(0x7FFFFFFF)), nullptr},
      {std::wstring(1, static_cast<wchar_t>(0x80000000u)), nullptr},
  };
  for (const auto& c : cases) {
    if (c.bytes) {
      EXPECT_EQ(Hex(EncodeToString<Encoding::Utf8>(c.text, ExceptionThrowPolicy{})), c.bytes);
      continue;
    }
    const auto e =
        CatchEncodeError([&] { EncodeToString<Encoding::Utf8>(c.text, ExceptionThrowPolicy{}); });
    EXPECT_EQ(e.Details(), kInvalidSequenceText);
    EXPECT_EQ(e.Message(), kRecodingMessage);
    EXPECT_FALSE(e.HasPosition());
    // One refused character costs one '?', and its neighbours are kept.
    EXPECT_EQ(EncodeToString<Encoding::Utf8>(L"a" + c.text + L"b", kQuestion), "a?b");
  }
}

TEST(Utf8Codec, EncoderDoublesItsCapacityWhenTheEstimateIsShort) {
  // The first 2000 bytes are full after 500 characters; one doubling to 4000 then fits the rest
  // exactly.
  const std::wstring text(1000, L'\U00010000');
  RecordingWindow<char> window;
  const BinaryStringView v = StringEncoder::EncodeUtf8(window, text.data(), text.size());
  EXPECT_EQ(v.size(), 4000u);
  // Fatal, because sizes[1] is read next.
  ASSERT_GE(window.sizes.size(), 2u);
  EXPECT_EQ(window.sizes[0], 2000u);
  EXPECT_EQ(window.sizes[1], 4000u);
  EXPECT_EQ(window.end, 4000u);
  // Looks at every character, so bytes lost or shifted when the window grew would show.
  for (std::size_t i = 0; i < v.size(); i += 4) ASSERT_EQ(v.sv().substr(i, 4), "\xF0\x90\x80\x80");
}

TEST(Utf8Codec, ReplacementGrowsTheWindowWhenItIsFull) {
  // Two characters of four bytes fill the 2n estimate exactly; the replacement needs one more.
  std::wstring text = L"\U00010000\U00010000";
  text.push_back(static_cast<wchar_t>(0xD800));
  text += L"xy";
  std::string out;
  StlContainerAllocator<std::string> window(out, 0);
  // The replacement goes in by pointer; without one the encoder throws at the surrogate.
  const char r = '?';
  StringEncoder::EncodeUtf8(window, text.data(), text.size(), &r);
  EXPECT_EQ(out, "\xF0\x90\x80\x80\xF0\x90\x80\x80?xy");
}

TEST(Utf8Codec, EmptyTextLeavesTheWindowAlone) {
  RecordingWindow<char> window;
  EXPECT_EQ(StringEncoder::EncodeUtf8(window, L"", 0).size(), 0u);
  // Unlike the UTF-8 decoder, which calls the window even for empty input, the encoder makes no
  // request at all.
  EXPECT_TRUE(window.sizes.empty());
}

// ---- UTF-16LE ----

TEST(Utf16LeCodec, DecodesPairsAndReplacesOneByteAtATime) {
  // A fault moves on by one byte, not one unit, so what follows is read out of step. In 00 D8 41
  // 00 the high surrogate has no partner and gives '?', then D8 41 reads as U+41D8, and the last
  // 00 is half a unit and gives '?' again. An incomplete tail goes on in the same way: 3D D8 gives
  // two.
  const struct {
    const char* bytes;
    std::wstring replaced;
    bool valid;
  } cases[] = {
      {"", L"", true},
      {"41 00 14 04", L"AД", true},
      {"3D D8 00 DE", L"\U0001F600", true},
      {"FF DB FF DF", L"\U0010FFFF", true},
      {"41 00 42", L"A?", false},
      {"00 D8 41 00", L"?\x41D8?", false},
      {"00 DC 41 00", L"?\x41DC?", false},
      {"3D D8", L"??", false},
      {"3D D8 00", L"?\xD8", false},  // the unit 00D8 read at the odd position
      {"41", L"?", false},
  };
  for (const auto& c : cases) {
    const std::string bytes = Bytes(c.bytes);
    EXPECT_EQ(DecodeToString<Encoding::Utf16Le>(bytes, kWideQuestion), c.replaced) << c.bytes;
    if (c.valid) {
      EXPECT_EQ(DecodeToString<Encoding::Utf16Le>(bytes, ExceptionThrowPolicy{}), c.replaced);
    } else {
      const auto e = CatchEncodeError(
          [&] { DecodeToString<Encoding::Utf16Le>(bytes, ExceptionThrowPolicy{}); });
      EXPECT_EQ(e.Details(), kInvalidSequenceText) << c.bytes;
      EXPECT_EQ(e.Message(), kRecodingMessage);
    }
  }
}

TEST(Utf16LeCodec, EncodesPairsAndRefusesWhatUtf16CannotCarry) {
  // For U+1F600, 0x10000 is subtracted, leaving 0xF600. Its upper ten bits, 0x3D, give D83D and
  // its lower ten, 0x200, give DE00; each unit is written low byte first.
  const struct {
    wchar_t c;
    const char* bytes;  // null: refused, and '?' gives 3F 00
  } cases[] = {
      {L'A', "41 00"},
      {L'\uFFFF', "FF FF"},
      {L'\U0001F600', "3D D8 00 DE"},
      {L'\U0010FFFF', "FF DB FF DF"},
      {static_cast<wchar_t>(0xD800), nullptr},
      {static_cast<wchar_t>(0xDC00), nullptr},
      {static_cast<wchar_t>(0x110000), nullptr},
      {static_cast<wchar_t>(0x80000000u), nullptr},
  };
  for (const auto& c : cases) {
    const std::wstring text(1, c.c);
    if (c.bytes) {
      EXPECT_EQ(Hex(EncodeToString<Encoding::Utf16Le>(text, ExceptionThrowPolicy{})), c.bytes);
      continue;
    }
    EXPECT_THROW(EncodeToString<Encoding::Utf16Le>(text, ExceptionThrowPolicy{}), EncodeException);
    // A replacement fills a whole unit, which keeps the units after it aligned.
    EXPECT_EQ(Hex(EncodeToString<Encoding::Utf16Le>(L"a" + text, kQuestion)), "61 00 3F 00");
  }
  // The replacement byte is widened with its sign.
  const detail::BaseReplacePolicy<char> high('\xE9');
  // As a signed char E9 is -23, so the unit becomes FFE9 and its low byte comes first.
  EXPECT_EQ(
      Hex(EncodeToString<Encoding::Utf16Le>(std::wstring(1, static_cast<wchar_t>(0x110000)), high)),
      "E9 FF");
}

TEST(Utf16LeCodec, EverythingItWritesReadsBack) {
  std::mt19937 random(7);
  for (int k = 0; k < 200; ++k) {
    std::wstring text;
    for (int j = 0; j < 50; ++j) {
      // About sixteen in seventeen of these values lie above U+FFFF, so the texts are mostly
      // surrogate pairs.
      auto c = static_cast<wchar_t>(random() % 0x110000);
      // A lone surrogate would make the strict encoder throw, so it is swapped for a plain letter.
      if (c >= 0xD800 && c <= 0xDFFF) c = L'x';
      text.push_back(c);
    }
    const std::string bytes = EncodeToString<Encoding::Utf16Le>(text, ExceptionThrowPolicy{});
    ASSERT_EQ(DecodeToString<Encoding::Utf16Le>(bytes, ExceptionThrowPolicy{}), text);
  }
}

// ---- ASCII ----

TEST(AsciiCodec, PassesSevenBitsAndRefusesTheRest) {
  EXPECT_EQ(DecodeToString<Encoding::Ascii>(Bytes("41 80"), kFffd), L"A\uFFFD");
  EXPECT_THROW(DecodeToString<Encoding::Ascii>(Bytes("41 80"), ExceptionThrowPolicy{}),
               EncodeException);
  // The expected text starts with a NUL, so its length is given; otherwise it would end there and
  // be empty.
  EXPECT_EQ(DecodeToString<Encoding::Ascii>(Bytes("00 41 7F"), ExceptionThrowPolicy{}),
            std::wstring(L"\0A\x7F", 3));
  const auto e = CatchEncodeError(
      [] { EncodeToString<Encoding::Ascii>(L"caf\u00E9", ExceptionThrowPolicy{}); });
  EXPECT_EQ(e.Details(), kInvalidSequenceText);
  EXPECT_EQ(e.Message(), kRecodingMessage);
  std::wstring odd = L"a";
  // The low seven bits are those of 'A', so an encoder that only masked or compared as signed
  // would write "aA".
  odd.push_back(static_cast<wchar_t>(0x80000041u));  // negative as a signed value
  EXPECT_EQ(EncodeToString<Encoding::Ascii>(odd, kQuestion), "a?");
  EXPECT_EQ(EncodeToString<Encoding::Ascii>(L"Дом", kQuestion), "???");
}

TEST(AsciiCodec, SizesTheWindowExactlyOnce) {
  RecordingWindow<wchar_t> window;
  StringEncoder::DecodeAscii(window, "abc", 3);
  // The braces make a list of one element, 3: a single request and no trimming, since each ASCII
  // byte gives one character.
  EXPECT_EQ(window.sizes, std::vector<std::size_t>{3});
  EXPECT_EQ(window.text, L"abc");
}

// After a failure the units before it are in the window, and the window's end stays at the
// estimate; callers that build new strings throw them away.
TEST(Codecs, FailureLeavesTheEstimateInTheWindow) {
  RecordingWindow<char> window;
  const std::wstring text = L"ab\u00E9cd";
  EXPECT_THROW(StringEncoder::EncodeAscii(window, text.data(), text.size()), EncodeException);
  // 5 is the text's length, the estimate for one byte a character; the end is not brought back to
  // the two bytes written.
  EXPECT_EQ(window.end, 5u);
  // Only what came before the fault is checked; the contents after it are not promised.
  EXPECT_EQ(window.text.substr(0, 2), "ab");
}

}  // namespace
}  // namespace quor
