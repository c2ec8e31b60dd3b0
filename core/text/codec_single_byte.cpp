// The single-byte code pages (Windows-1251, CP866, KOI8-R, ISO-8859-5), both directions and both
// error policies, through tables: 256 characters for decoding and, for encoding, a byte per
// character in pages of 256 characters, applied a block at a time. Each page's tables are read from
// iconv once, on its first use in the process, so they say exactly what iconv says; errors are
// those of the iconv loops.
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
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

// The decoding table's entry for a byte iconv does not decode: the top bit is set, which no
// character has, so a block's entries ORed together show whether any of them is missing.
constexpr std::uint32_t kNoCharacter = 0xFFFFFFFFu;
constexpr std::uint32_t kMissing = 0x80000000u;
// An encoding table entry holds the byte in its low bits and this bit when there is one; ANDed
// over a block, the bit stays only when every character has a byte.
constexpr std::uint16_t kMapped = 0x100;
// Characters below this have their entries in one flat table; a power of two, so that ORing a
// block's characters tells whether all of them are below it.
constexpr std::uint32_t kNearCount = 0x800;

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
      // A character outside Unicode would look like a missing byte; iconv's pages have none.
      if (decode_[b] > 0x10FFFF) decode_[b] = kNoCharacter;
    }
    iconv_close(descriptor);
    ascii_ = true;
    for (std::uint32_t b = 0; b < 0x80; ++b) ascii_ = ascii_ && decode_[b] == b;
    // Encoding is decoding turned round: iconv's single-byte pages map one to one.
    encode_.assign(256, 0);  // page 0 of page_of_: no character of it has a byte
    page_of_.fill(0);
    for (int b = 0; b < 256; ++b) {
      const std::uint32_t c = decode_[b];
      if (c == kNoCharacter || c > 0xFFFF) continue;
      std::uint32_t& page = page_of_[c >> 8];
      if (page == 0) {
        page = static_cast<std::uint32_t>(encode_.size());
        encode_.resize(encode_.size() + 256, 0);
      }
      encode_[page + (c & 0xFF)] = static_cast<std::uint16_t>(kMapped | b);
    }
    for (std::uint32_t c = 0; c < kNearCount; ++c) near_[c] = EntryOf(c);
  }

  // Both directions take whole blocks through the tables with no branch per unit and go over a
  // block unit by unit only when it holds one the page lacks; ASCII runs take the block steps.
  // `i` counts both the input units done and the output units written.
  StringView Decode(Allocator<wchar_t>& window, const unsigned char* in, std::size_t count,
                    const wchar_t* replacement) const {
    if (count == 0) return {};
    wchar_t* out = AllocateUnits(window, count);
    std::size_t i = 0;
    while (i < count) {
      if (ascii_) i += WidenAsciiBlocks(in + i, count - i, out + i);
      const std::size_t end = count - i < kBlockLength ? count : i + kBlockLength;
      if (end - i == kBlockLength && WidenBlock(in + i, out + i)) {
        i = end;
        continue;
      }
      for (; i < end; ++i) {
        const std::uint32_t c = decode_[in[i]];
        if (c & kMissing) {
          if (replacement == nullptr) ThrowIconvError(EILSEQ, i);
          out[i] = *replacement;
        } else {
          out[i] = static_cast<wchar_t>(c);
        }
      }
    }
    return {AllocateUnits(window, count), count};
  }

  BinaryStringView Encode(Allocator<char>& window, const wchar_t* in, std::size_t count,
                          const char* replacement) const {
    if (count == 0) return {};
    char* out = AllocateUnits(window, count);
    std::size_t i = 0;
    while (i < count) {
      if (ascii_) i += NarrowAsciiBlocks(in + i, count - i, out + i);
      const std::size_t end = count - i < kBlockLength ? count : i + kBlockLength;
      if (end - i == kBlockLength && NarrowBlock(in + i, out + i)) {
        i = end;
        continue;
      }
      for (; i < end; ++i) {
        const std::uint16_t entry = EntryOf(static_cast<std::uint32_t>(in[i]));
        if (!(entry & kMapped)) {
          if (replacement == nullptr) ThrowIconvError(EILSEQ, i);
          out[i] = *replacement;
        } else {
          out[i] = static_cast<char>(entry);
        }
      }
    }
    return {AllocateUnits(window, count), count};
  }

 private:
  // One block into a local array first, so that a block that fails leaves `out` alone.
  bool WidenBlock(const unsigned char* in, wchar_t* out) const {
    std::uint32_t wide[kBlockLength];
    std::uint32_t flags = 0;
    for (std::size_t k = 0; k < kBlockLength; ++k) {
      wide[k] = decode_[in[k]];
      flags |= wide[k];
    }
    if (flags & kMissing) return false;
    std::memcpy(out, wide, sizeof wide);
    return true;
  }

  bool NarrowBlock(const wchar_t* in, char* out) const {
    std::uint32_t block[kBlockLength];
    std::memcpy(block, in, sizeof block);
    std::uint32_t bits = 0;
    for (std::uint32_t c : block) bits |= c;
    char narrow[kBlockLength];
    std::uint16_t all = kMapped;
    if (bits < kNearCount) {  // a negative character shows as a high value here
      for (std::size_t k = 0; k < kBlockLength; ++k) {
        const std::uint16_t entry = near_[block[k]];
        narrow[k] = static_cast<char>(entry);
        all &= entry;
      }
    } else {
      for (std::size_t k = 0; k < kBlockLength; ++k) {
        const std::uint16_t entry = EntryOf(block[k]);
        narrow[k] = static_cast<char>(entry);
        all &= entry;
      }
    }
    if (!(all & kMapped)) return false;
    std::memcpy(out, narrow, sizeof narrow);
    return true;
  }

  // The encoding entry of a character; characters past U+FFFF, negative ones included, fall on
  // page 0, which maps nothing.
  std::uint16_t EntryOf(std::uint32_t c) const {
    const std::uint32_t high = c >> 8 < 256 ? c >> 8 : 256;
    return encode_[page_of_[high] + (c & 0xFF)];
  }

  std::array<std::uint32_t, 256> decode_;
  // Bytes below 0x80 are the same characters, so ASCII runs take the block steps.
  bool ascii_ = false;
  // By the high byte of a character below U+10000: where its page of 256 entries starts in
  // encode_; the last entry stands for every character above.
  std::array<std::uint32_t, 257> page_of_;
  std::vector<std::uint16_t> encode_;
  // The encoding entries of the first characters, ASCII and Cyrillic among them, in one table:
  // a block of them needs one look-up per character.
  std::array<std::uint16_t, kNearCount> near_;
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
