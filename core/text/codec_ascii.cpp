// The platform's own ASCII codec, both directions and both error policies.
#include <cstdint>

#include "core/text/detail/encoding_codec.h"
#include "core/text/encoding.h"

namespace quor {
namespace {

// The estimate is exact, so the window is sized once and never trimmed.
StringView DecodeImpl(Allocator<wchar_t>& window, const char* bytes, std::size_t count,
                      const wchar_t* replacement) {
  if (count == 0) return {};
  wchar_t* out = detail::AllocateUnits(window, count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte < 0x80) {
      out[i] = static_cast<wchar_t>(byte);
    } else {
      if (replacement == nullptr) detail::ThrowInvalidSequence();
      out[i] = *replacement;
    }
  }
  return {out, count};
}

BinaryStringView EncodeImpl(Allocator<char>& window, const wchar_t* text, std::size_t count,
                            const char* replacement) {
  if (count == 0) return {};
  char* out = detail::AllocateUnits(window, count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto c = static_cast<std::uint32_t>(text[i]);
    if (c <= 0x7F) {
      out[i] = static_cast<char>(c);
    } else {
      if (replacement == nullptr) detail::ThrowInvalidSequence();
      out[i] = *replacement;
    }
  }
  return {out, count};
}

}  // namespace

StringView StringEncoder::DecodeAscii(Allocator<wchar_t>& window, const char* bytes,
                                      std::size_t count) {
  return DecodeImpl(window, bytes, count, nullptr);
}

StringView StringEncoder::DecodeAscii(Allocator<wchar_t>& window, const char* bytes,
                                      std::size_t count, const wchar_t* replacement) {
  return DecodeImpl(window, bytes, count, replacement);
}

BinaryStringView StringEncoder::EncodeAscii(Allocator<char>& window, const wchar_t* text,
                                            std::size_t count) {
  return EncodeImpl(window, text, count, nullptr);
}

BinaryStringView StringEncoder::EncodeAscii(Allocator<char>& window, const wchar_t* text,
                                            std::size_t count, const char* replacement) {
  return EncodeImpl(window, text, count, replacement);
}

}  // namespace quor
