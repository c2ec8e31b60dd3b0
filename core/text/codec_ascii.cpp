// The platform's own ASCII codec, both directions and both error policies.
#include <cstdint>

#include "core/text/detail/encoding_codec.h"
#include "core/text/encoding.h"

namespace quor::detail {
namespace {

// Both directions, CopyBlocks being the direction's block step: every unit above 0x7F is invalid,
// the others pass unchanged. The estimate is exact, so the window is sized once, never trimmed.
template <auto CopyBlocks, class In, class Out>
BasicStringView<Out> ConvertAscii(Allocator<Out>& window, const In* in, std::size_t count,
                                  const Out* replacement) {
  if (count == 0) return {};
  Out* out = AllocateUnits(window, count);
  for (std::size_t i = CopyBlocks(in, count, out); i < count;) {
    const auto unit = static_cast<std::uint32_t>(in[i]);
    if (unit <= 0x7F) {
      out[i] = static_cast<Out>(unit);
    } else {
      if (replacement == nullptr) ThrowInvalidSequence();
      out[i] = *replacement;
    }
    ++i;
    i += CopyBlocks(in + i, count - i, out + i);
  }
  return {out, count};
}

}  // namespace

template <>
StringView Codec<Encoding::Ascii>::Decode(Allocator<wchar_t>& window, const char* bytes,
                                          std::size_t count, const wchar_t* replacement) {
  return ConvertAscii<&WidenAsciiBlocks>(window, reinterpret_cast<const unsigned char*>(bytes),
                                         count, replacement);
}

template <>
BinaryStringView Codec<Encoding::Ascii>::Encode(Allocator<char>& window, const wchar_t* text,
                                                std::size_t count, const char* replacement) {
  return ConvertAscii<&NarrowAsciiBlocks>(window, text, count, replacement);
}

}  // namespace quor::detail
