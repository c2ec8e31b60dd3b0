// The platform's own UTF-16 codecs, both byte orders, both directions and both error policies.
// UTF-16LE raises the built-in codecs' errors; UTF-16BE keeps those of the iconv loops it replaced
// (positions, the incomplete tail, one replacement byte when encoding).
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "core/text/detail/encoding_codec.h"
#include "core/text/encoding.h"

namespace quor {
namespace {

// The byte order: which of a unit's two bytes comes first.
enum class Order { kLittle, kBig };

template <Order O>
inline std::uint32_t UnitAt(const unsigned char* in) {
  const std::uint32_t first = in[0];
  const std::uint32_t second = in[1];
  return O == Order::kLittle ? first | second << 8 : first << 8 | second;
}
inline bool IsHighSurrogate(std::uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool IsLowSurrogate(std::uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

template <Order O>
inline char* PutUnit(std::uint32_t unit, char* out) {
  const auto low = static_cast<char>(unit & 0xFF);
  const auto high = static_cast<char>((unit >> 8) & 0xFF);
  out[0] = O == Order::kLittle ? low : high;
  out[1] = O == Order::kLittle ? high : low;
  return out + 2;
}

// A unit's share of a block's surrogate check, folded with |=: for D800..DFFF (unit >> 11 is
// 0x1B) the subtraction wraps and sets the top bit; any other unit below U+10000 gives 0..30.
inline std::uint32_t SurrogateFlag(std::uint32_t unit) { return ((unit >> 11) ^ 0x1B) - 1; }
constexpr std::uint32_t kSurrogateSeen = 0x80000000u;

// Widens the units at `in`, block by block while a whole block holds no surrogate; returns how
// many units it widened.
template <Order O>
inline std::size_t WidenUnitBlocks(const unsigned char* in, std::size_t units, wchar_t* out) {
  std::size_t done = 0;
  for (; units - done >= detail::kBlockLength; done += detail::kBlockLength) {
    unsigned char block[2 * detail::kBlockLength];
    std::memcpy(block, in + 2 * done, sizeof block);
    std::uint32_t wide[detail::kBlockLength];
    std::uint32_t flags = 0;
    for (std::size_t k = 0; k < detail::kBlockLength; ++k) {
      wide[k] = UnitAt<O>(block + 2 * k);
      flags |= SurrogateFlag(wide[k]);
    }
    if (flags & kSurrogateSeen) break;
    std::memcpy(out + done, wide, sizeof wide);
  }
  return done;
}

// Writes the characters at `in` as single units, block by block while a whole block is below
// U+10000 and free of surrogates; returns how many characters it wrote.
template <Order O>
inline std::size_t NarrowUnitBlocks(const wchar_t* in, std::size_t count, char* out) {
  std::size_t done = 0;
  for (; count - done >= detail::kBlockLength; done += detail::kBlockLength) {
    std::uint32_t block[detail::kBlockLength];
    std::memcpy(block, in + done, sizeof block);
    std::uint32_t flags = 0;  // any bit above the low 16: a character no single unit holds
    for (std::uint32_t c : block) flags |= c | SurrogateFlag(c);
    if (flags > 0xFFFF) break;
    char bytes[2 * detail::kBlockLength];
    for (std::size_t k = 0; k < detail::kBlockLength; ++k) PutUnit<O>(block[k], bytes + 2 * k);
    std::memcpy(out + 2 * done, bytes, sizeof bytes);
  }
  return done;
}

// An output window that starts at an estimate and doubles whenever the next units do not fit,
// then is cut to what was written: the sizes iconv's loops ask for.
template <class C>
class GrowingOutput {
 public:
  GrowingOutput(Allocator<C>& window, std::size_t capacity)
      : window_(window), capacity_(capacity), base_(detail::AllocateUnits(window, capacity)) {}

  std::size_t Free() const noexcept { return capacity_ - written_; }
  std::size_t Written() const noexcept { return written_; }
  C* End() const noexcept { return base_ + written_; }
  void Advance(std::size_t n) noexcept { written_ += n; }

  // Room for n more units at the end.
  C* Room(std::size_t n) {
    while (Free() < n) {
      capacity_ *= 2;
      base_ = detail::AllocateUnits(window_, capacity_);
    }
    return End();
  }
  void Put(C unit) {
    *Room(1) = unit;
    ++written_;
  }
  BasicStringView<C> Finish() {
    base_ = detail::AllocateUnits(window_, written_);
    return {base_, written_};
  }

 private:
  Allocator<C>& window_;
  std::size_t capacity_;
  C* base_;
  std::size_t written_ = 0;
};

// How each byte order sizes its output and treats invalid input. UTF-16LE is sized once for the
// longest result and raises the built-in codecs' error; UTF-16BE starts at iconv's estimates and
// raises iconv's errors: a position (units written) for invalid input, none for an incomplete tail.
template <Order O>
struct Rules;

template <>
struct Rules<Order::kLittle> {
  static std::size_t DecodeEstimate(std::size_t bytes) { return bytes; }
  static std::size_t EncodeEstimate(std::size_t characters) { return 4 * characters; }
  [[noreturn]] static void ThrowInvalid(std::size_t, bool) { detail::ThrowInvalidSequence(); }
  // The replacement byte widened with its sign: '?' gives the unit 003F.
  static void PutReplacement(char replacement, GrowingOutput<char>& out) {
    PutUnit<Order::kLittle>(static_cast<std::uint16_t>(static_cast<std::int16_t>(replacement)),
                            out.Room(2));
    out.Advance(2);
  }
};

template <>
struct Rules<Order::kBig> {
  static std::size_t DecodeEstimate(std::size_t bytes) { return bytes / 2 > 0 ? bytes / 2 : 1; }
  static std::size_t EncodeEstimate(std::size_t characters) { return 2 * characters; }
  [[noreturn]] static void ThrowInvalid(std::size_t written, bool incomplete) {
    detail::ThrowIconvError(incomplete ? EINVAL : EILSEQ, written);
  }
  // The replacement byte as it is, one byte.
  static void PutReplacement(char replacement, GrowingOutput<char>& out) { out.Put(replacement); }
};

// With replacement every invalid place costs one byte, so decoding goes on at odd positions.
template <Order O>
StringView DecodeUtf16(Allocator<wchar_t>& window, const char* bytes, std::size_t count,
                       const wchar_t* replacement) {
  if (count == 0) return {};
  GrowingOutput<wchar_t> out(window, Rules<O>::DecodeEstimate(count));
  const auto* in = reinterpret_cast<const unsigned char*>(bytes);
  std::size_t i = 0;
  while (i < count) {
    const std::size_t units = (count - i) / 2 < out.Free() ? (count - i) / 2 : out.Free();
    const std::size_t run = WidenUnitBlocks<O>(in + i, units, out.End());
    i += 2 * run;
    out.Advance(run);
    const std::size_t rest = count - i;
    if (rest == 0) break;
    bool incomplete = rest < 2;
    if (rest >= 2) {
      const std::uint32_t u = UnitAt<O>(in + i);
      if (!IsHighSurrogate(u) && !IsLowSurrogate(u)) {
        out.Put(static_cast<wchar_t>(u));
        i += 2;
        continue;
      }
      if (IsHighSurrogate(u) && rest < 4) incomplete = true;
      if (IsHighSurrogate(u) && rest >= 4) {
        const std::uint32_t v = UnitAt<O>(in + i + 2);
        if (IsLowSurrogate(v)) {
          out.Put(static_cast<wchar_t>((((u - 0xD800) << 10) | (v - 0xDC00)) + 0x10000));
          i += 4;
          continue;
        }
      }
    }
    if (replacement == nullptr) Rules<O>::ThrowInvalid(out.Written(), incomplete);
    out.Put(*replacement);
    ++i;
  }
  return out.Finish();
}

// A lone surrogate is refused like a value above U+10FFFF: written as it is, it would make
// UTF-16 that no strict decoder, ours included, reads back.
template <Order O>
BinaryStringView EncodeUtf16(Allocator<char>& window, const wchar_t* text, std::size_t count,
                             const char* replacement) {
  if (count == 0) return {};
  GrowingOutput<char> out(window, Rules<O>::EncodeEstimate(count));
  std::size_t i = 0;
  while (i < count) {
    const std::size_t room = out.Free() / 2;
    const std::size_t run =
        NarrowUnitBlocks<O>(text + i, count - i < room ? count - i : room, out.End());
    i += run;
    out.Advance(2 * run);
    if (i == count) break;
    const auto c = static_cast<std::uint32_t>(text[i++]);
    if (c < 0x10000 && !(c >= 0xD800 && c <= 0xDFFF)) {
      PutUnit<O>(c, out.Room(2));
      out.Advance(2);
    } else if (c >= 0x10000 && c <= 0x10FFFF) {
      char* pair = out.Room(4);
      PutUnit<O>(0xDC00 | (c & 0x3FF), PutUnit<O>(0xD800 + ((c - 0x10000) >> 10), pair));
      out.Advance(4);
    } else {
      if (replacement == nullptr) Rules<O>::ThrowInvalid(out.Written(), false);
      Rules<O>::PutReplacement(*replacement, out);
    }
  }
  return out.Finish();
}

}  // namespace

namespace detail {

#define QUOR_UTF16_CODEC(T, O)                                                                  \
  template <>                                                                                   \
  StringView Codec<T>::Decode(Allocator<wchar_t>& window, const char* bytes, std::size_t count, \
                              const wchar_t* replacement) {                                     \
    return DecodeUtf16<O>(window, bytes, count, replacement);                                   \
  }                                                                                             \
  template <>                                                                                   \
  BinaryStringView Codec<T>::Encode(Allocator<char>& window, const wchar_t* text,               \
                                    std::size_t count, const char* replacement) {               \
    return EncodeUtf16<O>(window, text, count, replacement);                                    \
  }

QUOR_UTF16_CODEC(Encoding::Utf16Le, Order::kLittle)
QUOR_UTF16_CODEC(Encoding::Utf16Be, Order::kBig)
#undef QUOR_UTF16_CODEC

}  // namespace detail
}  // namespace quor
