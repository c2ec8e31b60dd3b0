// The platform's own UTF-16LE codec, both directions and both error policies.
#include <cstdint>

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

// Decoder shared by both policies; a null replacement throws on the first invalid unit.
// With replacement every invalid place costs one byte, so decoding goes on at odd positions.
StringView DecodeImpl(Allocator<wchar_t>& window, const char* bytes, std::size_t count,
                      const wchar_t* replacement) {
  if (count == 0) return {};
  wchar_t* out = detail::AllocateUnits(window, count);
  const auto* in = reinterpret_cast<const unsigned char*>(bytes);
  std::size_t written = 0;
  std::size_t i = 0;
  while (i < count) {
    const std::size_t rest = count - i;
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
    if (replacement == nullptr) detail::ThrowInvalidSequence();
    out[written++] = *replacement;
    ++i;
  }
  out = detail::AllocateUnits(window, written);
  return {out, written};
}

// Encoder shared by both policies. A lone surrogate is refused like a value above U+10FFFF:
// written as it is, it would make UTF-16 that no strict decoder, ours included, reads back.
BinaryStringView EncodeImpl(Allocator<char>& window, const wchar_t* text, std::size_t count,
                            const char* replacement) {
  if (count == 0) return {};
  char* base = detail::AllocateUnits(window, 4 * count);
  char* out = base;
  for (std::size_t i = 0; i < count; ++i) {
    const auto c = static_cast<std::uint32_t>(text[i]);
    if (c < 0x10000 && !(c >= 0xD800 && c <= 0xDFFF)) {
      out = PutUnit(c, out);
    } else if (c >= 0x10000 && c <= 0x10FFFF) {
      out = PutUnit(0xD800 + ((c - 0x10000) >> 10), out);
      out = PutUnit(0xDC00 | (c & 0x3FF), out);
    } else {
      if (replacement == nullptr) detail::ThrowInvalidSequence();
      // The replacement byte widened with its sign: '?' gives the unit 003F.
      out = PutUnit(static_cast<std::uint16_t>(static_cast<std::int16_t>(*replacement)), out);
    }
  }
  const std::size_t written = static_cast<std::size_t>(out - base);
  base = detail::AllocateUnits(window, written);
  return {base, written};
}

}  // namespace

StringView StringEncoder::DecodeUtf16Le(Allocator<wchar_t>& window, const char* bytes,
                                        std::size_t count) {
  return DecodeImpl(window, bytes, count, nullptr);
}

StringView StringEncoder::DecodeUtf16Le(Allocator<wchar_t>& window, const char* bytes,
                                        std::size_t count, const wchar_t* replacement) {
  return DecodeImpl(window, bytes, count, replacement);
}

BinaryStringView StringEncoder::EncodeUtf16Le(Allocator<char>& window, const wchar_t* text,
                                              std::size_t count) {
  return EncodeImpl(window, text, count, nullptr);
}

BinaryStringView StringEncoder::EncodeUtf16Le(Allocator<char>& window, const wchar_t* text,
                                              std::size_t count, const char* replacement) {
  return EncodeImpl(window, text, count, replacement);
}

}  // namespace quor
