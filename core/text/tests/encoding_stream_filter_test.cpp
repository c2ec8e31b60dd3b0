// The width-bridging stream filters: chunked conversion, characters split across chunk
// boundaries, and failures reported through the stream states.
#include "core/text/encoding_stream_filter.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <sstream>

namespace quor {
namespace {

// The filter type is named by the caller and the stream type is deduced. The result is narrow or
// wide according to the filter's own character type.
template <class Filter, class Underlying>
auto ReadAllFrom(Underlying& underlying) {
  Filter filter(underlying);
  using Char = typename Filter::char_type;
  std::basic_ostringstream<Char> out;
  // Inserting a stream buffer reads it until its end, so refills happen inside this one statement.
  // With empty input it sets failbit on the output stream, but the collected string is still the
  // valid, empty answer.
  out << filter.rdbuf();
  return out.str();
}

// Text whose multibyte characters land on every side of the 4096-unit chunk boundaries.
std::wstring MixedText(std::size_t length, bool beyond_bmp) {
  // The seed is fixed and the standard defines this generator's sequence, so each run builds the
  // same text.
  std::mt19937 rng(7);
  const std::wstring pieces[] = {L"a", L"Я", L"ё", L" ", L"\u20AC", L"z"};
  std::wstring text;
  // The length is a lower bound. A step can add two characters, so the text may end one past it.
  while (text.size() < length) {
    text += pieces[rng() % 6];
    // The second draw happens only when beyond_bmp is set, so the two modes produce different
    // sequences and not just the same text with extra characters.
    if (beyond_bmp && rng() % 7 == 0) text += L'\U0001F600';
  }
  return text;
}

TEST(EncodingStreamFilterTest, EncoderDeliversEveryByteAcrossRefills) {
  // With chunks of 4096 units, 10000 characters need three: 4096, 4096 and 1808.
  const std::wstring text(10000, L'q');
  std::wistringstream wide(text);
  EXPECT_EQ(ReadAllFrom<StrEncoderStreamFilter<Encoding::Ascii>>(wide), std::string(10000, 'q'));
}

TEST(EncodingStreamFilterTest, AChunkWithAnUnencodableCharacterDeliversNothing) {
  // The first five letters could be encoded, but they share a chunk with the é that ASCII lacks,
  // so the word read below stays empty.
  std::wistringstream wide(L"abcde\u00E9");
  StrEncoderStreamFilter<Encoding::Ascii> filter(wide);
  std::string word;
  filter >> word;
  // Formatted extraction catches what the buffer throws and turns it into badbit, so the caller
  // sees a state and no exception.
  EXPECT_TRUE(filter.bad());
  EXPECT_EQ(word, "");
  // With the stream's exception mask asking for it, the encoding error itself passes on.
  std::wistringstream again(L"x\u00E9");
  StrEncoderStreamFilter<Encoding::Ascii> throwing(again);
  throwing.exceptions(std::ios::badbit);
  EXPECT_THROW(throwing >> word, EncodeException);
}

TEST(EncodingStreamFilterTest, RoundTripsSplitCharactersInEveryEncoding) {
  struct Case {
    Encoding::Type type;
    bool beyond_bmp;
  };
  const Case cases[] = {{Encoding::Utf8, true},
                        {Encoding::Utf16Le, true},
                        {Encoding::Utf16Be, true},
                        {Encoding::Windows1251, false},
                        {Encoding::FileSystem, true}};
  for (const auto& c : cases) {
    // 12411 characters or slightly more, so that each direction goes through several chunks.
    std::wstring text = MixedText(3 * 4096 + 123, c.beyond_bmp);
    if (c.type == Encoding::Windows1251) {
      for (auto& ch : text) {
        if (ch == L'\u20AC') ch = L'Ж';
      }
    }
    std::wistringstream wide(text);
    std::string bytes;
    std::wstring back;
    // The filters take the encoding as a template argument, so a run-time value has to be mapped
    // to a type by hand. A new row in the table also needs its own case here, or it would be
    // tested as FileSystem by the default branch.
    switch (c.type) {
      case Encoding::Utf8:
        bytes = ReadAllFrom<StrEncoderStreamFilter<Encoding::Utf8>>(wide);
        EXPECT_EQ(bytes, ToUtf8(text));
        {
          std::istringstream narrow(bytes);
          back = ReadAllFrom<StrDecoderStreamFilter<Encoding::Utf8>>(narrow);
        }
        break;
      case Encoding::Utf16Le: {
        bytes = ReadAllFrom<StrEncoderStreamFilter<Encoding::Utf16Le>>(wide);
        EXPECT_EQ(bytes, EncodeToString<Encoding::Utf16Le>(text, ExceptionThrowPolicy{}));
        std::istringstream narrow(bytes);
        back = ReadAllFrom<StrDecoderStreamFilter<Encoding::Utf16Le>>(narrow);
        break;
      }
      case Encoding::Utf16Be: {
        bytes = ReadAllFrom<StrEncoderStreamFilter<Encoding::Utf16Be>>(wide);
        std::istringstream narrow(bytes);
        back = ReadAllFrom<StrDecoderStreamFilter<Encoding::Utf16Be>>(narrow);
        break;
      }
      case Encoding::Windows1251: {
        bytes = ReadAllFrom<StrEncoderStreamFilter<Encoding::Windows1251>>(wide);
        // A single-byte encoding gives one byte for each character, so the sizes must match
        // exactly.
        EXPECT_EQ(bytes.size(), text.size());
        std::istringstream narrow(bytes);
        back = ReadAllFrom<StrDecoderStreamFilter<Encoding::Windows1251>>(narrow);
        break;
      }
      default: {
        bytes = ReadAllFrom<StrEncoderStreamFilter<Encoding::FileSystem>>(wide);
        std::istringstream narrow(bytes);
        back = ReadAllFrom<StrDecoderStreamFilter<Encoding::FileSystem>>(narrow);
        break;
      }
    }
    EXPECT_EQ(back, text) << "encoding " << c.type;
  }
}

TEST(EncodingStreamFilterTest, SplitAtExactlyTheChunkBoundary) {
  // 4095 ASCII bytes, then a two-byte character whose second byte opens the next chunk.
  std::string bytes(4095, 'a');
  // D0 lands at offset 4095, the last byte of the first chunk, and 96 at offset 4096. The decoder
  // has to carry the first byte over to the next refill.
  bytes += "\xD0\x96tail";
  std::istringstream narrow(bytes);
  EXPECT_EQ(ReadAllFrom<StrDecoderStreamFilter<Encoding::Utf8>>(narrow),
            std::wstring(4095, L'a') + L"Жtail");
  // A surrogate pair split the same way in UTF-16LE: 2047 units, then the pair.
  std::string utf16(4094, '\0');
  // In UTF-16LE the low byte comes first, so setting the even offsets gives 2047 units of 0062.
  for (std::size_t i = 0; i < utf16.size(); i += 2) utf16[i] = 'b';
  // The explicit length is needed because the third byte is NUL and would end the literal. The
  // units are D83D and DE00; the first fills bytes 4094 and 4095, the second opens the next chunk.
  utf16 += std::string("\x3D\xD8\x00\xDE", 4);
  std::istringstream narrow16(utf16);
  EXPECT_EQ(ReadAllFrom<StrDecoderStreamFilter<Encoding::Utf16Le>>(narrow16),
            std::wstring(2047, L'b') + L'\U0001F600');
}

TEST(EncodingStreamFilterTest, ATruncatedCharacterAtTheEndIsAnError) {
  // D0 announces a second byte that never comes. At a chunk boundary that only means waiting for
  // more input, but at the end of the input it must be reported and not dropped silently.
  std::istringstream narrow(std::string("ok\xD0", 3));
  StrDecoderStreamFilter<Encoding::Utf8> filter(narrow);
  std::wstring word;
  filter >> word;
  EXPECT_TRUE(filter.bad());
}

TEST(EncodingStreamFilterTest, EmptyInputEndsAtOnce) {
  std::istringstream narrow("");
  EXPECT_EQ(ReadAllFrom<StrDecoderStreamFilter<Encoding::Ascii>>(narrow), L"");
}

}  // namespace
}  // namespace quor
