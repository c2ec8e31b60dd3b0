// The platform's own UTF-16LE codec, both directions and both error policies.
#include <cstdint>
#include <cstring>

#include "core/text/detail/encoding_codec.h"
#include "core/text/encoding.h"

namespace quor {
namespace {

inline std::uint32_t UnitAt(const unsigned char* in) {
  return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8;
}
inline bool IsHighSurrogate(std::uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool IsLowSurrogate(std::uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

inline char* PutUnit(std::uint32_t unit, char* out) {
  out[0] = static_cast<char>(unit & 0xFF);
  out[1] = static_cast<char>((unit >> 8) & 0xFF);
  return out + 2;
}

// A unit's share of a block's surrogate check, folded with |=: for D800..DFFF (unit >> 11 is
// 0x1B) the subtraction wraps and sets the top bit; any other unit below U+10000 gives 0..30.
inline std::uint32_t SurrogateFlag(std::uint32_t unit) { return ((unit >> 11) ^ 0x1B) - 1; }
constexpr std::uint32_t kSurrogateSeen = 0x80000000u;

// Widens the units at `in`, block by block while a whole block holds no surrogate; returns how
// many units it widened.
inline std::size_t WidenUnitBlocks(const unsigned char* in, std::size_t units, wchar_t* out) {
  std::size_t done = 0;
  for (; units - done >= detail::kBlockLength; done += detail::kBlockLength) {
    unsigned char block[2 * detail::kBlockLength];
    std::memcpy(block, in + 2 * done, sizeof block);
    std::uint32_t wide[detail::kBlockLength];
    std::uint32_t flags = 0;
    for (std::size_t k = 0; k < detail::kBlockLength; ++k) {
      wide[k] = UnitAt(block + 2 * k);
      flags |= SurrogateFlag(wide[k]);
    }
    if (flags & kSurrogateSeen) break;
    std::memcpy(out + done, wide, sizeof wide);
  }
  return done;
}

// Writes the characters at `in` as single units, block by block while a whole block is below
// U+10000 and free of surrogates; returns how many characters it wrote.
inline std::size_t NarrowUnitBlocks(const wchar_t* in, std::size_t count, char* out) {
  std::size_t done = 0;
  for (; count - done >= detail::kBlockLength; done += detail::kBlockLength) {
    std::uint32_t block[detail::kBlockLength];
    std::memcpy(block, in + done, sizeof block);
    std::uint32_t flags = 0;  // any bit above the low 16: a character no single unit holds
    for (std::uint32_t c : block) flags |= c | SurrogateFlag(c);
    if (flags > 0xFFFF) break;
    char bytes[2 * detail::kBlockLength];
    for (std::size_t k = 0; k < detail::kBlockLength; ++k) PutUnit(block[k], bytes + 2 * k);
    std::memcpy(out + 2 * done, bytes, sizeof bytes);
  }
  return done;
}

}  // namespace

namespace detail {

// With replacement every invalid place costs one byte, so decoding goes on at odd positions.
template <>
StringView Codec<Encoding::Utf16Le>::Decode(Allocator<wchar_t>& window, const char* bytes,
                                            std::size_t count, const wchar_t* replacement) {
  if (count == 0) return {};
  wchar_t* out = AllocateUnits(window, count);
  const auto* in = reinterpret_cast<const unsigned char*>(bytes);
  std::size_t written = 0;
  std::size_t i = 0;
  while (i < count) {
    const std::size_t run = WidenUnitBlocks(in + i, (count - i) / 2, out + written);
    i += 2 * run;
    written += run;
    const std::size_t rest = count - i;
    if (rest == 0) break;
    if (rest >= 2) {
      const std::uint32_t u = UnitAt(in + i);
      if (!IsHighSurrogate(u) && !IsLowSurrogate(u)) {
        out[written++] = static_cast<wchar_t>(u);
        i += 2;
        continue;
      }
      if (IsHighSurrogate(u) && rest >= 4) {
        const std::uint32_t v = UnitAt(in + i + 2);
        if (IsLowSurrogate(v)) {
          out[written++] = static_cast<wchar_t>((((u - 0xD800) << 10) | (v - 0xDC00)) + 0x10000);
          i += 4;
          continue;
        }
      }
    }
    if (replacement == nullptr) ThrowInvalidSequence();
    out[written++] = *replacement;
    ++i;
  }
  out = AllocateUnits(window, written);
  return {out, written};
}

// A lone surrogate is refused like a value above U+10FFFF: written as it is, it would make
// UTF-16 that no strict decoder, ours included, reads back.
template <>
BinaryStringView Codec<Encoding::Utf16Le>::Encode(Allocator<char>& window, const wchar_t* text,
                                                  std::size_t count, const char* replacement) {
  if (count == 0) return {};
  char* base = AllocateUnits(window, 4 * count);
  char* out = base;
  std::size_t i = 0;
  while (i < count) {
    const std::size_t run = NarrowUnitBlocks(text + i, count - i, out);
    i += run;
    out += 2 * run;
    if (i == count) break;
    const auto c = static_cast<std::uint32_t>(text[i++]);
    if (c < 0x10000 && !(c >= 0xD800 && c <= 0xDFFF)) {
      out = PutUnit(c, out);
    } else if (c >= 0x10000 && c <= 0x10FFFF) {
      out = PutUnit(0xD800 + ((c - 0x10000) >> 10), out);
      out = PutUnit(0xDC00 | (c & 0x3FF), out);
    } else {
      if (replacement == nullptr) ThrowInvalidSequence();
      // The replacement byte widened with its sign: '?' gives the unit 003F.
      out = PutUnit(static_cast<std::uint16_t>(static_cast<std::int16_t>(*replacement)), out);
    }
  }
  const std::size_t written = static_cast<std::size_t>(out - base);
  base = AllocateUnits(window, written);
  return {base, written};
}

}  // namespace detail
}  // namespace quor
