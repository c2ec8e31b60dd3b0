// The platform's own UTF-8 codec: a table-driven strict decoder and an encoder that writes only
// what the Unicode standard calls well-formed, straight into the caller's window.
#include <algorithm>
#include <cstdint>

#include "core/text/detail/encoding_codec.h"
#include "core/text/encoding.h"

namespace quor {
namespace {

// Byte classes of the decoding automaton, by byte value.
constexpr std::uint8_t kByteClass[256] = {
    // 00..7F
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // 80..8F
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    // 90..9F
    9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9,
    // A0..BF
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
    // C0..C1, C2..DF
    8, 8, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    // E0, E1..EC, ED, EE..EF
    10, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 4, 3, 3,
    // F0, F1..F3, F4, F5..FF
    11, 6, 6, 6, 5, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};

constexpr std::uint8_t kAccept = 0;
constexpr std::uint8_t kReject = 1;

// Next state by (state * 16 + class). State 0 has just completed a character, 1 has rejected
// the input, 2..8 wait for continuation bytes; classes 12..15 never occur.
constexpr std::uint8_t kTransition[9 * 16] = {
    0, 1, 2, 3, 5, 8, 7, 1, 1, 1, 4, 6, 1, 1, 1, 1,  // 0
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 1
    1, 0, 1, 1, 1, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1, 1,  // 2
    1, 2, 1, 1, 1, 1, 1, 2, 1, 2, 1, 1, 1, 1, 1, 1,  // 3
    1, 1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1,  // 4
    1, 2, 1, 1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1,  // 5
    1, 1, 1, 1, 1, 1, 1, 3, 1, 3, 1, 1, 1, 1, 1, 1,  // 6
    1, 3, 1, 1, 1, 1, 1, 3, 1, 3, 1, 1, 1, 1, 1, 1,  // 7
    1, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 8
};

// One automaton step: folds the byte into the code point and returns the next state.
inline std::uint8_t Step(std::uint8_t state, std::uint8_t byte, std::uint32_t& code_point) {
  const std::uint8_t byte_class = kByteClass[byte];
  code_point = state != kAccept ? (code_point << 6) | (byte & 0x3Fu) : (0xFFu >> byte_class) & byte;
  return kTransition[state * 16 + byte_class];
}

// From an accepting state, decodes the run of ASCII characters and two-byte sequences at in[i]
// (the bulk of Latin and Cyrillic text) without the automaton, whose steps form one long chain
// of dependent loads; stops before anything else, which the automaton then takes. The results
// are those of the automaton: C2..DF followed by 80..BF is exactly its two-byte acceptance.
inline void DecodeCommonRun(const unsigned char* in, std::size_t count, std::size_t& i,
                            wchar_t* out, std::size_t& written) {
  while (i < count) {
    const unsigned b = in[i];
    if (b < 0x80) {
      out[written++] = static_cast<wchar_t>(b);
      ++i;
      // Two ASCII bytes in a row: likely more, worth a try of whole blocks.
      if (i < count && in[i] < 0x80) {
        const std::size_t run = detail::WidenAsciiBlocks(in + i, count - i, out + written);
        i += run;
        written += run;
      }
    } else if (b >= 0xC2 && b <= 0xDF && count - i >= 2 && (in[i + 1] & 0xC0) == 0x80) {
      out[written++] = static_cast<wchar_t>((b & 0x1F) << 6 | (in[i + 1] & 0x3F));
      i += 2;
    } else {
      return;
    }
  }
}

// Bytes of the well-formed UTF-8 form of c, or 0 when UTF-8 cannot carry c (a surrogate, a
// value above U+10FFFF or a negative one): writing such forms would give text no strict
// decoder, ours included, reads back.
inline int Utf8Length(std::uint32_t c) {
  if (c < 0x80) return 1;
  if (c < 0x800) return 2;
  if (c < 0x10000) return (c >= 0xD800 && c <= 0xDFFF) ? 0 : 3;
  return c <= 0x10FFFF ? 4 : 0;
}

inline char* WriteUtf8(std::uint32_t c, int length, char* out) {
  switch (length) {
    case 1:
      *out++ = static_cast<char>(c);
      break;
    case 2:
      *out++ = static_cast<char>(0xC0 | (c >> 6));
      *out++ = static_cast<char>(0x80 | (c & 0x3F));
      break;
    case 3:
      *out++ = static_cast<char>(0xE0 | (c >> 12));
      *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *out++ = static_cast<char>(0x80 | (c & 0x3F));
      break;
    default:
      *out++ = static_cast<char>(0xF0 | (c >> 18));
      *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *out++ = static_cast<char>(0x80 | (c & 0x3F));
      break;
  }
  return out;
}

// Writes the UTF-8 form of c, or else the replacement; without one, throws.
inline char* PutCharacter(std::uint32_t c, char* out, const char* replacement) {
  const int length = Utf8Length(c);
  if (length != 0) return WriteUtf8(c, length, out);
  if (replacement == nullptr) detail::ThrowInvalidSequence();
  *out = *replacement;
  return out + 1;
}

// Encodes the `count` characters at `text` into `out`, which has room for four bytes a
// character; returns the end of what it wrote. Whole ASCII blocks are narrowed at once; between
// them a block's worth of characters goes one by one, the forms of Latin and Cyrillic text first.
char* EncodeRun(const wchar_t* text, std::size_t count, char* out, const char* replacement) {
  std::size_t i = 0;
  while (i < count) {
    const std::size_t run = detail::NarrowAsciiBlocks(text + i, count - i, out);
    i += run;
    out += run;
    for (const std::size_t stop = std::min(count, i + detail::kBlockLength); i < stop; ++i) {
      const auto c = static_cast<std::uint32_t>(text[i]);
      if (c < 0x80) {
        *out++ = static_cast<char>(c);
      } else if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | c >> 6);
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        out += 2;
      } else {
        out = PutCharacter(c, out, replacement);
      }
    }
  }
  return out;
}

}  // namespace

namespace detail {

template <>
StringView Codec<Encoding::Utf8>::Decode(Allocator<wchar_t>& window, const char* bytes,
                                         std::size_t count, const wchar_t* replacement) {
  wchar_t* out = AllocateUnits(window, count);
  const auto* in = reinterpret_cast<const unsigned char*>(bytes);
  std::size_t written = 0;
  std::uint8_t state = kAccept;
  std::uint32_t code_point = 0;
  std::size_t sequence = 0;  // where the sequence being decoded began
  for (std::size_t i = 0; i < count;) {
    if (state == kAccept) {
      DecodeCommonRun(in, count, i, out, written);
      sequence = i;
      if (i == count) break;
    }
    state = Step(state, in[i], code_point);
    if (state == kAccept) {
      out[written++] = static_cast<wchar_t>(code_point);
      sequence = ++i;
    } else if (state == kReject) {
      if (replacement == nullptr) ThrowUtf8DecodeError(out, written);
      // One replacement for the whole broken sequence; the bytes after its first one are read
      // again, so a valid character that cut the sequence short survives.
      out[written++] = *replacement;
      i = sequence = sequence + 1;
      state = kAccept;
    } else {
      ++i;
    }
  }
  if (state != kAccept) {  // the input ended inside a sequence
    if (replacement == nullptr) ThrowUtf8DecodeError(out, written);
    out[written++] = *replacement;
  }
  out = AllocateUnits(window, written);
  return {out, written};
}

template <>
BinaryStringView Codec<Encoding::Utf8>::Encode(Allocator<char>& window, const wchar_t* text,
                                               std::size_t count, const char* replacement) {
  if (count == 0) return {};
  std::size_t capacity = 2 * count;
  char* base = AllocateUnits(window, capacity);
  std::size_t written = 0;
  for (std::size_t i = 0; i < count;) {
    // Characters that fit whatever they are: none takes more than four bytes.
    const std::size_t sure = std::min(count - i, (capacity - written) / 4);
    if (sure != 0) {
      written =
          static_cast<std::size_t>(EncodeRun(text + i, sure, base + written, replacement) - base);
      i += sure;
      continue;
    }
    // Close to the window's end: one character, the window doubled when it does not fit.
    const auto c = static_cast<std::uint32_t>(text[i++]);
    const int length = Utf8Length(c);
    if (length == 0 && replacement == nullptr) ThrowInvalidSequence();
    if (capacity - written < (length == 0 ? 1u : static_cast<std::size_t>(length))) {
      capacity *= 2;
      base = AllocateUnits(window, capacity);
    }
    written = static_cast<std::size_t>(PutCharacter(c, base + written, replacement) - base);
  }
  base = AllocateUnits(window, written);
  return {base, written};
}

}  // namespace detail
}  // namespace quor
