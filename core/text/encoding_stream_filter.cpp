// Where a chunk of bytes may end inside a character, per encoding.
#include "core/text/encoding_stream_filter.h"

namespace quor::detail {

namespace {

std::size_t Utf8Tail(BinaryStringView bytes) noexcept {
  // Look back over at most three continuation bytes for the lead byte of the last character.
  const std::size_t n = bytes.size();
  for (std::size_t back = 1; back <= 4 && back <= n; ++back) {
    const auto byte = static_cast<unsigned char>(bytes.data()[n - back]);
    if ((byte & 0xC0) == 0x80) continue;  // continuation byte
    std::size_t length = 1;
    if ((byte & 0xE0) == 0xC0) {
      length = 2;
    } else if ((byte & 0xF0) == 0xE0) {
      length = 3;
    } else if ((byte & 0xF8) == 0xF0) {
      length = 4;
    }
    return length > back ? back : 0;
  }
  return 0;  // no lead byte: invalid either way, let the decoder say so
}

std::size_t Utf16Tail(BinaryStringView bytes, bool little_endian) noexcept {
  const std::size_t n = bytes.size();
  std::size_t tail = n % 2;
  if (n - tail >= 2) {
    const auto* last = reinterpret_cast<const unsigned char*>(bytes.data()) + n - tail - 2;
    const unsigned unit = little_endian ? (last[0] | (last[1] << 8)) : ((last[0] << 8) | last[1]);
    if (unit >= 0xD800 && unit <= 0xDBFF) tail += 2;  // a high surrogate waits for its pair
  }
  return tail;
}

}  // namespace

std::size_t IncompleteTail(Encoding::Type type, BinaryStringView bytes) noexcept {
  switch (type) {
    case Encoding::FileSystem:
    case Encoding::Utf8:
      return Utf8Tail(bytes);
    case Encoding::Utf16Le:
      return Utf16Tail(bytes, true);
    case Encoding::Utf16Be:
      return Utf16Tail(bytes, false);
    default:
      return 0;  // one byte, one character
  }
}

}  // namespace quor::detail
