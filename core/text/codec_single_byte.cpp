// The single-byte code pages (Windows-1251, CP866, KOI8-R, ISO-8859-5), both directions and both
// error policies, through tables: 256 characters for decoding and, for encoding, a byte per
// character in pages of 256 characters. Each page's tables are read from iconv once, on its first
// use in the process, so they say exactly what iconv says; errors are those of the iconv loops.
#include <array>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "core/text/detail/encoding_codec.h"
#include "core/text/detail/iconv_codec.h"
#include "core/text/encoding.h"

namespace quor::detail {
namespace {

// iconv's name of each page.
template <Encoding::Type T>
constexpr const char* kPageName = nullptr;
template <>
constexpr const char* kPageName<Encoding::Windows1251> = "CP1251";
template <>
constexpr const char* kPageName<Encoding::Cp866> = "CP866";
template <>
constexpr const char* kPageName<Encoding::Koi8R> = "KOI8-R";
template <>
constexpr const char* kPageName<Encoding::Iso8859_5> = "ISO-8859-5";

// A byte iconv does not decode.
constexpr std::uint32_t kNoCharacter = 0xFFFFFFFFu;

class SingleBytePage {
 public:
  SingleBytePage(const char* name, Encoding::Type type) {
    const iconv_t descriptor = OpenIconvDescriptor("UTF-32LE", name, type);
    for (int b = 0; b < 256; ++b) {
      char byte = static_cast<char>(b);
      char* in = &byte;
      std::size_t in_left = 1;
      unsigned char wide[4];
      char* out = reinterpret_cast<char*>(wide);
      std::size_t out_left = sizeof wide;
      iconv(descriptor, nullptr, nullptr, nullptr, nullptr);
      const bool decoded =
          iconv(descriptor, &in, &in_left, &out, &out_left) != static_cast<std::size_t>(-1) &&
          out_left == 0;
      decode_[b] = decoded ? static_cast<std::uint32_t>(wide[0]) | wide[1] << 8 | wide[2] << 16 |
                                 static_cast<std::uint32_t>(wide[3]) << 24
                           : kNoCharacter;
    }
    iconv_close(descriptor);
    ascii_ = true;
    for (std::uint32_t b = 0; b < 0x80; ++b) ascii_ = ascii_ && decode_[b] == b;
    // Encoding is decoding turned round: iconv's single-byte pages map one to one.
    pages_.emplace_back();  // page 0 of page_of_: no character of it has a byte
    page_of_.fill(0);
    for (int b = 0; b < 256; ++b) {
      const std::uint32_t c = decode_[b];
      if (c == kNoCharacter || c > 0xFFFF) continue;
      std::uint8_t& page = page_of_[c >> 8];
      if (page == 0) {
        page = static_cast<std::uint8_t>(pages_.size());
        pages_.emplace_back();
      }
      pages_[page][c & 0xFF] = static_cast<std::uint16_t>(b + 1);
    }
  }

  // Both directions below: `written` counts output units, which are the input units done.
  StringView Decode(Allocator<wchar_t>& window, const unsigned char* in, std::size_t count,
                    const wchar_t* replacement) const {
    if (count == 0) return {};
    wchar_t* out = AllocateUnits(window, count);
    std::size_t i = ascii_ ? WidenAsciiBlocks(in, count, out) : 0;
    while (i < count) {
      const std::uint32_t c = decode_[in[i]];
      if (c != kNoCharacter) {
        out[i++] = static_cast<wchar_t>(c);
        if (ascii_ && c < 0x80) i += WidenAsciiBlocks(in + i, count - i, out + i);
        continue;
      }
      if (replacement == nullptr) ThrowIconvError(EILSEQ, i);
      out[i++] = *replacement;
    }
    return {AllocateUnits(window, count), count};
  }

  BinaryStringView Encode(Allocator<char>& window, const wchar_t* in, std::size_t count,
                          const char* replacement) const {
    if (count == 0) return {};
    char* out = AllocateUnits(window, count);
    std::size_t i = ascii_ ? NarrowAsciiBlocks(in, count, out) : 0;
    while (i < count) {
      const auto c = static_cast<std::uint32_t>(in[i]);
      const std::uint16_t byte = c <= 0xFFFF ? pages_[page_of_[c >> 8]][c & 0xFF] : 0;
      if (byte != 0) {
        out[i++] = static_cast<char>(byte - 1);
        if (ascii_ && c < 0x80) i += NarrowAsciiBlocks(in + i, count - i, out + i);
        continue;
      }
      if (replacement == nullptr) ThrowIconvError(EILSEQ, i);
      out[i++] = *replacement;
    }
    return {AllocateUnits(window, count), count};
  }

 private:
  std::array<std::uint32_t, 256> decode_;
  // Bytes below 0x80 are the same characters, so ASCII runs take the block steps.
  bool ascii_ = false;
  // By the high byte of a character below U+10000: its page in pages_. A page holds the byte of
  // each character plus 1, 0 where the character has none.
  std::array<std::uint8_t, 256> page_of_;
  std::vector<std::array<std::uint16_t, 256>> pages_;
};

template <Encoding::Type T>
const SingleBytePage& Page() {
  static const SingleBytePage page(kPageName<T>, T);
  return page;
}

}  // namespace

#define QUOR_SINGLE_BYTE_CODEC(T)                                                               \
  template <>                                                                                   \
  StringView Codec<T>::Decode(Allocator<wchar_t>& window, const char* bytes, std::size_t count, \
                              const wchar_t* replacement) {                                     \
    return Page<T>().Decode(window, reinterpret_cast<const unsigned char*>(bytes), count,       \
                            replacement);                                                       \
  }                                                                                             \
  template <>                                                                                   \
  BinaryStringView Codec<T>::Encode(Allocator<char>& window, const wchar_t* text,               \
                                    std::size_t count, const char* replacement) {               \
    return Page<T>().Encode(window, text, count, replacement);                                  \
  }

QUOR_SINGLE_BYTE_CODEC(Encoding::Windows1251)
QUOR_SINGLE_BYTE_CODEC(Encoding::Cp866)
QUOR_SINGLE_BYTE_CODEC(Encoding::Koi8R)
QUOR_SINGLE_BYTE_CODEC(Encoding::Iso8859_5)
#undef QUOR_SINGLE_BYTE_CODEC

}  // namespace quor::detail
